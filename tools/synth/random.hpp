// Seeded random numbers whose sequence is fixed by this file alone: the
// engine is fully specified by the standard, and every transform is ours, so
// the same seed gives the same signal on any machine and library version.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

namespace synth {

class Random {
public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}

    // 64 random bits.
    std::uint64_t bits() { return engine_(); }
    // [0, 1), 53 random bits.
    double uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    // 0..n-1 (n > 0), by multiply-shift.
    std::uint64_t below(std::uint64_t n)
    {
        return static_cast<std::uint64_t>((static_cast<unsigned __int128>(engine_()) * n) >> 64);
    }
    // Standard normal, Marsaglia's polar method (needs only log and sqrt).
    double gaussian()
    {
        if (has_spare_) {
            has_spare_ = false;
            return spare_;
        }
        double u, v, q;
        do {
            u = 2.0 * uniform() - 1.0;
            v = 2.0 * uniform() - 1.0;
            q = u * u + v * v;
        } while (q >= 1.0 || q == 0.0);
        const double f = std::sqrt(-2.0 * std::log(q) / q);
        spare_ = v * f;
        has_spare_ = true;
        return u * f;
    }
    // Exponential with the given mean.
    double exponential(double mean) { return -mean * std::log(1.0 - uniform()); }

private:
    std::mt19937_64 engine_;
    bool has_spare_ = false;
    double spare_ = 0.0;
};

} // namespace synth

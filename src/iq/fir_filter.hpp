// A low-pass FIR filter on complex samples with real taps, keeping every
// factor-th output, a block at a time. The design is made once and shared by
// every filter of its rate; a filter holds only its window of history.
//
// The dot products are written with vector types whose lanes the compiler
// maps onto the target's SIMD registers (SSE2, AVX2 where the processor has
// it, NEON on arm64): every build adds the same products in the same order,
// so every machine gets the same bits.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

namespace iq {

struct FirDesign {
    // A Kaiser-window low-pass for `factor`:1 decimation: flat to pass_hz,
    // about 60 dB down from where the output rate's aliases would reach pass_hz.
    static std::shared_ptr<const FirDesign> decimator(double in_rate_hz, unsigned factor, double pass_hz);
    // A channel filter at rate_hz, cutting at cutoff_hz, about a millisecond of taps.
    static std::shared_ptr<const FirDesign> channel(double rate_hz, double cutoff_hz);
    FirDesign(std::vector<float> taps, unsigned factor);

    unsigned factor;
    std::size_t length;          // taps, before padding
    std::vector<float> pairs;    // taps reversed, each twice (for I and Q), zero-padded to a whole vector
};

class FirFilter {
public:
    explicit FirFilter(std::shared_ptr<const FirDesign> design);

    // Filters n samples; writes the outputs due and returns how many
    // (at most n / factor + 1). `out` may not overlap `in`.
    std::size_t process(const std::complex<float>* in, std::size_t n, std::complex<float>* out);
    void reset();
    // Group delay in input samples.
    double delay() const { return (static_cast<double>(design_->length) - 1) / 2; }
    const FirDesign& design() const { return *design_; }

private:
    std::shared_ptr<const FirDesign> design_;
    std::vector<std::complex<float>> window_;   // history, then the block
    std::size_t held_;                          // samples in window_
};

} // namespace iq

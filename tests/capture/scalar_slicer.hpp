// The audio slicer as first written, one sample at a time and every sum in
// its plain order: the definition the block-wise, vectorised slicer is held
// to (within a tick per crossing). Takes the filter taps from the slicer
// under test, so only the work on the samples is compared.
#pragma once

#include "capture/audio_slicer.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

namespace capture_test {

class ScalarSlicer {
public:
    explicit ScalarSlicer(const capture::AudioSlicer& like)
        : rate_(like.rate_hz()), taps_(like.taps().begin(), like.taps().end()),
          gain_(1.0 - std::exp(-1.0 / (0.02 * like.rate_hz())))
    {
    }

    void process(const float* x, std::size_t n, capture::AudioSlicer::Sink& sink)
    {
        for (std::size_t s = 0; s < n; ++s) {
            const float v = std::isfinite(x[s]) ? x[s] : 0.0f;
            if (window_.empty()) {
                window_.assign(taps_.size() - 1, v);
                sum_ = {v * 1e-12, v * 1e-12};
                weight_ = {1e-12, 1e-12};
                mid_ = v;
            }
            window_.push_back(v);
            float y = 0.0f;
            for (std::size_t j = 0; j < taps_.size(); ++j)
                y += taps_[j] * window_[j];
            window_.erase(window_.begin());
            slice(y, sink);
        }
    }

private:
    void slice(float y, capture::AudioSlicer::Sink& sink)
    {
        const double d = y - mid_;
        d_ = {d_[1], d_[2], d_[3], d};
        const int up = d > 0;
        sum_[up] += gain_ * (std::abs(d) * y - sum_[up]);
        weight_[up] += gain_ * (std::abs(d) - weight_[up]);
        if (k_ % 8 == 0) {
            mid_ = 0.5 * (sum_[1] / weight_[1] + sum_[0] / weight_[0]);
            band_ = 0.04 * 0.5 * (sum_[1] / weight_[1] - sum_[0] / weight_[0]);
        }
        const std::uint64_t k = k_++;
        if (k < 3)
            return;
        const double before = d_[1], now = d_[2];
        if (level_ == 0 ? (before < 0 && now >= 0) : (before >= 0 && now < 0)) {
            crossed_ = true;
            cross_index_ = k - 2;
            cross_d_ = d_;
        }
        if (level_ == 0 ? now <= band_ : now >= -band_)
            return;
        level_ ^= 1;
        const std::uint64_t index = crossed_ ? cross_index_ : k - 1;
        const double fraction = crossed_ ? fit(cross_d_) : 0.0;
        crossed_ = false;
        const auto at = static_cast<std::int64_t>(index) - static_cast<std::int64_t>((taps_.size() - 1) / 2);
        const std::int64_t ticks = at * 1193182 + std::llround(fraction * 1193182.0);
        sink.crossing(ticks <= 0 ? 0 : static_cast<std::uint64_t>((ticks + rate_ / 2) / rate_), level_);
    }

    // The cubic through the four points, from the straight line with two
    // Newton steps, back to the line when the cubic bends the wrong way.
    static double fit(const std::array<double, 4>& d)
    {
        const double linear = d[1] / (d[1] - d[2]);
        const double c1 = -d[0] / 3.0 - d[1] / 2.0 + d[2] - d[3] / 6.0;
        const double c2 = d[0] / 2.0 - d[1] + d[2] / 2.0;
        const double c3 = -d[0] / 6.0 + d[1] / 2.0 - d[2] / 2.0 + d[3] / 6.0;
        double x = linear;
        for (int step = 0; step < 2; ++step) {
            const double slope = c1 + x * (2.0 * c2 + x * 3.0 * c3);
            if (slope == 0.0 || (slope > 0) != (d[2] > d[1]))
                return linear;
            x -= (d[1] + x * (c1 + x * (c2 + x * c3))) / slope;
            if (x < 0.0 || x > 1.0)
                return linear;
        }
        return x;
    }

    std::int64_t rate_;
    std::vector<float> taps_;
    double gain_;
    std::vector<float> window_;
    std::array<double, 2> sum_{}, weight_{};
    double mid_ = 0, band_ = 0;
    std::array<double, 4> d_{}, cross_d_{};
    std::uint64_t k_ = 0, cross_index_ = 0;
    int level_ = 0;
    bool crossed_ = false;
};

} // namespace capture_test

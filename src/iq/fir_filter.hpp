// A low-pass FIR filter on complex samples with real taps, keeping every
// factor-th output, a block at a time. The design is made once and shared by
// every filter of its rate; a filter holds only its window of history.
//
// The dot products are written with vector types whose lanes the compiler
// maps onto the target's SIMD registers (SSE2, AVX2 where the processor has
// it, NEON on arm64): every build adds the same products in the same order,
// so every machine gets the same bits.
#pragma once

#include <algorithm>
#include <array>
#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

namespace iq {

struct FirDesign {
    // A Kaiser-window low-pass for `factor`:1 decimation: flat to pass_hz,
    // about 60 dB down from where the output rate's aliases would reach pass_hz.
    static std::shared_ptr<const FirDesign> decimator(double in_rate_hz, unsigned factor, double pass_hz);
    // A much shorter one for a first step that later steps follow: `factor`
    // taps of one, convolved with themselves until every stretch that would
    // fold within pass_hz of the centre is at least as far down. Between
    // those stretches it stops little: what it lets fold there, the steps
    // after it must take away.
    static std::shared_ptr<const FirDesign> comb(double in_rate_hz, unsigned factor, double pass_hz);
    // A channel filter at rate_hz, cutting at cutoff_hz, about a millisecond of taps.
    static std::shared_ptr<const FirDesign> channel(double rate_hz, double cutoff_hz);
    FirDesign(std::vector<float> taps, unsigned factor);

    unsigned factor;
    std::size_t length;          // taps, before padding
    std::vector<float> pairs;    // taps reversed, each twice (for I and Q), zero-padded to a whole vector
};

// Where a filter's next windows lie: the history it holds, then the block
// given. Outputs whose window starts in the history are read from a short
// copy of its end and the block's start; the rest straight from the block,
// so that no block is copied whole.
template <typename Sample>
class FilterWindow {
public:
    explicit FilterWindow(std::size_t taps) : taps_(taps) { reset(); }
    void reset()
    {
        // Zeros before the stream's first sample; room for a block's first taps after them.
        held_.assign(2 * taps_, Sample{});
        kept_ = taps_ - 1;
    }
    // Calls out(window, count, first) for runs of `count` outputs, `factor`
    // samples apart, whose windows of `taps` samples begin at `window`, the
    // run's first being output `first` of this block; then keeps what the
    // next output needs. Returns the outputs in all.
    template <typename Out>
    std::size_t run(const Sample* in, std::size_t n, std::size_t factor, Out out)
    {
        const std::size_t total = kept_ + n;
        const std::size_t count = total >= taps_ ? (total - taps_) / factor + 1 : 0;
        const std::size_t early = std::min(count, (kept_ + factor - 1) / factor);
        if (early) {
            std::copy(in, in + std::min(n, taps_), held_.data() + kept_);
            out(held_.data(), early, 0);
        }
        if (count > early) out(in + (early * factor - kept_), count - early, early);
        // What the next output needs: fewer than `taps_` samples.
        const std::size_t next = count * factor;
        if (next >= kept_) {
            std::copy(in + (next - kept_), in + n, held_.data());
        } else {
            std::copy(held_.data() + next, held_.data() + kept_, held_.data());
            std::copy(in, in + n, held_.data() + (kept_ - next));
        }
        kept_ = total - next;
        return count;
    }

private:
    std::size_t taps_;
    std::vector<Sample> held_;   // history, then the block's first samples
    std::size_t kept_ = 0;       // samples of history
};

class FirFilter {
public:
    explicit FirFilter(std::shared_ptr<const FirDesign> design);

    // Filters n samples; writes the outputs due and returns how many
    // (at most n / factor + 1). `out` may not overlap `in`.
    std::size_t process(const std::complex<float>* in, std::size_t n, std::complex<float>* out);
    void reset() { window_.reset(); }
    // Group delay in input samples.
    double delay() const { return (static_cast<double>(design_->length) - 1) / 2; }
    const FirDesign& design() const { return *design_; }

private:
    std::shared_ptr<const FirDesign> design_;
    FilterWindow<std::complex<float>> window_;
};

// The same on real samples (audio), each tap once.
class RealFirFilter {
public:
    explicit RealFirFilter(std::shared_ptr<const FirDesign> design);
    std::size_t process(const float* in, std::size_t n, float* out);
    void reset() { window_.reset(); }
    const FirDesign& design() const { return *design_; }

private:
    std::shared_ptr<const FirDesign> design_;
    std::vector<float> taps_;   // reversed, zero-padded at the oldest end to whole vectors
    FilterWindow<float> window_;
};

// A decimating low-pass that also mixes the band down from an offset: the
// taps are turned to the offset, so the band is never mixed at its full
// rate, and each output is turned back by the mixer's phase at its newest
// sample. The same outputs as mixing first, then filtering.
class MixingDecimator {
public:
    explicit MixingDecimator(std::shared_ptr<const FirDesign> design);

    // The mixer's frequency, radians a sample (negative mixes a carrier
    // above the centre down); its phase runs on.
    void set_step(double radians);
    std::size_t process(const std::complex<float>* in, std::size_t n, std::complex<float>* out);
    void reset();
    double delay() const { return (static_cast<double>(design_->length) - 1) / 2; }
    const FirDesign& design() const { return *design_; }

private:
    std::shared_ptr<const FirDesign> design_;
    FilterWindow<std::complex<float>> window_;
    double radians_ = 0;
    std::vector<float> cos_pairs_, sin_pairs_;   // the turned taps' parts, laid out as the design's pairs
    void next_group();
    std::complex<float> phase_{1.0f, 0.0f};      // the mixer's at the newest sample of its group's first output
    std::size_t in_group_ = 0;                   // outputs of the group made
    static constexpr std::size_t group = 16;
    std::array<std::complex<float>, group + 1> powers_;   // its turns from an output to the next 0 to 16
};

} // namespace iq

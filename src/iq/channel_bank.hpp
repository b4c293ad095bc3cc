// Every channel of the band at once: a polyphase filter bank splits the band
// into bins on a 12.5 kHz grid, each cut to the voice rate by one low-pass
// filter folded into the bins and one FFT a step, so that recording every
// call costs the band one pass, not one chain per call. The band is first
// mixed by the grid's shift (the dongle's error, and a centre off the grid),
// so that every table channel falls on a bin; only the bins that hold a
// table channel are kept, for the last moments, so a call found late still
// starts at its assignment.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace iq {

class ChannelBank {
public:
    static constexpr double grid_hz = 12500;

    // Whether a band of rate_hz splits so: a whole number of grid steps, and of output samples.
    static bool fits(double rate_hz, double out_rate_hz);
    // pass_hz: the widest a channel's signal reaches either side of its carrier.
    ChannelBank(double rate_hz, double out_rate_hz, double pass_hz, double history_s);
    ~ChannelBank();
    ChannelBank(const ChannelBank&) = delete;
    ChannelBank& operator=(const ChannelBank&) = delete;

    // The bin of a channel `steps` grid steps from the centre; kept from now on.
    int keep(long steps);
    // Where bin 0 lies, Hz from the band's centre; the phase runs on.
    void set_shift(double hz);
    // Band samples in, in order.
    void process(const std::complex<float>* in, std::size_t n);

    std::size_t factor() const { return factor_; }   // band samples an output
    double out_rate_hz() const { return out_rate_; }
    std::uint64_t outputs() const { return outputs_; }          // made of each bin so far
    std::uint64_t oldest() const;                               // the oldest still kept
    // Up to n of bin's outputs from `from` on, as far as one run of the ring goes.
    const std::complex<float>* read(int bin, std::uint64_t from, std::size_t& n) const;

private:
    struct Kept {
        int bin;
        std::vector<std::complex<float>> ring;
    };
    double rate_, out_rate_;
    std::size_t bins_, factor_, length_;   // length_: taps, a whole number of bins
    std::vector<float> pairs_;             // the prototype's taps reversed, each twice
    std::vector<std::complex<float>> window_, branches_, folded_, spectrum_;
    std::size_t held_;
    std::uint64_t taken_ = 0;              // band samples taken in
    std::uint64_t outputs_ = 0;
    std::complex<float> phase_{1.0f, 0.0f}, step_{1.0f, 0.0f};
    std::size_t ring_size_;
    std::vector<Kept> kept_;
    void* plan_;                           // FFTW's transform of folded_ into spectrum_
};

} // namespace iq

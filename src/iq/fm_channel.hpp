// One narrow channel out of the captured band: mixed down from its offset,
// resampled to a low rate, filtered to the channel and FM-discriminated to
// its instantaneous frequency in Hz. liquid-dsp does the work.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace iq {

class FmChannel {
public:
    // in_rate_hz: the band's rate; out_rate_hz: the discriminator's, at most
    // in_rate_hz; cutoff_hz: the channel filter's edge either side of the carrier.
    FmChannel(double in_rate_hz, double out_rate_hz, double cutoff_hz);
    ~FmChannel();
    FmChannel(const FmChannel&) = delete;
    FmChannel& operator=(const FmChannel&) = delete;

    // The carrier's offset from the band's centre; the phase runs on.
    void set_offset(double hz);
    // Forgets the signal, as if new: cheaper than building another.
    void reset();
    // Appends the frequency of every output sample, Hz from the carrier.
    void process(const std::complex<float>* in, std::size_t n, std::vector<float>& out_hz);

private:
    struct Parts;
    Parts* p_;
    double in_rate_, out_rate_;
    double offset_hz_ = 0;
    std::size_t settle_outputs_;   // outputs before the filters hold real signal; sent as 0 Hz
    std::size_t settling_;
    std::vector<std::complex<float>> mixed_, decimated_, narrow_;
    std::size_t held_ = 0;   // mixed samples short of a whole decimation step
};

} // namespace iq

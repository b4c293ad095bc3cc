// One narrow channel out of the captured band: mixed down from its offset,
// cut to a low rate by whole-number decimating filters (and a fractional
// resampler only where the rates are not a whole multiple), filtered to the
// channel and FM-discriminated to its instantaneous frequency in Hz.
#pragma once

#include "iq/fir_filter.hpp"

#include <complex>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace iq {

// The filters of one band rate, output rate and channel width: made once,
// shared by every channel of that kind.
struct FmDesign {
    // in_rate_hz: the band's rate; out_rate_hz: the discriminator's, at most
    // in_rate_hz; cutoff_hz: the channel filter's edge either side of the carrier.
    static std::shared_ptr<const FmDesign> make(double in_rate_hz, double out_rate_hz, double cutoff_hz);

    double in_rate_hz, out_rate_hz;
    std::vector<std::shared_ptr<const FirDesign>> stages;   // whole-number steps down
    double resample = 1;                                    // the fractional rest, 1 for none
    std::shared_ptr<const FirDesign> channel;
};

class FmChannel {
public:
    explicit FmChannel(std::shared_ptr<const FmDesign> design);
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
    double out_rate_hz() const { return design_->out_rate_hz; }

private:
    std::shared_ptr<const FmDesign> design_;
    // The first step down mixes too; without one, the mixer runs at the band's rate.
    std::optional<MixingDecimator> first_;
    std::vector<FirFilter> stages_;
    void* resamp_ = nullptr;   // liquid msresamp_crcf, where the rates need it
    FirFilter channel_;
    std::complex<float> phase_{1.0f, 0.0f}, step_{1.0f, 0.0f};   // the VOLK rotator's, without a first step
    std::complex<float> last_{1.0f, 0.0f};                        // the discriminator's previous sample
    std::size_t settle_outputs_;   // outputs before the filters hold real signal; sent as 0 Hz
    std::size_t settling_;
    std::vector<std::complex<float>> mixed_, narrow_, filtered_;
    std::vector<std::vector<std::complex<float>>> stage_out_;
};

} // namespace iq

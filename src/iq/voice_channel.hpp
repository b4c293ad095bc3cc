// One voice channel of the band as a listener hears it: narrow-band FM,
// de-emphasised, band-limited to speech and resampled to 16 kHz mono.
#pragma once

#include "iq/fm_channel.hpp"

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace iq {

// The filters of every voice channel of one band rate and channel width.
struct VoiceDesign {
    // width_hz: 12500 or 25000, the channel's spacing.
    static std::shared_ptr<const VoiceDesign> make(double band_rate_hz, double width_hz);

    std::shared_ptr<const FmDesign> fm;
    double deviation_hz;
    std::shared_ptr<const FirDesign> speech;   // the speech band, and the step down to 16 kHz
};

class VoiceChannel {
public:
    static constexpr double audio_rate_hz = 16000;

    VoiceChannel(std::shared_ptr<const VoiceDesign> design, double offset_hz);
    VoiceChannel(double band_rate_hz, double offset_hz, double width_hz);
    VoiceChannel(const VoiceChannel&) = delete;
    VoiceChannel& operator=(const VoiceChannel&) = delete;

    void set_offset(double hz) { fm_.set_offset(hz); }
    // Appends 16 kHz audio for n band samples.
    void process(const std::complex<float>* in, std::size_t n, std::vector<std::int16_t>& out);

private:
    std::shared_ptr<const VoiceDesign> design_;
    FmChannel fm_;
    float deemphasis_ = 0, deemph_gain_, scale_;
    RealFirFilter speech_;
    std::vector<float> hz_, filtered_;   // kept between blocks: no allocation per block
};

} // namespace iq

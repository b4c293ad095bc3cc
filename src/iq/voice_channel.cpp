#include "iq/voice_channel.hpp"

#include <complex>
#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace iq {

namespace {
constexpr double deemphasis_s = 750e-6;   // land mobile FM's 6 dB an octave from about 200 Hz
constexpr double speech_hz = 3400;
constexpr double lowest_speech_hz = 300;
constexpr double headroom = 0.7;   // of full scale, for the loudest voice

// The discriminator runs at 48 or 32 kHz, whichever the band's rate is a
// whole multiple of, so that no fractional resampler is needed.
double fm_rate_for(double band_rate_hz)
{
    for (const double r : {48000.0, 32000.0})
        if (const double q = band_rate_hz / r; q >= 1 && std::abs(q - std::round(q)) < 1e-9 * q) return r;
    return 32000;
}
} // namespace

std::shared_ptr<const VoiceDesign> VoiceDesign::make(double band_rate_hz, double width_hz)
{
    auto d = std::make_shared<VoiceDesign>();
    const double fm_rate = fm_rate_for(band_rate_hz);
    d->fm = FmDesign::make(band_rate_hz, fm_rate, width_hz * 0.4);
    d->deviation_hz = width_hz >= 25000 ? 5000 : 2500;
    // About two milliseconds of taps, odd.
    std::vector<float> taps(static_cast<std::size_t>(fm_rate / 500) - 1);
    liquid_firdes_kaiser(static_cast<unsigned>(taps.size()), static_cast<float>(speech_hz / fm_rate), 60.0f, 0.0f, taps.data());
    float sum = 0;
    for (float t : taps) sum += t;
    for (float& t : taps) t /= sum;
    d->speech = std::make_shared<const FirDesign>(std::move(taps),
                                                  static_cast<unsigned>(std::lround(fm_rate / VoiceChannel::audio_rate_hz)));
    return d;
}

VoiceChannel::VoiceChannel(double band_rate_hz, double offset_hz, double width_hz)
    : VoiceChannel(VoiceDesign::make(band_rate_hz, width_hz), offset_hz)
{
}

VoiceChannel::VoiceChannel(std::shared_ptr<const VoiceDesign> design, double offset_hz)
    : design_(std::move(design)), fm_(design_->fm), speech_(design_->speech)
{
    fm_.set_offset(offset_hz);
    // De-emphasis and the speech filter are both linear and time-invariant:
    // de-emphasis runs after the step down, on a half or a third of the samples.
    const double rate = audio_rate_hz;
    deemph_gain_ = static_cast<float>(1.0 - std::exp(-1.0 / (deemphasis_s * rate)));
    // De-emphasis lifts the low end of speech the most, so the loudest voice
    // a site sends is full deviation at speech's lowest tone: that peaks 3 dB
    // under full scale, and nothing a site sends clips.
    const double w = 2.0 * std::numbers::pi * lowest_speech_hz / rate;
    const double at_lowest = deemph_gain_ / std::abs(1.0 - (1.0 - deemph_gain_) * std::polar(1.0, -w));
    scale_ = static_cast<float>(headroom / (design_->deviation_hz * at_lowest));
}

void VoiceChannel::process(const std::complex<float>* in, std::size_t n, std::vector<std::int16_t>& out)
{
    hz_.clear();
    fm_.process(in, n, hz_);
    filtered_.resize(hz_.size() / design_->speech->factor + 1);
    const std::size_t got = speech_.process(hz_.data(), hz_.size(), filtered_.data());
    const std::size_t start = out.size();
    out.resize(start + got);
    // Held in a local: a member might be the output, and would be stored each time.
    float d = deemphasis_;
    for (std::size_t k = 0; k < got; ++k) {
        d += deemph_gain_ * (filtered_[k] - d);
        out[start + k] = static_cast<std::int16_t>(std::lrint(std::clamp(d * scale_, -1.0f, 1.0f) * 32767.0f));
    }
    deemphasis_ = d;
}

} // namespace iq

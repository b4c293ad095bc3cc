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
firdecim_rrrf decim(void* p) { return static_cast<firdecim_rrrf>(p); }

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
    d->speech_factor = static_cast<unsigned>(std::lround(fm_rate / VoiceChannel::audio_rate_hz));
    // About two milliseconds of taps, odd.
    d->speech.resize(static_cast<std::size_t>(fm_rate / 500) - 1);
    liquid_firdes_kaiser(static_cast<unsigned>(d->speech.size()), static_cast<float>(speech_hz / fm_rate), 60.0f, 0.0f,
                         d->speech.data());
    float sum = 0;
    for (float t : d->speech) sum += t;
    for (float& t : d->speech) t /= sum;
    return d;
}

VoiceChannel::VoiceChannel(double band_rate_hz, double offset_hz, double width_hz)
    : VoiceChannel(VoiceDesign::make(band_rate_hz, width_hz), offset_hz)
{
}

VoiceChannel::VoiceChannel(std::shared_ptr<const VoiceDesign> design, double offset_hz)
    : design_(std::move(design)), fm_(design_->fm)
{
    fm_.set_offset(offset_hz);
    const double fm_rate = design_->fm->out_rate_hz;
    deemph_gain_ = static_cast<float>(1.0 - std::exp(-1.0 / (deemphasis_s * fm_rate)));
    // De-emphasis lifts the low end of speech the most, so the loudest voice
    // a site sends is full deviation at speech's lowest tone: that peaks 3 dB
    // under full scale, and nothing a site sends clips.
    const double w = 2.0 * std::numbers::pi * lowest_speech_hz / fm_rate;
    const double at_lowest = deemph_gain_ / std::abs(1.0 - (1.0 - deemph_gain_) * std::polar(1.0, -w));
    scale_ = static_cast<float>(headroom / (design_->deviation_hz * at_lowest));
    decim_ = firdecim_rrrf_create(design_->speech_factor, const_cast<float*>(design_->speech.data()),
                                  static_cast<unsigned>(design_->speech.size()));
}

VoiceChannel::~VoiceChannel() { firdecim_rrrf_destroy(decim(decim_)); }

void VoiceChannel::process(const std::complex<float>* in, std::size_t n, std::vector<std::int16_t>& out)
{
    hz_.clear();
    fm_.process(in, n, hz_);
    for (float& v : hz_) {
        deemphasis_ += deemph_gain_ * (v - deemphasis_);
        v = deemphasis_ * scale_;
    }
    // Whole steps go through the speech filter; the rest waits for its mates.
    const std::size_t factor = design_->speech_factor;
    audio_.insert(audio_.end(), hz_.begin(), hz_.end());
    const std::size_t steps = audio_.size() / factor;
    const std::size_t start = out.size();
    filtered_.resize(steps);
    if (steps) firdecim_rrrf_execute_block(decim(decim_), audio_.data(), static_cast<unsigned>(steps), filtered_.data());
    out.resize(start + steps);
    for (std::size_t k = 0; k < steps; ++k)
        out[start + k] = static_cast<std::int16_t>(std::lrint(std::clamp(filtered_[k], -1.0f, 1.0f) * 32767.0f));
    audio_.erase(audio_.begin(), audio_.begin() + static_cast<std::ptrdiff_t>(factor * steps));
}

} // namespace iq

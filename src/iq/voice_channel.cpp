#include "iq/voice_channel.hpp"

#include <complex>
#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace iq {

namespace {
constexpr double fm_rate_hz = 32000;
constexpr double deemphasis_s = 750e-6;   // land mobile FM's 6 dB an octave from about 200 Hz
constexpr double speech_hz = 3400;
constexpr double lowest_speech_hz = 300;
constexpr double headroom = 0.7;   // of full scale, for the loudest voice
firdecim_rrrf decim(void* p) { return static_cast<firdecim_rrrf>(p); }
} // namespace

VoiceChannel::VoiceChannel(double band_rate_hz, double offset_hz, double width_hz)
    : fm_(band_rate_hz, fm_rate_hz, width_hz * 0.4),
      deviation_hz_(width_hz >= 25000 ? 5000 : 2500)
{
    fm_.set_offset(offset_hz);
    deemph_gain_ = static_cast<float>(1.0 - std::exp(-1.0 / (deemphasis_s * fm_rate_hz)));
    // De-emphasis lifts the low end of speech the most, so the loudest voice
    // a site sends is full deviation at speech's lowest tone: that peaks 3 dB
    // under full scale, and nothing a site sends clips.
    const double w = 2.0 * std::numbers::pi * lowest_speech_hz / fm_rate_hz;
    const double at_lowest = deemph_gain_ / std::abs(1.0 - (1.0 - deemph_gain_) * std::polar(1.0, -w));
    scale_ = static_cast<float>(headroom / (deviation_hz_ * at_lowest));
    std::vector<float> taps(63);
    liquid_firdes_kaiser(static_cast<unsigned>(taps.size()), static_cast<float>(speech_hz / fm_rate_hz), 60.0f, 0.0f, taps.data());
    decim_ = firdecim_rrrf_create(2, taps.data(), static_cast<unsigned>(taps.size()));
    // Unity gain in the passband.
    float sum = 0;
    for (float t : taps) sum += t;
    firdecim_rrrf_set_scale(decim(decim_), 1.0f / sum);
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
    // Pairs go through the speech filter; an odd sample waits for its mate.
    audio_.insert(audio_.end(), hz_.begin(), hz_.end());
    const std::size_t pairs = audio_.size() / 2;
    const std::size_t start = out.size();
    filtered_.resize(pairs);
    if (pairs) firdecim_rrrf_execute_block(decim(decim_), audio_.data(), static_cast<unsigned>(pairs), filtered_.data());
    out.resize(start + pairs);
    for (std::size_t k = 0; k < pairs; ++k)
        out[start + k] = static_cast<std::int16_t>(std::lrint(std::clamp(filtered_[k], -1.0f, 1.0f) * 32767.0f));
    audio_.erase(audio_.begin(), audio_.begin() + static_cast<std::ptrdiff_t>(2 * pairs));
}

} // namespace iq

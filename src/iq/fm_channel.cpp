#include "iq/fm_channel.hpp"

#include <complex>
#include <liquid/liquid.h>
#include <volk/volk.h>

#include <algorithm>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace iq {

struct FmChannel::Parts {
    std::complex<float> phase{1.0f, 0.0f}, step{1.0f, 0.0f};   // the VOLK rotator's
    firdecim_crcf decim = nullptr;   // a first, integer step down from a wide band
    unsigned factor = 1;
    msresamp_crcf resamp = nullptr;
    firfilt_crcf filter = nullptr;
    freqdem dem = nullptr;
};

FmChannel::FmChannel(double in_rate_hz, double out_rate_hz, double cutoff_hz)
    : p_(new Parts), in_rate_(in_rate_hz), out_rate_(out_rate_hz)
{
    // Whole-number decimation to about four times the output rate first: a
    // short filter suffices, since only what lands in the channel must be clean.
    p_->factor = std::max(1u, static_cast<unsigned>(in_rate_hz / (4.0 * out_rate_hz)));
    if (p_->factor > 1) {
        p_->decim = firdecim_crcf_create_kaiser(p_->factor, 2, 60.0f);
        firdecim_crcf_set_scale(p_->decim, 1.0f / static_cast<float>(p_->factor));
    }
    const double ratio = out_rate_hz * p_->factor / in_rate_hz;
    if (ratio < 1.0) p_->resamp = msresamp_crcf_create(static_cast<float>(ratio), 60.0f);
    // Channel filter: about a millisecond of taps, odd.
    const unsigned taps = static_cast<unsigned>(out_rate_hz / 1000.0) | 1u;
    p_->filter = firfilt_crcf_create_kaiser(taps, static_cast<float>(cutoff_hz / out_rate_hz), 60.0f, 0.0f);
    firfilt_crcf_set_scale(p_->filter, 2.0f * static_cast<float>(cutoff_hz / out_rate_hz));
    // kf = 1 / rate: the output is in Hz.
    p_->dem = freqdem_create(static_cast<float>(1.0 / out_rate_hz));
    // The filters' start-up is noise-like and far off the carrier: it would
    // teach a slicer a level the signal never has.
    // Up to the filters' delay: the stream's first sample comes out only then.
    settle_outputs_ = settling_ =
        (taps - 1) / 2 + (p_->resamp ? static_cast<std::size_t>(msresamp_crcf_get_delay(p_->resamp)) : 0);
}

FmChannel::~FmChannel()
{
    if (p_->decim) firdecim_crcf_destroy(p_->decim);
    if (p_->resamp) msresamp_crcf_destroy(p_->resamp);
    firfilt_crcf_destroy(p_->filter);
    freqdem_destroy(p_->dem);
    delete p_;
}

void FmChannel::reset()
{
    p_->phase = {1.0f, 0.0f};
    if (p_->decim) firdecim_crcf_reset(p_->decim);
    if (p_->resamp) msresamp_crcf_reset(p_->resamp);
    firfilt_crcf_reset(p_->filter);
    freqdem_reset(p_->dem);
    held_ = 0;
    settling_ = settle_outputs_;
}

void FmChannel::set_offset(double hz)
{
    offset_hz_ = hz;
    p_->step = std::polar(1.0f, static_cast<float>(-2.0 * std::numbers::pi * hz / in_rate_));
}

void FmChannel::process(const std::complex<float>* in, std::size_t n, std::vector<float>& out_hz)
{
    // Mixed samples wait in mixed_ until a whole decimation step is there.
    if (mixed_.size() < held_ + n) mixed_.resize(held_ + n);
    volk_32fc_s32fc_x2_rotator_32fc(mixed_.data() + held_, in, p_->step, &p_->phase, static_cast<unsigned>(n));
    std::size_t m = held_ + n;
    std::complex<float>* stage = mixed_.data();
    if (p_->decim) {
        const std::size_t steps = m / p_->factor;
        if (decimated_.size() < steps) decimated_.resize(steps);
        firdecim_crcf_execute_block(p_->decim, stage, static_cast<unsigned>(steps), decimated_.data());
        held_ = m - steps * p_->factor;
        std::copy(stage + steps * p_->factor, stage + m, stage);
        m = steps;
        stage = decimated_.data();
    }
    const std::complex<float>* narrow = stage;
    if (p_->resamp) {
        const std::size_t room = static_cast<std::size_t>(std::ceil(static_cast<double>(m) * 1.01 * out_rate_ * p_->factor / in_rate_)) + 64;
        if (narrow_.size() < room) narrow_.resize(room);
        unsigned got = 0;
        msresamp_crcf_execute(p_->resamp, stage, static_cast<unsigned>(m), narrow_.data(), &got);
        m = got;
        narrow = narrow_.data();
    }
    const std::size_t start = out_hz.size();
    out_hz.resize(start + m);
    for (std::size_t k = 0; k < m; ++k) {
        std::complex<float> y;
        firfilt_crcf_push(p_->filter, narrow[k]);
        firfilt_crcf_execute(p_->filter, &y);
        freqdem_demodulate(p_->dem, y, &out_hz[start + k]);
        if (settling_ > 0) {
            --settling_;
            out_hz[start + k] = 0;
        }
    }
}

} // namespace iq

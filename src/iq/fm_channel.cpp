#include "iq/fm_channel.hpp"

#include <complex>
#include <liquid/liquid.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace iq {

struct FmChannel::Parts {
    nco_crcf nco = nullptr;
    msresamp_crcf resamp = nullptr;
    firfilt_crcf filter = nullptr;
    freqdem dem = nullptr;
};

FmChannel::FmChannel(double in_rate_hz, double out_rate_hz, double cutoff_hz)
    : p_(new Parts), in_rate_(in_rate_hz), out_rate_(out_rate_hz)
{
    p_->nco = nco_crcf_create(LIQUID_VCO);
    const double ratio = out_rate_hz / in_rate_hz;
    if (ratio < 1.0) p_->resamp = msresamp_crcf_create(static_cast<float>(ratio), 60.0f);
    // Channel filter: about a millisecond of taps, odd.
    const unsigned taps = static_cast<unsigned>(out_rate_hz / 1000.0) | 1u;
    p_->filter = firfilt_crcf_create_kaiser(taps, static_cast<float>(cutoff_hz / out_rate_hz), 60.0f, 0.0f);
    firfilt_crcf_set_scale(p_->filter, 2.0f * static_cast<float>(cutoff_hz / out_rate_hz));
    // kf = 1 / rate: the output is in Hz.
    p_->dem = freqdem_create(static_cast<float>(1.0 / out_rate_hz));
    // The filters' start-up is noise-like and far off the carrier: it would
    // teach a slicer a level the signal never has.
    settling_ = 2 * taps + (p_->resamp ? static_cast<std::size_t>(msresamp_crcf_get_delay(p_->resamp)) + 8 : 0);
}

FmChannel::~FmChannel()
{
    nco_crcf_destroy(p_->nco);
    if (p_->resamp) msresamp_crcf_destroy(p_->resamp);
    firfilt_crcf_destroy(p_->filter);
    freqdem_destroy(p_->dem);
    delete p_;
}

void FmChannel::set_offset(double hz)
{
    offset_hz_ = hz;
    nco_crcf_set_frequency(p_->nco, static_cast<float>(2.0 * std::numbers::pi * hz / in_rate_));
}

void FmChannel::process(const std::complex<float>* in, std::size_t n, std::vector<float>& out_hz)
{
    if (mixed_.size() < n) mixed_.resize(n);
    nco_crcf_mix_block_down(p_->nco, const_cast<std::complex<float>*>(in), mixed_.data(), static_cast<unsigned>(n));
    std::size_t m = n;
    const std::complex<float>* narrow = mixed_.data();
    if (p_->resamp) {
        const std::size_t room = static_cast<std::size_t>(std::ceil(static_cast<double>(n) * out_rate_ / in_rate_)) + 64;
        if (narrow_.size() < room) narrow_.resize(room);
        unsigned got = 0;
        msresamp_crcf_execute(p_->resamp, mixed_.data(), static_cast<unsigned>(n), narrow_.data(), &got);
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

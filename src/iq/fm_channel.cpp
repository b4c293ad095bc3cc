#include "iq/fm_channel.hpp"

#include <liquid/liquid.h>
#include <volk/volk.h>

#include <cmath>
#include <numbers>

namespace iq {

namespace {
msresamp_crcf resampler(void* p) { return static_cast<msresamp_crcf>(p); }

// The angle of (re, im), within 2e-7 rad: an odd polynomial on the first
// octant, then folded out by the signs. Plain arithmetic, so the same bits
// on every machine, and several times faster than the library's atan2.
inline float angle(float im, float re)
{
    const float ax = std::abs(re), ay = std::abs(im);
    const float hi = std::max(ax, ay), lo = std::min(ax, ay);
    const float a = hi > 0 ? lo / hi : 0.0f;
    const float s = a * a;
    float r = -0.0117212f;
    r = r * s + 0.05265332f;
    r = r * s - 0.11643287f;
    r = r * s + 0.19354346f;
    r = r * s - 0.33262347f;
    r = r * s + 0.99997726f;
    r *= a;
    if (ay > ax) r = std::numbers::pi_v<float> / 2 - r;
    if (re < 0) r = std::numbers::pi_v<float> - r;
    return im < 0 ? -r : r;
}
} // namespace

std::shared_ptr<const FmDesign> FmDesign::make(double in_rate_hz, double out_rate_hz, double cutoff_hz)
{
    auto d = std::make_shared<FmDesign>();
    d->in_rate_hz = in_rate_hz;
    d->out_rate_hz = out_rate_hz;
    // A first step to about four times the output rate needs only a short
    // filter, since only what lands in the channel must be clean; the rest
    // of a whole-number ratio is one more step at the low rate.
    const double ratio = in_rate_hz / out_rate_hz;
    const auto whole = static_cast<unsigned>(std::lround(ratio));
    const bool integer = whole >= 1 && std::abs(ratio - whole) < 1e-9 * ratio;
    const unsigned most = std::max(1u, static_cast<unsigned>(ratio / 4.0));
    unsigned first = 1;
    if (integer) {
        for (unsigned f = most; f >= 1; --f)
            if (whole % f == 0) {
                first = f;
                break;
            }
    } else {
        first = most;
    }
    double rate = in_rate_hz;
    const unsigned second = integer ? whole / first : 1u;
    for (const unsigned f : {first, second}) {
        if (f < 2) continue;
        // A first step with another after it needs stop only where its aliases
        // would fold onto the channel: the step after it takes the rest.
        const bool followed = d->stages.empty() && first >= 2 && (second >= 2 || !integer);
        d->stages.push_back(followed ? FirDesign::comb(rate, f, cutoff_hz) : FirDesign::decimator(rate, f, cutoff_hz));
        rate /= f;
    }
    if (!integer) d->resample = out_rate_hz / rate;
    d->channel = FirDesign::channel(out_rate_hz, cutoff_hz);
    return d;
}

FmChannel::FmChannel(double in_rate_hz, double out_rate_hz, double cutoff_hz)
    : FmChannel(FmDesign::make(in_rate_hz, out_rate_hz, cutoff_hz))
{
}

FmChannel::FmChannel(std::shared_ptr<const FmDesign> design) : design_(std::move(design)), channel_(design_->channel)
{
    // The filters' start-up is noise-like and far off the carrier: it would
    // teach a slicer a level the signal never has. Up to the filters' delay:
    // the stream's first sample comes out only then.
    double delay = channel_.delay();
    double rate = design_->in_rate_hz;
    for (const auto& s : design_->stages) {
        if (!first_) first_.emplace(s);
        else stages_.emplace_back(s);
        delay += (static_cast<double>(s->length) - 1) / 2 * design_->out_rate_hz / rate;
        rate /= s->factor;
    }
    stage_out_.resize(stages_.size());
    if (design_->resample != 1) {
        resamp_ = msresamp_crcf_create(static_cast<float>(design_->resample), 60.0f);
        delay += msresamp_crcf_get_delay(resampler(resamp_));
    }
    settle_outputs_ = settling_ = static_cast<std::size_t>(std::ceil(delay));
}

FmChannel::~FmChannel()
{
    if (resamp_) msresamp_crcf_destroy(resampler(resamp_));
}

void FmChannel::reset()
{
    phase_ = {1.0f, 0.0f};
    last_ = {1.0f, 0.0f};
    if (first_) first_->reset();
    for (auto& s : stages_) s.reset();
    if (resamp_) msresamp_crcf_reset(resampler(resamp_));
    channel_.reset();
    settling_ = settle_outputs_;
}

void FmChannel::set_offset(double hz)
{
    const double radians = -2.0 * std::numbers::pi * hz / design_->in_rate_hz;
    if (first_) first_->set_step(radians);
    else step_ = std::polar(1.0f, static_cast<float>(radians));
}

void FmChannel::process(const std::complex<float>* in, std::size_t n, std::vector<float>& out_hz)
{
    const std::complex<float>* stage = in;
    std::size_t m = n;
    if (first_) {
        const std::size_t room = n / first_->design().factor + 1;
        if (mixed_.size() < room) mixed_.resize(room);
        m = first_->process(in, n, mixed_.data());
    } else {
        if (mixed_.size() < n) mixed_.resize(n);
        volk_32fc_s32fc_x2_rotator_32fc(mixed_.data(), in, step_, &phase_, static_cast<unsigned>(n));
    }
    stage = mixed_.data();
    for (std::size_t k = 0; k < stages_.size(); ++k) {
        auto& out = stage_out_[k];
        const std::size_t room = m / stages_[k].design().factor + 1;
        if (out.size() < room) out.resize(room);
        m = stages_[k].process(stage, m, out.data());
        stage = out.data();
    }
    if (resamp_) {
        const std::size_t room = static_cast<std::size_t>(std::ceil(static_cast<double>(m) * 1.01 * design_->resample)) + 64;
        if (narrow_.size() < room) narrow_.resize(room);
        unsigned got = 0;
        msresamp_crcf_execute(resampler(resamp_), const_cast<std::complex<float>*>(stage), static_cast<unsigned>(m),
                              narrow_.data(), &got);
        m = got;
        stage = narrow_.data();
    }
    if (filtered_.size() < m + 1) filtered_.resize(m + 1);
    m = channel_.process(stage, m, filtered_.data());
    const std::size_t start = out_hz.size();
    out_hz.resize(start + m);
    float* hz = out_hz.data() + start;
    const float scale = static_cast<float>(design_->out_rate_hz / (2.0 * std::numbers::pi));
    // The last sample held in a local: a member might be the output, and would be stored each time.
    std::complex<float> last = last_;
    for (std::size_t k = 0; k < m; ++k) {
        // The turn from the last sample, y times the last one's conjugate, written out:
        // std::complex's product would check every one for infinities.
        const std::complex<float> y = filtered_[k];
        const float re = y.real() * last.real() + y.imag() * last.imag();
        const float im = y.imag() * last.real() - y.real() * last.imag();
        last = y;
        hz[k] = angle(im, re) * scale;
    }
    last_ = last;
    const std::size_t quiet = std::min(settling_, m);
    std::fill(hz, hz + quiet, 0.0f);
    settling_ -= quiet;
}

} // namespace iq

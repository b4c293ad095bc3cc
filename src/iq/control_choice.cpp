#include "iq/control_choice.hpp"

#include <algorithm>
#include <cmath>
#include <liquid/liquid.h>
#include <utility>

namespace iq {

namespace {

constexpr double bin_hz = 2500;          // coarse: a voice carrier spans a few bins
constexpr double voice_half_hz = 5000;   // an FM voice carrier's power lies within this of its centre

std::size_t transform_size(double rate_hz)
{
    std::size_t n = 16;
    while (static_cast<double>(n) * bin_hz < rate_hz) n *= 2;
    return n;
}

} // namespace

ControlChoice::ControlChoice(double rate_hz, double center_hz, std::vector<double> guesses_hz)
    : rate_hz_(rate_hz),
      center_hz_(center_hz),
      guesses_(std::move(guesses_hz)),
      votes_(guesses_.size(), 0),
      nfft_(transform_size(rate_hz)),
      slot_samples_(static_cast<std::size_t>(rate_hz * slot_s)),
      analysed_samples_(std::min(slot_samples_, std::max<std::size_t>(slot_samples_ / 2, 4 * nfft_))),
      spectrum_(spgramcf_create(static_cast<unsigned>(nfft_), LIQUID_WINDOW_HANN, static_cast<unsigned>(nfft_),
                                static_cast<unsigned>(nfft_ / 2))),
      slot_count_(static_cast<std::size_t>(kept_s / slot_s))
{
    slots_.assign(slot_count_ * nfft_, 0.0f);
}

ControlChoice::~ControlChoice() { spgramcf_destroy(spectrum_); }

void ControlChoice::assigned(double lcn_hz, std::uint64_t at)
{
    std::lock_guard lock(mutex_);
    incoming_.push_back({lcn_hz, at});
}

std::optional<std::size_t> ControlChoice::band(const std::complex<float>* in, std::size_t n, double carrier_hz)
{
    while (n > 0) {
        const std::size_t take = std::min(n, slot_samples_ - in_slot_);
        // A slot's power is measured on its first part only: a carrier's rise
        // shows as well, at a fraction of the transforms.
        if (in_slot_ < analysed_samples_)
            spgramcf_write(spectrum_, const_cast<std::complex<float>*>(in),
                           static_cast<unsigned>(std::min(take, analysed_samples_ - in_slot_)));
        in += take;
        n -= take;
        in_slot_ += take;
        if (in_slot_ < slot_samples_) break;
        float* slot = &slots_[static_cast<std::size_t>(slots_done_ % static_cast<std::int64_t>(slot_count_)) * nfft_];
        spgramcf_get_psd_mag(spectrum_, slot);
        spgramcf_clear(spectrum_);
        ++slots_done_;
        in_slot_ = 0;
    }
    {
        std::lock_guard lock(mutex_);
        waiting_.insert(waiting_.end(), incoming_.begin(), incoming_.end());
        incoming_.clear();
    }
    std::erase_if(waiting_, [&](const Assignment& a) {
        const auto slot = static_cast<std::int64_t>(a.at / slot_samples_);
        if (slot + static_cast<std::int64_t>(after_s[1] / slot_s) > slots_done_) return false;   // still to come
        weigh(a, carrier_hz);
        return true;
    });
    return decided();
}

double ControlChoice::power(double offset_hz, std::int64_t from, std::int64_t to) const
{
    const std::int64_t oldest = slots_done_ - static_cast<std::int64_t>(slot_count_);
    if (from < std::max<std::int64_t>(oldest, 0) || to > slots_done_ || from >= to) return -1;
    if (std::abs(offset_hz) + voice_half_hz > rate_hz_ / 2) return -1;
    const double per_bin = rate_hz_ / static_cast<double>(nfft_);
    const auto centre = static_cast<std::int64_t>(nfft_ / 2);   // the spectrum runs from -rate/2 up
    const auto lo = centre + static_cast<std::int64_t>(std::ceil((offset_hz - voice_half_hz) / per_bin));
    const auto hi = centre + static_cast<std::int64_t>(std::floor((offset_hz + voice_half_hz) / per_bin));
    double sum = 0;
    int count = 0;
    for (std::int64_t s = from; s < to; ++s) {
        const float* slot = &slots_[static_cast<std::size_t>(s % static_cast<std::int64_t>(slot_count_)) * nfft_];
        for (std::int64_t b = std::max<std::int64_t>(lo, 0); b <= std::min<std::int64_t>(hi, static_cast<std::int64_t>(nfft_) - 1); ++b) {
            sum += slot[b];
            ++count;
        }
    }
    return count ? sum / count : -1;
}

double ControlChoice::floor(std::int64_t from, std::int64_t to) const
{
    // The median bin of the window: most of a band is noise.
    std::vector<float> mean(nfft_, 0.0f);
    for (std::int64_t s = from; s < to; ++s) {
        const float* slot = &slots_[static_cast<std::size_t>(s % static_cast<std::int64_t>(slot_count_)) * nfft_];
        for (std::size_t b = 0; b < nfft_; ++b) mean[b] += slot[b];
    }
    std::nth_element(mean.begin(), mean.begin() + static_cast<std::ptrdiff_t>(nfft_ / 2), mean.end());
    return mean[nfft_ / 2] / static_cast<double>(to - from);
}

void ControlChoice::weigh(const Assignment& a, double carrier_hz)
{
    const auto slot = static_cast<std::int64_t>(a.at / slot_samples_);
    const auto at = [&](double s) { return slot + static_cast<std::int64_t>(std::lround(s / slot_s)); };
    const std::int64_t b0 = at(before_s[0]), b1 = at(before_s[1]), a0 = at(after_s[0]), a1 = at(after_s[1]);
    if (b0 < std::max<std::int64_t>(slots_done_ - static_cast<std::int64_t>(slot_count_), 0)) return;
    const double noise = floor(a0, a1);
    for (std::size_t g = 0; g < guesses_.size(); ++g) {
        // The error under which this guess puts the control channel where its carrier is.
        const double share = (carrier_hz + center_hz_ - guesses_[g]) / guesses_[g];
        const double offset = a.hz * (1 + share) - center_hz_;
        const double before = power(offset, b0, b1), after = power(offset, a0, a1);
        if (before < 0 || after < 0) continue;
        if (after > rise * before && after > rise * noise) ++votes_[g];
    }
}

std::optional<std::size_t> ControlChoice::decided() const
{
    if (votes_.empty()) return std::nullopt;
    std::vector<int> sorted = votes_;
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    const int best = sorted[0], second = sorted.size() > 1 ? sorted[1] : 0;
    // One rising place decides; two at once wait until one leads by two.
    if (best < 1 || (second > 0 && best - second < 2)) return std::nullopt;
    return static_cast<std::size_t>(std::find(votes_.begin(), votes_.end(), best) - votes_.begin());
}

} // namespace iq

/*
 * Turns the sample stream into one power spectrum per slot and votes on which frequency each LCN
 * occupies. band() fills a ring of slots and, once enough of them lie past an assignment, hands it
 * to weigh(), which compares the spectra before and after, votes for the carriers that rose and
 * has settle() judge the counts. assigned() only queues under mutex_, so the spectra and scratch
 * buffers belong to the thread that calls band(). votes_ and entries_ change under mutex_, and
 * entries() copies them out.
 */
#include "iq/band_survey.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <liquid/liquid.h>
#include <utility>

namespace iq {

namespace {

constexpr double bin_hz = 1250;          // fine enough to put a carrier within a few hundred Hz
constexpr double voice_half_hz = 5000;   // an FM voice carrier's power lies within this of its centre
constexpr double apart_hz = 10000;       // two carriers rising at once are at least this far apart
constexpr int most_rising = 3;           // more at once is no carrier but the whole band changing

// The smallest power of two whose bins are no wider than bin_hz: at 2.4 MHz, 1024 bins would be
// 2344 Hz wide, so it gives 2048 of 1172 Hz.
std::size_t transform_size(double rate_hz)
{
    std::size_t n = 16;
    while (static_cast<double>(n) * bin_hz < rate_hz) n *= 2;
    return n;
}

std::int64_t slots_of(double s) { return static_cast<std::int64_t>(std::lround(s / BandSurvey::slot_s)); }

} // namespace

BandSurvey::BandSurvey(double rate_hz, double center_hz, std::function<double()> ppm, double control_hz)
    : rate_hz_(rate_hz),
      center_hz_(center_hz),
      ppm_(std::move(ppm)),
      control_hz_(std::llround(control_hz)),
      nfft_(transform_size(rate_hz)),
      slot_samples_(static_cast<std::size_t>(rate_hz * slot_s)),
      spectrum_(spgramcf_create(static_cast<unsigned>(nfft_), LIQUID_WINDOW_HANN, static_cast<unsigned>(nfft_),
                                static_cast<unsigned>(nfft_ / 2))),
      slot_count_(static_cast<std::size_t>(kept_s / slot_s))
{
    slots_.assign(slot_count_ * nfft_, 0.0f);
    bins_.resize(nfft_);
    windowed_.resize(nfft_);
    quiet_.resize(nfft_);
}

BandSurvey::~BandSurvey() { spgramcf_destroy(spectrum_); }

// 851.0131 MHz lies 600 Hz from 851.0125 and snaps to it; 851.0153 lies 2800 Hz from it, more than
// 0.4 of the 6250 Hz step, and is only rounded to 100 Hz.
std::int64_t BandSurvey::on_raster(double hz)
{
    // 800 and 900 MHz and UHF channels lie on 6.25 kHz steps, VHF ones on 2.5 kHz.
    const double step = hz < 300e6 ? 2500 : 6250;
    const double near = std::round(hz / step) * step;
    if (std::abs(near - hz) <= 0.4 * step) return std::llround(near);
    return std::llround(hz / 100) * 100;   // the table's last digit
}

void BandSurvey::assigned(int lcn, std::uint64_t at)
{
    // lcn - 1 later indexes votes_ and entries_, so numbers outside them stop here.
    if (lcn < 1 || lcn > max_lcn) return;
    std::lock_guard lock(mutex_);
    incoming_.push_back({lcn, at});
}

// The block's own sample number isn't used: slots are counted from the first block, and `at` must
// count from there too. Blocks may have any length; a slot left partly filled goes on in the next
// call.
void BandSurvey::band(const std::complex<float>* in, std::size_t n, std::uint64_t)
{
    while (n > 0) {
        const std::size_t take = std::min(n, slot_samples_ - in_slot_);
        spgramcf_write(spectrum_, const_cast<std::complex<float>*>(in), static_cast<unsigned>(take));
        in += take;
        n -= take;
        in_slot_ += take;
        if (in_slot_ < slot_samples_) break;
        float* s = &slots_[static_cast<std::size_t>(slots_done_ % static_cast<std::int64_t>(slot_count_)) * nfft_];
        spgramcf_get_psd_mag(spectrum_, s);
        spgramcf_clear(spectrum_);
        ++slots_done_;
        in_slot_ = 0;
    }
    {
        // Held just for the handover, as weigh() locks mutex_ itself.
        std::lock_guard lock(mutex_);
        waiting_.insert(waiting_.end(), incoming_.begin(), incoming_.end());
        incoming_.clear();
    }
    std::erase_if(waiting_, [&](const Assignment& a) {
        const auto at = static_cast<std::int64_t>(a.at / slot_samples_);
        // An assignment in slot 500 waits until 533 slots are done, so that slots 503 to 532 can
        // be averaged.
        if (at + slots_of(after_s[1]) > slots_done_) return false;   // still to come
        weigh(a);
        return true;
    });
}

const float* BandSurvey::slot(std::int64_t s) const
{
    return &slots_[static_cast<std::size_t>(s % static_cast<std::int64_t>(slot_count_)) * nfft_];
}

void BandSurvey::mean_over(std::int64_t from, std::int64_t to, std::vector<double>& out) const
{
    std::fill(out.begin(), out.end(), 0.0);
    for (std::int64_t s = from; s < to; ++s) {
        const float* p = slot(s);
        for (std::size_t b = 0; b < nfft_; ++b) out[b] += p[b];
    }
    for (double& v : out) v /= static_cast<double>(to - from);
}

void BandSurvey::weigh(const Assignment& a)
{
    const auto at = static_cast<std::int64_t>(a.at / slot_samples_);
    const std::int64_t b0 = at + slots_of(before_s[0]), b1 = at + slots_of(before_s[1]);
    const std::int64_t a0 = at + slots_of(after_s[0]), a1 = at + slots_of(after_s[1]);
    // The slots before must still be in the ring and not precede the stream's start: at slot 50,
    // b0 is -20 and the assignment is dropped without counting as heard.
    if (b0 < std::max<std::int64_t>(slots_done_ - static_cast<std::int64_t>(slot_count_), 0)) return;
    const double per_bin = rate_hz_ / static_cast<double>(nfft_);
    const auto half = static_cast<std::ptrdiff_t>(voice_half_hz / per_bin);
    const auto bins = static_cast<std::ptrdiff_t>(nfft_);
    // Power within a voice channel centred on each bin, from a per-bin spectrum.
    std::vector<double> sums(nfft_ + 1);
    // Running sums give each window by one subtraction: with half 4, bin 100 gets sums[105] -
    // sums[96], which is bins 96 to 104. At the band's edges the window is cut short.
    const auto windowed = [&](const std::vector<double>& spectrum, std::vector<double>& out) {
        sums[0] = 0;
        for (std::size_t b = 0; b < nfft_; ++b) sums[b + 1] = sums[b] + spectrum[b];
        for (std::ptrdiff_t c = 0; c < bins; ++c) {
            const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(c - half, 0), hi = std::min(c + half + 1, bins);
            out[static_cast<std::size_t>(c)] = sums[static_cast<std::size_t>(hi)] - sums[static_cast<std::size_t>(lo)];
        }
    };

    // Before: the quietest stretch, so that a call that ended just before counts as quiet.
    const std::int64_t stretch = slots_of(quiet_s);
    std::fill(quiet_.begin(), quiet_.end(), std::numeric_limits<double>::infinity());
    for (std::int64_t from = b0; from + stretch <= b1; from += stretch) {
        mean_over(from, from + stretch, bins_);
        windowed(bins_, windowed_);
        for (std::size_t c = 0; c < nfft_; ++c) quiet_[c] = std::min(quiet_[c], windowed_[c]);
    }
    mean_over(a0, a1, bins_);   // per-bin after
    // The median bin stands for the noise floor, as long as carriers fill less than half the band.
    // nth_element reorders, so it works on a copy; bins_ is needed again for the centres.
    std::vector<double> sorted = bins_;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(nfft_ / 2), sorted.end());
    const double floor_bin = sorted[nfft_ / 2];
    windowed(bins_, windowed_);
    const double floor = floor_bin * static_cast<double>(2 * half + 1);

    const double ppm = ppm_();
    // Where the control carrier appears: 851 MHz at 2 ppm shows 1702 Hz high. The division for the
    // nominal frequency below undoes the same error.
    const double control_offset = static_cast<double>(control_hz_) * (1 + ppm * 1e-6) - center_hz_;
    std::vector<std::pair<double, std::ptrdiff_t>> rising;   // how much, where
    for (std::ptrdiff_t c = half; c < bins - half; ++c) {
        const auto k = static_cast<std::size_t>(c);
        const double offset = static_cast<double>(c - bins / 2) * per_bin;
        if (std::abs(offset - control_offset) < apart_hz) continue;
        // The first test drops carriers already up before the assignment, the second a rise that
        // stays near the noise.
        if (windowed_[k] > rise * quiet_[k] && windowed_[k] > rise * floor) rising.emplace_back(windowed_[k] - quiet_[k], c);
    }
    std::sort(rising.begin(), rising.end(), std::greater<>());
    std::vector<std::ptrdiff_t> places;
    // Strongest first, so the neighbouring bins that see one carrier leave only its best place.
    for (const auto& riser : rising) {
        const std::ptrdiff_t c = riser.second;
        if (std::any_of(places.begin(), places.end(),
                        [&](std::ptrdiff_t p) { return std::abs(p - c) * per_bin < apart_hz; }))
            continue;
        places.push_back(c);
    }

    std::lock_guard lock(mutex_);
    SurveyEntry& entry = entries_[static_cast<std::size_t>(a.lcn - 1)];
    ++entry.heard;
    if (places.empty() || places.size() > most_rising) return;
    // Which of up to three risers belongs to this LCN can't be told from one assignment, so each
    // can get a vote.
    for (const std::ptrdiff_t c : places) {
        // The carrier's centre: the middle of its power above the floor.
        double weight = 0, moment = 0;
        for (std::ptrdiff_t b = std::max<std::ptrdiff_t>(c - half - 1, 0); b <= std::min(c + half + 1, bins - 1); ++b) {
            const double above = std::max(bins_[static_cast<std::size_t>(b)] - floor_bin, 0.0);
            weight += above;
            moment += above * static_cast<double>(b);
        }
        if (weight <= 0) continue;
        // The mean bin may be fractional: 1030.4 of 2048 is 6.4 bins above the centre, 7500 Hz at
        // 1171.875 Hz a bin.
        const double offset = (moment / weight - static_cast<double>(bins / 2)) * per_bin;
        const double nominal = (center_hz_ + offset) / (1 + ppm * 1e-6);
        ++votes_[static_cast<std::size_t>(a.lcn - 1)][on_raster(nominal)];
    }
    // All LCNs, since one that settles takes its frequency out of the others' counts.
    for (int lcn = 1; lcn <= max_lcn; ++lcn) settle(lcn);
}

// Call with mutex_ held.
void BandSurvey::settle(int lcn)
{
    SurveyEntry& entry = entries_[static_cast<std::size_t>(lcn - 1)];
    // A frequency another LCN has settled on was a call starting there at the same moment.
    const auto taken = [&](std::int64_t hz) {
        for (int other = 1; other <= max_lcn; ++other)
            if (other != lcn && entries_[static_cast<std::size_t>(other - 1)].settled &&
                entries_[static_cast<std::size_t>(other - 1)].hz == hz)
                return true;
        return false;
    };
    // The two highest counts among frequencies not taken. 3 against 1 settles; 3 against 2 does
    // not, as 3 is less than 4, so a later vote elsewhere can unsettle an LCN.
    int best = 0, second = 0;
    std::int64_t best_hz = 0;
    for (const auto& [hz, n] : votes_[static_cast<std::size_t>(lcn - 1)]) {
        if (taken(hz)) continue;
        if (n > best) {
            second = best;
            best = n;
            best_hz = hz;
        } else {
            second = std::max(second, n);
        }
    }
    entry.hz = best_hz;
    entry.agree = best;
    // Calls that start with it land anywhere: one other place twice as often is not them.
    entry.settled = best >= settle_agree && best >= 2 * second;
}

std::array<SurveyEntry, BandSurvey::max_lcn> BandSurvey::entries() const
{
    std::lock_guard lock(mutex_);
    return entries_;
}

} // namespace iq

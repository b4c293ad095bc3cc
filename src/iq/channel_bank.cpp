#include "iq/channel_bank.hpp"

#include <fftw3.h>
#include <liquid/liquid.h>
#include <volk/volk.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace iq {

namespace {

constexpr float stop_db = 60.0f;
using Floats = float __attribute__((vector_size(8 * sizeof(float))));
constexpr std::size_t lanes = 8;

#if defined(__x86_64__) || defined(__i386__)
#define ALSO_FOR_AVX2 [[gnu::target_clones("avx2", "default")]]
#else
#define ALSO_FOR_AVX2
#endif

// The window times the taps, its `parts` pieces of `floats` added into one:
// the polyphase branches of every bin at once. Lane by lane, so the same
// bits on every machine.
ALSO_FOR_AVX2 void fold(const float* window, const float* pairs, std::size_t floats, std::size_t parts, float* out)
{
    Floats w, t, s;
    for (std::size_t i = 0; i < floats; i += lanes) {
        s = Floats{};
        for (std::size_t r = 0; r < parts; ++r) {
            std::memcpy(&w, window + r * floats + i, sizeof w);
            std::memcpy(&t, pairs + r * floats + i, sizeof t);
            s += t * w;
        }
        std::memcpy(out + i, &s, sizeof s);
    }
}

bool whole(double x) { return x >= 1 && std::abs(x - std::round(x)) < 1e-9 * x; }

} // namespace

bool ChannelBank::fits(double rate_hz, double out_rate_hz)
{
    if (!whole(rate_hz / grid_hz) || !whole(rate_hz / out_rate_hz)) return false;
    const auto bins = static_cast<std::size_t>(std::lround(rate_hz / grid_hz));
    // Whole vectors of bins, and outputs no further apart than the bins are wide.
    return bins % 4 == 0 && rate_hz / out_rate_hz <= static_cast<double>(bins);
}

ChannelBank::ChannelBank(double rate_hz, double out_rate_hz, double pass_hz, double history_s)
    : rate_(rate_hz),
      out_rate_(out_rate_hz),
      bins_(static_cast<std::size_t>(std::lround(rate_hz / grid_hz))),
      factor_(static_cast<std::size_t>(std::lround(rate_hz / out_rate_hz))),
      ring_size_(static_cast<std::size_t>(out_rate_hz * history_s))
{
    // Flat to pass_hz, stopped from where the output rate's aliases would reach it.
    const double transition = (out_rate_hz - 2 * pass_hz) / rate_hz;
    const std::size_t need = estimate_req_filter_len(static_cast<float>(transition), stop_db);
    length_ = (need + bins_ - 1) / bins_ * bins_;
    std::vector<float> taps(length_ - 1);
    liquid_firdes_kaiser(static_cast<unsigned>(taps.size()), static_cast<float>(0.5 / static_cast<double>(factor_)),
                         stop_db, 0.0f, taps.data());
    float sum = 0;
    for (float t : taps) sum += t;
    // Reversed, so that the newest sample meets the first tap; one zero at the oldest end.
    pairs_.assign(2 * length_, 0.0f);
    for (std::size_t j = 0; j < taps.size(); ++j)
        pairs_[2 * (length_ - 1 - j)] = pairs_[2 * (length_ - 1 - j) + 1] = taps[j] / sum;
    held_ = length_ - 1;
    window_.assign(held_, {});
    branches_.resize(bins_);
    folded_.resize(bins_);
    spectrum_.resize(bins_);
    plan_ = fftwf_plan_dft_1d(static_cast<int>(bins_), reinterpret_cast<fftwf_complex*>(folded_.data()),
                              reinterpret_cast<fftwf_complex*>(spectrum_.data()), FFTW_FORWARD, FFTW_ESTIMATE);
}

ChannelBank::~ChannelBank() { fftwf_destroy_plan(static_cast<fftwf_plan>(plan_)); }

int ChannelBank::keep(long steps)
{
    const auto m = static_cast<long>(bins_);
    const int bin = static_cast<int>(((steps % m) + m) % m);
    for (const Kept& k : kept_)
        if (k.bin == bin) return bin;
    kept_.push_back({bin, std::vector<std::complex<float>>(ring_size_)});
    return bin;
}

void ChannelBank::set_shift(double hz)
{
    step_ = std::polar(1.0f, static_cast<float>(-2.0 * std::numbers::pi * hz / rate_));
}

std::uint64_t ChannelBank::oldest() const { return outputs_ > ring_size_ ? outputs_ - ring_size_ : 0; }

const std::complex<float>* ChannelBank::read(int bin, std::uint64_t from, std::size_t& n) const
{
    for (const Kept& k : kept_)
        if (k.bin == bin) {
            const std::size_t at = from % ring_size_;
            n = std::min(n, ring_size_ - at);
            return k.ring.data() + at;
        }
    n = 0;
    return nullptr;
}

void ChannelBank::process(const std::complex<float>* in, std::size_t n)
{
    if (window_.size() < held_ + n) window_.resize(held_ + n);
    volk_32fc_s32fc_x2_rotator_32fc(window_.data() + held_, in, step_, &phase_, static_cast<unsigned>(n));
    held_ += n;
    // An output each factor_ band samples.
    std::size_t at = 0;   // where the next output's window starts
    const auto* pairs = pairs_.data();
    while (at + length_ <= held_) {
        // window_[i] is band sample taken_ + i - (length_ - 1): the window's newest is taken_ + at.
        const std::uint64_t newest = taken_ + at;
        fold(reinterpret_cast<const float*>(window_.data() + at), pairs, 2 * bins_, length_ / bins_,
             reinterpret_cast<float*>(branches_.data()));
        // Each bin's mixer runs on the stream's own time: the folded branches
        // turn by the window's place before the transform.
        const std::size_t turn = static_cast<std::size_t>((newest + 1) % bins_);
        std::copy(branches_.begin(), branches_.end() - static_cast<std::ptrdiff_t>(turn), folded_.begin() + static_cast<std::ptrdiff_t>(turn));
        std::copy(branches_.end() - static_cast<std::ptrdiff_t>(turn), branches_.end(), folded_.begin());
        fftwf_execute(static_cast<fftwf_plan>(plan_));
        const std::size_t slot = outputs_ % ring_size_;
        for (Kept& k : kept_) k.ring[slot] = spectrum_[static_cast<std::size_t>(k.bin)];
        ++outputs_;
        at += factor_;
    }
    std::copy(window_.data() + at, window_.data() + held_, window_.data());
    held_ -= at;
    taken_ += at;
}

} // namespace iq

#include "iq/control_receiver.hpp"

#include "capture/ring_buffer.hpp"
#include "decode/decoder_chain.hpp"
#include "iq/fir_filter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <future>
#include <thread>
#include <numbers>
#include <volk/volk.h>

namespace iq {

namespace {

constexpr double channel_cutoff_hz = 6500;   // 9600 bit/s GFSK at 3 kHz deviation fits inside
constexpr double search_cutoff_hz = 12000;   // wider, so a carrier between two steps of the search still decodes
constexpr double audio_full_scale_hz = 12000;
constexpr double search_step_hz = 4000;
constexpr double search_rate_hz = 240000;    // the search's working band: wide enough for the pull-in, 5 x 48 kHz
constexpr double loop_time_s = 1.0;          // the frequency loop's time constant

struct MessageCount : decode::MessageSink {
    void show(decode::ccdat) override { ++n; }
    void polarity(bool) override {}
    int n = 0;
};

// Crossings to edge records, as comint forms them, into a probe decoder.
struct ProbeFeed : capture::AudioSlicer::Sink {
    explicit ProbeFeed(decode::DecoderChain& chain) : chain(chain) {}
    void crossing(std::uint64_t t, int level) override
    {
        const auto d = static_cast<std::uint16_t>(std::min<std::uint64_t>(t - last, level ? 0x7FFF : 0x3FFF));
        last = t;
        chain.clock.proc_edge(capture::make_record(d, level != 0));
    }
    decode::DecoderChain& chain;
    std::uint64_t last = 0;
};

// The band around `offset_hz`, mixed to the centre and cut to search_rate_hz
// (or the nearest whole step down, where the band's rate is not a multiple).
std::vector<std::complex<float>> narrow_band(const std::vector<std::complex<float>>& band, double rate_hz,
                                             double offset_hz, double pass_hz, double& out_rate)
{
    std::vector<std::complex<float>> mixed(band.size());
    std::complex<float> phase{1.0f, 0.0f};
    const auto step = std::polar(1.0f, static_cast<float>(-2.0 * std::numbers::pi * offset_hz / rate_hz));
    volk_32fc_s32fc_x2_rotator_32fc(mixed.data(), band.data(), step, &phase, static_cast<unsigned>(band.size()));
    out_rate = rate_hz;
    if (rate_hz <= search_rate_hz * 1.25) return mixed;
    const auto factor = static_cast<unsigned>(rate_hz / search_rate_hz);
    FirFilter decimator(FirDesign::decimator(rate_hz, factor, pass_hz));
    std::vector<std::complex<float>> out(mixed.size() / factor + 1);
    out.resize(decimator.process(mixed.data(), mixed.size(), out.data()));
    out_rate = rate_hz / factor;
    return out;
}

} // namespace

ControlReceiver::ControlReceiver(const ControlSettings& settings)
    : settings_(settings),
      opening_samples_(static_cast<std::size_t>(settings.rate_hz * acquire_s)),
      quick_samples_(static_cast<std::size_t>(settings.rate_hz * quick_acquire_s)),
      slicer_(static_cast<long>(audio_rate_hz))
{
    if (settings_.candidates_hz.empty()) settings_.candidates_hz.push_back(settings_.center_hz);
    control_hz_ = settings_.candidates_hz.front();
    ppm_ = settings_.ppm;
    opening_.reserve(opening_samples_);
    if (settings_.candidates_hz.size() > 1)
        hunt_ = std::make_unique<ControlHunt>(settings_.rate_hz, settings_.hunt_after_s, settings_.dwell_s);
}

ControlReceiver::Trial ControlReceiver::trial(const std::vector<std::complex<float>>& band, FmChannel& ch,
                                              double offset_hz)
{
    ch.reset();
    ch.set_offset(offset_hz);
    std::vector<float> hz;
    ch.process(band.data(), band.size(), hz);
    Trial t;
    if (hz.empty()) return t;
    double sum = 0;
    for (float& v : hz) {
        sum += v;
        v = static_cast<float>(v / audio_full_scale_hz);
    }
    t.mean_hz = sum / static_cast<double>(hz.size());
    MessageCount count;
    decode::DecoderChain chain(count);
    ProbeFeed feed(chain);
    capture::AudioSlicer slicer(static_cast<long>(audio_rate_hz));
    slicer.process(hz.data(), hz.size(), feed);
    t.messages = count.n;
    return t;
}

namespace {

struct Guess {
    double control_hz = 0, correction_hz = 0;
    int messages = 0;
    // Most messages; between equals, the smaller error.
    bool better_than(const Guess& o) const
    {
        return messages > o.messages || (messages == o.messages && messages > 0 &&
                                         std::abs(correction_hz / control_hz) < std::abs(o.correction_hz / o.control_hz));
    }
};

// One candidate frequency: every offset within `reach` of `nominal`, through
// one channel. The correction found is from `nominal`.
Guess search_near(const std::vector<std::complex<float>>& opening, double band_rate, double f, double nominal, double reach)
{
    Guess best{f, 0, 0};
    double rate = 0;
    const auto band = narrow_band(opening, band_rate, nominal, reach + search_cutoff_hz, rate);
    const int steps = static_cast<int>(std::ceil(reach / search_step_hz));
    FmChannel channel(rate, ControlReceiver::audio_rate_hz, search_cutoff_hz);
    for (int k = -steps; k <= steps; ++k) {
        // Offsets the band cannot hold are not tried.
        const double o = k * search_step_hz;
        if (std::abs(nominal + o) + channel_cutoff_hz > band_rate / 2) continue;
        const ControlReceiver::Trial t = ControlReceiver::trial(band, channel, o);
        if (const Guess g{f, o + t.mean_hz, t.messages}; g.better_than(best)) best = g;
    }
    return best;
}

std::size_t side_by_side() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8); }

} // namespace

bool ControlReceiver::acquire()
{
    const auto search = [this](double f) {
        return search_near(opening_, settings_.rate_hz, f, offset_at(f, settings_.ppm), pull_in_hz(f));
    };
    // Candidates are searched side by side (--control auto over a wide band),
    // a few at a time: each holds a copy of the opening.
    const auto& candidates = settings_.candidates_hz;
    Guess best;
    for (std::size_t at = 0; at < candidates.size(); at += side_by_side()) {
        std::vector<std::future<Guess>> searches;
        for (std::size_t k = at; k < std::min(candidates.size(), at + side_by_side()); ++k)
            searches.push_back(std::async(std::launch::async, search, candidates[k]));
        for (auto& s : searches)
            if (const Guess g = s.get(); g.better_than(best)) best = g;
    }
    if (best.messages == 0) return false;
    // Every table frequency that an error within the pull-in puts at the
    // carrier found decodes the same messages. A named channel stands for
    // now; with auto, the smallest error.
    const double carrier = offset_at(best.control_hz, settings_.ppm) + best.correction_hz;
    const auto error_of = [&](double f) { return carrier - offset_at(f, settings_.ppm); };
    std::vector<double> fits{best.control_hz};
    for (const std::vector<double>* list : std::array<const std::vector<double>*, 2>{&candidates, &settings_.table_hz})
        for (const double f : *list)
            if (std::abs(error_of(f)) <= pull_in_hz(f)) fits.push_back(f);
    // A frequency the table holds twice is one guess, or the two would tie for ever.
    std::ranges::sort(fits);
    fits.erase(std::unique(fits.begin(), fits.end()), fits.end());
    const bool named = candidates.size() == 1;
    std::ranges::stable_sort(fits, {}, [&](double f) { return named && f == best.control_hz ? -1.0 : std::abs(error_of(f) / f); });
    control_hz_ = best.control_hz;
    correction_hz_ = best.correction_hz;
    ppm_ = ppm_with(correction_hz_, best.control_hz);
    found_.store(true, std::memory_order_release);
    choose(fits.front());
    guesses_ = fits.size();
    if (fits.size() > 1)
        choice_ = std::make_unique<ControlChoice>(settings_.rate_hz, settings_.center_hz, std::move(fits));
    else
        settled_.store(true, std::memory_order_release);
    return true;
}

void ControlReceiver::search_moved()
{
    // The dongle's error is known by now: each candidate is looked for a
    // couple of search steps around where that error puts it.
    const double ppm_now = ppm(), from = control_hz();
    const auto& band = hunt_->band();
    const auto search = [&](double f) {
        Guess g = search_near(band, settings_.rate_hz, f, offset_at(f, ppm_now), 2 * search_step_hz);
        g.correction_hz += offset_at(f, ppm_now) - offset_at(f, settings_.ppm);
        return g;
    };
    std::vector<double> others;
    for (const double f : settings_.candidates_hz)
        if (std::abs(f - from) > 1) others.push_back(f);
    Guess best;
    for (std::size_t at = 0; at < others.size(); at += side_by_side()) {
        std::vector<std::future<Guess>> searches;
        for (std::size_t k = at; k < std::min(others.size(), at + side_by_side()); ++k)
            searches.push_back(std::async(std::launch::async, search, others[k]));
        for (auto& s : searches)
            if (const Guess g = s.get(); g.better_than(best)) best = g;
    }
    if (best.messages == 0) {
        hunt_->searched(from, 0);
        return;
    }
    // Found by a search that knew the error: no neighbour to tell apart.
    settled_.store(true, std::memory_order_release);
    correction_hz_ = best.correction_hz;
    control_hz_.store(best.control_hz, std::memory_order_relaxed);
    ppm_.store(ppm_with(correction_hz_, best.control_hz), std::memory_order_relaxed);
    hunt_->searched(from, best.control_hz);
}

void ControlReceiver::choose(double f)
{
    // The carrier stays where it is: only what it is called, and so the error, changes.
    const double carrier = offset_of(control_hz());
    correction_hz_ = carrier - offset_at(f, settings_.ppm);
    control_hz_.store(f, std::memory_order_relaxed);
    ppm_.store(ppm_with(correction_hz_, f), std::memory_order_relaxed);
}

void ControlReceiver::assigned(double lcn_hz, std::uint64_t at)
{
    if (choice_ && !settled()) choice_->assigned(lcn_hz, at);
}

void ControlReceiver::process(const std::complex<float>* in, std::size_t n, capture::AudioSlicer::Sink& sink)
{
    if (!channel_) {
        const std::size_t take = std::min(n, opening_samples_ - opening_.size());
        opening_.insert(opening_.end(), in, in + take);
        in += take;
        n -= take;
        // A short look first, so that the first messages come at once; the
        // whole opening is searched only when the short one finds nothing.
        if (!quick_tried_ && opening_.size() >= quick_samples_) {
            quick_tried_ = true;
            if (acquire()) start(sink);
        }
        if (!channel_) {
            if (opening_.size() < opening_samples_) return;
            finish(sink);
        }
    }
    take(in, n, sink);
}

void ControlReceiver::take(const std::complex<float>* in, std::size_t n, capture::AudioSlicer::Sink& sink)
{
    if (!hunt_) {
        run(in, n, sink);
        return;
    }
    // While the search's band is collected nothing goes through the channel;
    // afterwards all of it does, through the channel found, so no message of
    // the new one is lost and time runs on.
    constexpr std::size_t piece = 8192;
    while (n > 0) {
        if (hunt_->collecting()) {
            const std::size_t m = hunt_->collect(in, n);
            in += m;
            n -= m;
            if (!hunt_->collected()) return;
            search_moved();
            run(hunt_->band().data(), hunt_->band().size(), sink);
            continue;
        }
        const std::size_t m = std::min(n, piece);
        run(in, m, sink);
        in += m;
        n -= m;
        if (hunt_->due(samples_)) hunt_->start(samples_);
    }
}

void ControlReceiver::finish(capture::AudioSlicer::Sink& sink)
{
    if (channel_) return;
    acquire();
    start(sink);
}

void ControlReceiver::start(capture::AudioSlicer::Sink& sink)
{
    heard_ = static_cast<double>(opening_.size()) / settings_.rate_hz * audio_rate_hz;   // what the search averaged
    channel_.emplace(settings_.rate_hz, audio_rate_hz, channel_cutoff_hz);
    locked_.store(true, std::memory_order_release);
    run(opening_.data(), opening_.size(), sink);
    opening_.clear();
    opening_.shrink_to_fit();
}

void ControlReceiver::run(const std::complex<float>* in, std::size_t n, capture::AudioSlicer::Sink& sink)
{
    constexpr std::size_t piece = 8192;
    for (std::size_t at = 0; at < n; at += piece) {
        const std::size_t m = std::min(piece, n - at);
        if (choice_ && !settled())
            if (const auto chosen = choice_->band(in + at, m, offset_of(control_hz()))) {
                choose(choice_->guesses()[*chosen]);
                settled_.store(true, std::memory_order_release);
            }
        // Under the name chosen so far; a new choice leaves the carrier where it was.
        const double f = control_hz();
        const double nominal = offset_at(f, settings_.ppm);
        const double reach = pull_in_hz(f);
        channel_->set_offset(nominal + correction_hz_);
        hz_.clear();
        channel_->process(in + at, m, hz_);
        samples_ += m;
        if (hz_.empty()) continue;
        double sum = 0;
        for (float& v : hz_) {
            sum += v;
            v = static_cast<float>(v / audio_full_scale_hz);
        }
        // A loop that took a non-finite value would hold it for ever.
        if (found() && std::isfinite(sum)) {
            // A running mean from the search's own estimate on, until the loop's time constant is reached:
            // a short search is refined as fast as a long one would have been.
            heard_ = std::min(heard_ + static_cast<double>(hz_.size()), audio_rate_hz * loop_time_s);
            const double share = static_cast<double>(hz_.size()) / heard_;
            correction_hz_ = std::clamp(correction_hz_ + share * sum / static_cast<double>(hz_.size()), -reach, reach);
            ppm_.store(ppm_with(correction_hz_, f), std::memory_order_relaxed);
        }
        slicer_.process(hz_.data(), hz_.size(), hunt_ ? hunt_->tee(sink) : sink);
    }
}

} // namespace iq

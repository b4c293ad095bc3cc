#include "iq/iq_source.hpp"

#include "iq/band_tap.hpp"

#include <fftw3.h>

#include <mutex>

#include <algorithm>
#include <cstdio>

namespace iq {

IqCapture::IqCapture(capture::RingBuffer& ring, std::unique_ptr<IqInput> input, const ControlSettings& settings,
                     double speed, platform::PortSpace& ports, platform::VectorTable& vectors)
    : HardwareSource(ports, vectors),
      ring_(ring),
      input_(std::move(input)),
      settings_(settings),
      speed_(speed),
      control_(settings)
{
    // FFTW's planner is the process's, used by every source's thread (and
    // liquid's objects on them): two captures plan at once.
    static std::once_flag planner;
    std::call_once(planner, [] { fftwf_make_planner_thread_safe(); });
}

bool IqCapture::open()
{
    if (opened_) return true;
    input_->set_notes([this](std::string sentence) { warn(std::move(sentence)); });
    if (!input_->open()) {
        fail(input_->error());
        return false;
    }
    opened_ = true;
    return true;
}

std::string IqCapture::describe() const { return describe_control(input_->describe(), control_); }

std::string IqCapture::describe_control(const std::string& input, const ControlReceiver& control)
{
    char text[96];
    if (!control.locked())
        std::snprintf(text, sizeof text, "IQ %s, finding the control channel", input.c_str());
    else if (!control.found())
        std::snprintf(text, sizeof text, "IQ %.4f MHz not found", control.control_hz() / 1e6);
    else if (!control.settled())
        std::snprintf(text, sizeof text, "IQ %.4f MHz %+.1f ppm? %zu fit", control.control_hz() / 1e6,
                      control.ppm(), control.guesses());
    else
        std::snprintf(text, sizeof text, "IQ %.4f MHz %+.1f ppm", control.control_hz() / 1e6, control.ppm());
    return text;
}

bool IqCapture::prepare()
{
    if (!open()) return false;
    prime_lines(0);
    started_ = std::chrono::steady_clock::now();
    return true;
}

void IqCapture::run(std::stop_token stop)
{
    feed_.stop = &stop;
    for (;;) {
        // Read straight into the kept band, never across its end.
        const std::size_t at = samples_ % history_.size();
        std::complex<float>* block = history_.data() + at;
        const long n = input_->read(block, std::min(block_samples, history_.size() - at), stop);
        if (n < 0 && stop.stop_requested()) return;
        if (n <= 0) {
            // Everything read is decoded before the end is said.
            control_.finish(feed_);
            if (const std::uint64_t t = input_->tamed())
                warn(std::to_string(t) + " IQ samples in all were not finite or beyond +-1000000 and were read as silence "
                     "or clipped.");
            for (BandTapBody* t : taps_) t->band_end(n < 0 ? input_->error() : std::string());
            finish(n < 0 ? input_->error() : std::string());
            return;
        }
        const auto m = static_cast<std::size_t>(n);
        control_.process(block, m, feed_);
        for (BandTapBody* t : taps_) t->band_block(block, m, stop);
        for (BandListener* l : listeners_) l->band(block, m, samples_);
        samples_ += m;
        if (feed_.stopped || stop.stop_requested()) return;
        if (!input_->live() && speed_ > 0)
            sleep_until(started_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(static_cast<double>(samples_) / settings_.rate_hz / speed_)),
                        stop);
    }
}

void IqCapture::EdgeFeed::crossing(std::uint64_t time_ticks, int level)
{
    if (stopped) return;
    if (!source.input_->live() && !source.ring_.wait_for_reader(file_lead_records, *stop)) {
        stopped = true;
        return;
    }
    source.deliver_edge(time_ticks, level ? level_one_status : 0);
}

} // namespace iq

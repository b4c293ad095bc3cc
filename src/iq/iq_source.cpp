#include "iq/iq_source.hpp"

#include <cstdio>
#include <thread>

namespace iq {

IqSource::IqSource(capture::RingBuffer& ring, std::unique_ptr<IqInput> input, const ControlSettings& settings,
                   double speed, platform::PortSpace& ports, platform::VectorTable& vectors)
    : HardwareSource(ports, vectors),
      ring_(ring),
      input_(std::move(input)),
      settings_(settings),
      speed_(speed),
      control_(settings),
      block_(block_samples)
{
}

IqSource::~IqSource() { stop(); }

bool IqSource::open()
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

std::string IqSource::describe() const
{
    char text[96];
    if (!control_.locked())
        std::snprintf(text, sizeof text, "IQ %s, finding the control channel", input_->describe().c_str());
    else if (!control_.found())
        std::snprintf(text, sizeof text, "IQ %.4f MHz not found", control_.control_hz() / 1e6);
    else
        std::snprintf(text, sizeof text, "IQ %.4f MHz %+.1f ppm", control_.control_hz() / 1e6, control_.ppm());
    return text;
}

bool IqSource::prepare()
{
    if (!open()) return false;
    prime_lines(0);
    read_seen_ = ring_.read_index();
    started_ = std::chrono::steady_clock::now();
    return true;
}

void IqSource::run(const std::atomic<bool>& stop)
{
    feed_.stop = &stop;
    for (;;) {
        const long n = input_->read(block_.data(), block_.size(), stop);
        if (n <= 0) {
            if (n < 0 && !stop.load() && !input_->error().empty()) {
                control_.finish(feed_);
                for (BandListener* l : listeners_) l->band_ended();
                fail(input_->error());
                set_finished();
                return;
            }
            break;
        }
        const auto m = static_cast<std::size_t>(n);
        control_.process(block_.data(), m, feed_);
        for (BandListener* l : listeners_) l->band(block_.data(), m, samples_);
        samples_ += m;
        if (feed_.stopped || stop.load(std::memory_order_acquire)) return;
        if (!input_->live() && speed_ > 0) pace(stop);
    }
    if (stop.load()) return;
    control_.finish(feed_);
    for (BandListener* l : listeners_) l->band_ended();
    set_finished();
}

void IqSource::pace(const std::atomic<bool>& stop) const
{
    using clock = std::chrono::steady_clock;
    const auto due = started_ + std::chrono::duration_cast<clock::duration>(
                                    std::chrono::duration<double>(static_cast<double>(samples_) / settings_.rate_hz / speed_));
    while (!stop.load(std::memory_order_relaxed) && clock::now() + std::chrono::milliseconds(1) < due)
        std::this_thread::sleep_for(std::min<clock::duration>(due - clock::now(), std::chrono::milliseconds(50)));
}

void IqSource::EdgeFeed::crossing(std::uint64_t time_ticks, int level)
{
    if (stopped) return;
    if (!source.input_->live() && !source.ring_.wait_for_room(source.read_seen_, file_lead_records, *stop)) {
        stopped = true;
        return;
    }
    source.deliver_edge(time_ticks, level ? level_one_status : 0);
}

} // namespace iq

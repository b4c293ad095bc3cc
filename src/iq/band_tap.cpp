#include "iq/band_tap.hpp"

#include "iq/iq_source.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace iq {

BandTapBody::BandTapBody(IqCapture& band, capture::RingBuffer& ring, const ControlSettings& settings,
                         platform::PortSpace& ports, platform::VectorTable& vectors)
    : HardwareSource(ports, vectors), band_(band), ring_(ring), control_(settings)
{
    band_.add_tap(this);
}

std::string BandTapBody::describe() const { return IqCapture::describe_control(band_.input_text(), control_); }

bool BandTapBody::prepare()
{
    prime_lines(0);
    read_seen_ = ring_.read_index();
    return true;
}

void BandTapBody::run(std::stop_token stop)
{
    // Nothing to read: the band's thread does the work until the driver stops the tap.
    while (!stop.stop_requested()) sleep_until(std::chrono::steady_clock::now() + std::chrono::hours(1), stop);
}

void BandTapBody::band_block(const std::complex<float>* in, std::size_t n, const std::stop_token& stop)
{
    if (feed_.stopped) return;
    feed_.stop = &stop;
    control_.process(in, n, feed_);
}

void BandTapBody::band_end(const std::string& error)
{
    if (!feed_.stopped) control_.finish(feed_);
    finish(error);
}

void BandTapBody::EdgeFeed::crossing(std::uint64_t time_ticks, int level)
{
    if (stopped) return;
    if (!tap.band_.live() && !wait_for_lead(tap.ring_, tap.read_seen_, IqCapture::file_lead_records, *stop)) {
        stopped = true;
        return;
    }
    tap.deliver_edge(time_ticks, level ? IqCapture::level_one_status : 0);
}

bool wait_for_lead(const capture::RingBuffer& ring, std::uint16_t& read_seen, unsigned lead, const std::stop_token& stop)
{
    // The reader only moves on: the index seen last shows at most the lead there is.
    const auto unread = [&] {
        return (ring.cpstn() + capture::RingBuffer::entries - read_seen) % capture::RingBuffer::entries;
    };
    while (unread() >= lead) {
        read_seen = ring.read_index();
        // Pairs with the reader's release of its index: the entry it freed
        // has been read before `comint` writes it again.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (unread() < lead) break;
        if (stop.stop_requested()) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace iq

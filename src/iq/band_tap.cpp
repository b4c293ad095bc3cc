/*
 * Runs a control receiver on sample blocks that another source's thread hands over, and delivers
 * the edges it finds as this source's own. The constructor registers the tap with the band;
 * band_block() then drives control_, which calls back into crossing() through feed_, and
 * band_end() flushes the receiver before it finishes the source.
 */
#include "iq/band_tap.hpp"

#include "iq/iq_source.hpp"

#include <chrono>
#include <cstdio>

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
    // A live band never waits for the reader. For a file, a wait that returns false stops the feed
    // for good: later blocks and the closing flush are skipped.
    if (!tap.band_.live() && !tap.ring_.wait_for_reader(IqCapture::file_lead_records, *stop)) {
        stopped = true;
        return;
    }
    tap.deliver_edge(time_ticks, level ? IqCapture::level_one_status : 0);
}

} // namespace iq

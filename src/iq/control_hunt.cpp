/*
 * Measures silence as the gap between the last decoded message, in ticks, and the band samples
 * taken in. Once due() holds, the caller runs start(), collect() until collected(), then
 * searched(), which either publishes a move or leaves the silence running.
 */
#include "iq/control_hunt.hpp"

#include "capture/ring_buffer.hpp"

#include <algorithm>
#include <cmath>

namespace iq {

ControlHunt::ControlHunt(double rate_hz, double hunt_after_s, double dwell_s)
    : rate_hz_(rate_hz),
      after_samples_(static_cast<std::uint64_t>(std::llround(hunt_after_s * rate_hz))),
      dwell_samples_(static_cast<std::uint64_t>(std::llround(dwell_s * rate_hz)))
{
}

void ControlHunt::Tee::crossing(std::uint64_t t, int level)
{
    // As comint forms records: the ticks since the last edge, saturated.
    const auto d = static_cast<std::uint16_t>(std::min<std::uint64_t>(t - last, level ? 0x7FFF : 0x3FFF));
    last = t;
    // A message completed inside proc_edge sets heard through Watch::show(), so clearing it first
    // ties the message to this edge's tick.
    hunt.watch_.heard = false;
    hunt.chain_.clock.proc_edge(capture::make_record(d, level != 0));
    if (hunt.watch_.heard) {
        hunt.last_message_ticks_ = t;
        hunt.hunting_ = false;
    }
    next->crossing(t, level);
}

bool ControlHunt::due(std::uint64_t samples) const
{
    if (collecting_) return false;
    // Ticks to band samples: at 2.4 MHz, 1193182 ticks are 2400000 samples.
    const auto last = static_cast<std::uint64_t>(static_cast<double>(last_message_ticks_) / ticks_per_second * rate_hz_);
    return samples > last + after_samples_;
}

void ControlHunt::start(std::uint64_t first)
{
    // Repeated searches within one silence count as one loss, as hunting_ stays set until a
    // message is heard.
    if (!hunting_) losses_.fetch_add(1, std::memory_order_relaxed);
    hunting_ = true;
    collecting_ = true;
    band_first_ = first;
    band_.clear();
    band_.reserve(dwell_samples_);
}

std::size_t ControlHunt::collect(const std::complex<float>* in, std::size_t n)
{
    const std::size_t take = std::min<std::size_t>(n, dwell_samples_ - band_.size());
    band_.insert(band_.end(), in, in + take);
    return take;
}

void ControlHunt::searched(double from_hz, double to_hz)
{
    collecting_ = false;
    // last_message_ticks_ stays as it was, so due() holds again unless a message has been heard
    // since.
    if (to_hz == 0) return;
    from_hz_.store(from_hz, std::memory_order_relaxed);
    to_hz_.store(to_hz, std::memory_order_relaxed);
    lost_ticks_.store(last_message_ticks_, std::memory_order_relaxed);
    moved_ticks_.store(static_cast<std::uint64_t>(static_cast<double>(band_first_) / rate_hz_ * ticks_per_second),
                       std::memory_order_relaxed);
    // The new channel's messages must not be taken for the old one's silence ending.
    last_message_ticks_ = moved_ticks_.load(std::memory_order_relaxed);
    // Last, with release: a reader that sees the new count through moves() also sees the details
    // stored above.
    moves_.fetch_add(1, std::memory_order_release);
}

} // namespace iq

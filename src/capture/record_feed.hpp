// What the main loop takes edge records from: the ring a source's thread
// fills, or a pulled source (edge_source.hpp) read here, in the reader's
// own thread, a block at a time. Reader's thread only.
#pragma once

#include "capture/edge_source.hpp"
#include "capture/ring_buffer.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <span>

namespace capture {

class RecordFeed {
public:
    explicit RecordFeed(RingBuffer& ring) : ring_(ring) {}
    RecordFeed(const RecordFeed&) = delete;
    RecordFeed& operator=(const RecordFeed&) = delete;

    // The source whose records come next; a pulled one is read from here.
    void attach(EdgeSource* source) { pulled_ = source && source->pulled() ? source : nullptr; }

    // Reads on in a pulled source when what was read is used up.
    bool has_unread() { return next_ != end_ || (pulled_ ? read_more() : ring_.has_unread()); }
    // Up to `max` records, in order; valid until the next call.
    std::span<const std::uint16_t> take(std::size_t max);
    // Drops the records come in and not taken: what the ring holds, or what
    // is read ahead of a pulled source, no more than the ring would hold.
    void discard();
    // Records come in since start.
    std::uint64_t written() const { return ring_.written() + pulled_in_; }
    std::uint64_t lost() const { return ring_.lost(); }
    // As the ring's waits. A pulled source is read on instead: waiting for
    // more never sleeps, and waiting for records sleeps only once it ended.
    bool wait_for_records(std::chrono::microseconds timeout);
    bool wait_for_more(std::uint64_t than, std::chrono::microseconds timeout);

private:
    bool read_more();   // a pulled source's next records, after those unread

    RingBuffer& ring_;
    EdgeSource* pulled_ = nullptr;
    // A pulled source's block, or the batch last taken from the ring.
    std::array<std::uint16_t, 32768> block_{};
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    std::uint64_t pulled_in_ = 0;
};

} // namespace capture

/*
 * Hands out records as spans into one block, filled from the ring or by pulling the source in the
 * caller's thread. A refill may overwrite spans given out before.
 */
#include "capture/record_feed.hpp"

#include <algorithm>

namespace capture {

bool RecordFeed::read_more()
{
    if (next_ == end_) next_ = end_ = 0;
    // Unread records stay in front; once they reach the block's end, the room is 0 and nothing is
    // read.
    const std::size_t n = pulled_->pull(block_.data() + end_, block_.size() - end_);
    end_ += n;
    pulled_in_ += n;
    return n != 0;
}

std::span<const std::uint16_t> RecordFeed::take(std::size_t max)
{
    if (next_ == end_) {
        if (pulled_) {
            if (!read_more()) return {};
        } else {
            next_ = 0;
            // Asks for no more than max, so a ring batch is handed out whole.
            end_ = ring_.take(block_.data(), std::min(max, block_.size()));
        }
    }
    const std::size_t n = std::min(max, end_ - next_);
    const std::span<const std::uint16_t> taken(block_.data() + next_, n);
    next_ += n;
    return taken;
}

void RecordFeed::discard()
{
    if (!pulled_) {
        ring_.discard();
        next_ = end_;
        return;
    }
    // With 20000 records read ahead, 15000 go and 5000 stay.
    next_ = std::min(end_, next_ + RingBuffer::buflen);
}

bool RecordFeed::wait_for_records(std::chrono::microseconds timeout)
{
    if (has_unread()) return true;
    return ring_.wait_for_records(timeout);
}

bool RecordFeed::wait_for_more(std::uint64_t than, std::chrono::microseconds timeout)
{
    if (!pulled_) return ring_.wait_for_more(than, timeout);
    if (written() <= than) read_more();
    return written() > than;
}

} // namespace capture

#include "capture/ring_buffer.hpp"

#include <chrono>
#include <thread>

namespace capture {

void RingBuffer::write(std::uint16_t record)
{
    std::uint16_t c = cpstn_.load(std::memory_order_relaxed);
    fdata_[c].store(record, std::memory_order_relaxed);
    // The count goes first so that a reader who sees the new index also
    // sees a count that includes it.
    written_.store(written_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    ++c;
    if (c > buflen)
        c = 0;
    cpstn_.store(c, std::memory_order_release);
}

bool RingBuffer::write_wait(std::uint16_t record, const std::atomic<bool>& stop)
{
    for (;;) {
        if (stop.load(std::memory_order_relaxed))
            return false;
        const std::uint16_t c = cpstn_.load(std::memory_order_relaxed);
        const std::uint16_t r = i_.load(std::memory_order_acquire);
        const unsigned unread = (c + entries - r) % entries;
        if (unread < buflen)
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    write(record);
    return true;
}

// Of w records ahead, the reader sees only w mod 15001; the rest are gone.
std::uint64_t RingBuffer::overrun(std::uint64_t w) const
{
    return w > buflen ? w - w % entries : 0;
}

std::uint64_t RingBuffer::lost() const
{
    const std::uint64_t w = written();
    return lost_ + (w > seen_ ? overrun(w - seen_) : 0);
}

void RingBuffer::count_lost()
{
    const std::uint64_t w = written();
    if (w > seen_) {
        const std::uint64_t gone = overrun(w - seen_);
        lost_ += gone;
        seen_ += gone;
    }
}

std::uint16_t RingBuffer::take()
{
    count_lost();
    std::uint16_t i = i_.load(std::memory_order_relaxed);
    const std::uint16_t record = fdata_[i].load(std::memory_order_relaxed);
    ++i;
    if (i > buflen)
        i = 0;
    // Release: the writer may reuse the entry only after it has been read.
    i_.store(i, std::memory_order_release);
    ++seen_;
    return record;
}

void RingBuffer::discard()
{
    count_lost();
    const std::uint16_t c = cpstn();
    const std::uint64_t w = written();
    // w may already count a few writes past c; step back to the one c shows.
    seen_ = w - (w % entries + entries - c) % entries;
    i_.store(c, std::memory_order_release);
}

bool RingBuffer::wait_for_room(std::uint16_t& read_seen, unsigned max_unread, const std::atomic<bool>& stop) const
{
    const auto room = [&] { return (cpstn() + entries - read_seen) % entries < max_unread; };
    if (room())
        return true;
    while (!stop.load(std::memory_order_relaxed)) {
        read_seen = read_index();
        // Pairs with the reader's release of its index: the entry it freed
        // has been read before the writer lets `comint` write it again.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (room())
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

} // namespace capture

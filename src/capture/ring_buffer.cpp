#include "capture/ring_buffer.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace capture {

namespace {

// The reader wakes a writer that waits for room only once fewer than this
// many records are unread, so that a full ring does not cost a wake-up per record.
constexpr unsigned wake_writer_below = RingBuffer::buflen / 2;
// Likewise a sleeping reader is woken for a batch, not for every record; its
// own timeout bounds how long a record waits at a slow live rate.
constexpr unsigned wake_reader_at = 1024;
// A writer that found the ring full writes again once this much is free.
constexpr unsigned room_batch = 1024;

std::uint32_t* word(std::atomic<std::uint32_t>& a) { return reinterpret_cast<std::uint32_t*>(&a); }

void futex_wait(std::atomic<std::uint32_t>& a, std::uint32_t expected, const timespec* timeout)
{
    ::syscall(SYS_futex, word(a), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

void sleep_on(std::atomic<std::uint32_t>& bell, std::uint32_t rung, std::chrono::microseconds timeout)
{
    const auto us = timeout.count();
    const timespec ts{static_cast<std::time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    futex_wait(bell, rung, &ts);
}

void ring(std::atomic<std::uint32_t>& bell)
{
    bell.fetch_add(1, std::memory_order_release);
    ::syscall(SYS_futex, word(bell), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// The sleeping side's flag is taken down by the one that rings, so a burst
// of records rings once.
void ring_if(std::atomic<std::uint32_t>& waits, std::atomic<std::uint32_t>& bell)
{
    if (waits.exchange(0, std::memory_order_acq_rel))
        ring(bell);
}

unsigned unread(std::uint32_t c, std::uint32_t r) { return (c + RingBuffer::entries - r) % RingBuffer::entries; }

} // namespace

void RingBuffer::write(std::uint16_t record)
{
    fdata_[next_].store(record, std::memory_order_relaxed);
    ++next_;
    if (next_ > buflen)
        next_ = 0;
    ++count_;
    if (!held_)
        publish();
}

void RingBuffer::publish()
{
    if (count_ == shown_)
        return;
    shown_ = count_;
    // The count goes first so that a reader who sees the new index also
    // sees a count that includes it.
    written_.store(count_, std::memory_order_release);
    cpstn_.store(next_, std::memory_order_release);
    // No fence per record: a flag raised just as this looked is seen at the
    // next record, or the reader's own timeout ends its sleep.
    if (reader_waits_.load(std::memory_order_relaxed) &&
        unread(next_, i_.load(std::memory_order_relaxed)) >= wake_reader_at)
        ring_if(reader_waits_, reader_bell_);
}

void RingBuffer::hold(bool on)
{
    held_ = on;
    if (!on)
        publish();
}

bool RingBuffer::room()
{
    // The reader only moves on, so the index seen last shows at most the
    // room there is; the reader's line is looked at only when that is used
    // up, and then taken only for a batch: a full ring would otherwise pass
    // the line back and forth for every record the reader frees.
    if (unread(next_, reader_seen_) < buflen)
        return true;
    reader_seen_ = i_.load(std::memory_order_seq_cst);
    return unread(next_, reader_seen_) < buflen - room_batch;
}

bool RingBuffer::wait_for_room(const std::stop_token& stop)
{
    while (!stop.stop_requested()) {
        if (room())
            return true;
        // What is held back goes out first, or the reader would never make room.
        publish();
        const std::uint32_t bell = writer_bell_.load(std::memory_order_acquire);
        writer_waits_.store(1, std::memory_order_seq_cst);
        if (!room() && !stop.stop_requested())
            futex_wait(writer_bell_, bell, nullptr);
        writer_waits_.store(0, std::memory_order_relaxed);
    }
    return false;
}

bool RingBuffer::wait_for_reader(unsigned most, const std::stop_token& stop)
{
    // What is held back goes out first, or the reader would never take it.
    publish();
    // Acquire pairs with the reader's release of its index: an entry it
    // freed has been read before it is written again.
    const auto behind = [&](std::memory_order order) { return unread(next_, i_.load(order)) >= most; };
    while (behind(std::memory_order_acquire)) {
        if (stop.stop_requested()) return false;
        const std::uint32_t bell = writer_bell_.load(std::memory_order_acquire);
        writer_waits_.store(1, std::memory_order_seq_cst);
        // The timeout bounds how late a stop is seen: no stopper rings this bell.
        if (behind(std::memory_order_seq_cst) && !stop.stop_requested())
            sleep_on(writer_bell_, bell, std::chrono::milliseconds(20));
        writer_waits_.store(0, std::memory_order_relaxed);
    }
    return true;
}

void RingBuffer::wake_writer()
{
    ring(writer_bell_);
}

void RingBuffer::wake_reader()
{
    publish();
    // Either the reader sees this flag before it sleeps, or this side sees
    // that it sleeps; a system call only when it does.
    wanted_.store(1, std::memory_order_seq_cst);
    if (reader_waits_.load(std::memory_order_seq_cst))
        ring_if(reader_waits_, reader_bell_);
}

bool RingBuffer::write_wait(std::uint16_t record, const std::stop_token& stop)
{
    if (!wait_for_room(stop))
        return false;
    write(record);
    return true;
}

bool RingBuffer::wait_for_records(std::chrono::microseconds timeout)
{
    const std::uint32_t i = i_.load(std::memory_order_relaxed);
    if (cpstn_.load(std::memory_order_acquire) != i)
        return true;
    // Every take looks at the writer's flag without a fence and may miss it
    // as it goes up; before this side stops taking, it looks once for sure.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    ring_if(writer_waits_, writer_bell_);
    const std::uint32_t bell = reader_bell_.load(std::memory_order_acquire);
    reader_waits_.store(1, std::memory_order_seq_cst);
    // Asleep until the writer rings for a batch or for what there is, or the timeout.
    if (unread(cpstn_.load(std::memory_order_seq_cst), i) < wake_reader_at &&
        !wanted_.exchange(0, std::memory_order_seq_cst))
        sleep_on(reader_bell_, bell, timeout);
    reader_waits_.store(0, std::memory_order_relaxed);
    return has_unread();
}

bool RingBuffer::wait_for_more(std::uint64_t than, std::chrono::microseconds timeout)
{
    if (written() > than)
        return true;
    const std::uint32_t bell = reader_bell_.load(std::memory_order_acquire);
    reader_waits_.store(1, std::memory_order_seq_cst);
    if (written_.load(std::memory_order_seq_cst) <= than && !wanted_.exchange(0, std::memory_order_seq_cst))
        sleep_on(reader_bell_, bell, timeout);
    reader_waits_.store(0, std::memory_order_relaxed);
    return written() > than;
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

void RingBuffer::reader_moved()
{
    if (writer_waits_.load(std::memory_order_relaxed) &&
        unread(cpstn_.load(std::memory_order_relaxed), i_.load(std::memory_order_relaxed)) < wake_writer_below)
        ring_if(writer_waits_, writer_bell_);
}

std::uint16_t RingBuffer::take()
{
    count_lost();
    std::uint32_t i = i_.load(std::memory_order_relaxed);
    const std::uint16_t record = fdata_[i].load(std::memory_order_relaxed);
    ++i;
    if (i > buflen)
        i = 0;
    // Release: the writer may reuse the entry only after it has been read.
    i_.store(i, std::memory_order_release);
    ++seen_;
    reader_moved();
    return record;
}

std::size_t RingBuffer::take(std::uint16_t* out, std::size_t max)
{
    count_lost();
    std::uint32_t i = i_.load(std::memory_order_relaxed);
    const std::size_t n = std::min<std::size_t>(max, unread(cpstn_.load(std::memory_order_acquire), i));
    for (std::size_t k = 0; k < n; ++k) {
        out[k] = fdata_[i].load(std::memory_order_relaxed);
        ++i;
        if (i > buflen)
            i = 0;
    }
    if (n == 0)
        return 0;
    i_.store(i, std::memory_order_release);
    seen_ += n;
    reader_moved();
    return n;
}

void RingBuffer::discard()
{
    count_lost();
    const std::uint16_t c = cpstn();
    const std::uint64_t w = written();
    // w may already count a few writes past c; step back to the one c shows.
    seen_ = w - (w % entries + entries - c) % entries;
    i_.store(c, std::memory_order_seq_cst);
    reader_moved();
}

} // namespace capture

#include "capture/ring_buffer.hpp"

#include <cerrno>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace capture {

namespace {

// The reader wakes a writer that waits for room only once this many entries
// are free, so that a full ring does not cost a wake-up per record.
constexpr unsigned wake_writer_below = RingBuffer::buflen - 1024;
// Likewise a sleeping reader is woken for a batch, not for every record; its
// own timeout bounds how long a record waits at a slow live rate.
constexpr unsigned wake_reader_at = 1024;

std::uint32_t* word(std::atomic<std::uint32_t>& a) { return reinterpret_cast<std::uint32_t*>(&a); }

void futex_wait(std::atomic<std::uint32_t>& a, std::uint32_t expected, const timespec* timeout)
{
    ::syscall(SYS_futex, word(a), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

void futex_wake(std::atomic<std::uint32_t>& a)
{
    ::syscall(SYS_futex, word(a), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

unsigned unread(std::uint32_t c, std::uint32_t r) { return (c + RingBuffer::entries - r) % RingBuffer::entries; }

} // namespace

void RingBuffer::write(std::uint16_t record)
{
    std::uint32_t c = cpstn_.load(std::memory_order_relaxed);
    fdata_[c].store(record, std::memory_order_relaxed);
    // The count goes first so that a reader who sees the new index also
    // sees a count that includes it.
    written_.store(written_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    ++c;
    if (c > buflen)
        c = 0;
    // Sequentially consistent with the reader's flag: either the reader sees
    // this index before it sleeps, or this thread sees that it sleeps.
    cpstn_.store(c, std::memory_order_seq_cst);
    if (reader_waits_.load(std::memory_order_seq_cst) &&
        unread(c, i_.load(std::memory_order_relaxed)) >= wake_reader_at)
        futex_wake(cpstn_);
}

bool RingBuffer::room() const
{
    return unread(cpstn_.load(std::memory_order_relaxed), i_.load(std::memory_order_seq_cst)) < buflen;
}

bool RingBuffer::wait_for_room(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        if (room())
            return true;
        writer_waits_.store(1, std::memory_order_seq_cst);
        const std::uint32_t r = i_.load(std::memory_order_seq_cst);
        if (unread(cpstn_.load(std::memory_order_relaxed), r) >= buflen && !stop.stop_requested())
            futex_wait(i_, r, nullptr);
        writer_waits_.store(0, std::memory_order_relaxed);
    }
    return false;
}

void RingBuffer::wake_writer()
{
    futex_wake(i_);
}

bool RingBuffer::write_wait(std::uint16_t record, std::stop_token stop)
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
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    reader_waits_.store(1, std::memory_order_seq_cst);
    // Asleep until a batch is in or the timeout; each wake-up re-reads the index.
    for (;;) {
        const std::uint32_t c = cpstn_.load(std::memory_order_seq_cst);
        if (unread(c, i) >= wake_reader_at)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        const timespec ts{static_cast<std::time_t>(left.count() / 1000000), static_cast<long>(left.count() % 1000000) * 1000};
        futex_wait(cpstn_, c, &ts);
    }
    reader_waits_.store(0, std::memory_order_relaxed);
    return has_unread();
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
    if (writer_waits_.load(std::memory_order_seq_cst) &&
        unread(cpstn_.load(std::memory_order_relaxed), i_.load(std::memory_order_relaxed)) < wake_writer_below)
        futex_wake(i_);
}

std::uint16_t RingBuffer::take()
{
    count_lost();
    std::uint32_t i = i_.load(std::memory_order_relaxed);
    const std::uint16_t record = fdata_[i].load(std::memory_order_relaxed);
    ++i;
    if (i > buflen)
        i = 0;
    // The writer may reuse the entry only after it has been read; and it
    // sees this index or this thread sees that it sleeps.
    i_.store(i, std::memory_order_seq_cst);
    ++seen_;
    reader_moved();
    return record;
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

// The edge records between the capture thread (the interrupt handler's
// stand-in) and the main loop: one writer, one reader, no lock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stop_token>

namespace capture {

// Edge record: bit 15 is the line level after the edge, the low bits the
// ticks since the previous edge. A level-0 record keeps only 14 bits of the
// ticks, as the handler has always formed it; recorded files rely on that.
constexpr std::uint16_t make_record(std::uint16_t ticks, bool level)
{
    return level ? static_cast<std::uint16_t>(ticks | 0x8000)
                 : static_cast<std::uint16_t>(ticks & 0x3FFF);
}
constexpr int record_level(std::uint16_t r) { return r >> 15; }
constexpr std::uint16_t record_duration(std::uint16_t r) { return r & 0x7FFF; }

class RingBuffer {
public:
    static constexpr std::uint16_t buflen = 15000;      // highest index, not the size
    static constexpr std::size_t entries = buflen + 1;  // 15001

    RingBuffer() = default;
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    // Writer thread only. Never waits: a reader more than 15000 records
    // behind loses the older ones, exactly as the index rules say.
    void write(std::uint16_t record);
    // Writer thread only, for file sources: waits while 15000 records are
    // unread. False, with the record not written, once `stop` is requested.
    bool write_wait(std::uint16_t record, const std::stop_token& stop);
    // Writer thread only: blocks (no spinning) while 15000 records are unread.
    // False once `stop` is requested; a stopper calls wake_writer() after asking.
    bool wait_for_room(const std::stop_token& stop);
    void wake_writer();
    // Writer thread, for a file source that keeps only a short lead: blocks
    // (no spinning) while `most` or more records are unread, woken when the
    // reader takes some or runs dry. False once `stop` is requested.
    bool wait_for_reader(unsigned most, const std::stop_token& stop);
    // Writer thread: while held, writes fill their entries without showing
    // them to the reader; hold(false) shows them. A writer with
    // a block of input holds the ring for the block, so that the two sides'
    // lines change hands once a block and not once an edge. Waiting for room
    // shows what is held first.
    void hold(bool on);
    // Writer thread: shows what is held and brings the reader now, without
    // waiting for a batch: the input ended, or a live block is in.
    void wake_reader();
    std::uint16_t cpstn() const { return static_cast<std::uint16_t>(cpstn_.load(std::memory_order_acquire)); }
    // Records written since start, from any thread.
    std::uint64_t written() const { return written_.load(std::memory_order_acquire); }

    // Reader thread only.
    bool has_unread() const { return read_index() != cpstn(); }
    // Blocks until a batch of records is unread or `timeout` has passed;
    // has_unread() then. A wake-up per record would cost the writer a system
    // call each time.
    bool wait_for_records(std::chrono::microseconds timeout);
    // Blocks until more than `than` records have been written in all, or
    // `timeout` has passed; woken as wait_for_records is. True when they have.
    bool wait_for_more(std::uint64_t than, std::chrono::microseconds timeout);
    std::uint16_t take();   // call only when has_unread()
    // Up to `max` unread records into `out`, in order; how many were taken.
    std::size_t take(std::uint16_t* out, std::size_t max);
    void discard();         // drops every unread record
    std::uint16_t read_index() const { return static_cast<std::uint16_t>(i_.load(std::memory_order_relaxed)); }
    // Records overwritten before the reader got to them, or hidden by a
    // writer that ran a whole multiple of 15001 ahead.
    std::uint64_t lost() const;

private:
    // Shows what a held writer has filled.
    void publish();
    std::uint64_t overrun(std::uint64_t w) const;
    void count_lost();
    bool room();   // writer thread
    void reader_moved();

    std::array<std::atomic<std::uint16_t>, entries> fdata_{};
    // The writer's indices and the reader's on lines of their own, so that
    // each side's stores do not take the other's line away at every record.
    alignas(64) std::atomic<std::uint32_t> cpstn_{0};   // next entry the writer fills
    std::atomic<std::uint64_t> written_{0};
    // Writer's own, on a line of their own so that its stores per record do
    // not take the published indices away from the reader: the next entry
    // and the count, ahead of cpstn_ and written_ while held; the count last
    // shown; its copy of i_, refreshed when it shows no room.
    alignas(64) std::uint32_t next_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t shown_ = 0;
    std::uint32_t reader_seen_ = 0;
    bool held_ = false;
    alignas(64) std::atomic<std::uint32_t> i_{0};       // next entry the reader takes
    // A side that sleeps raises its flag and waits in a futex on its bell;
    // the other side rings the bell once, when there is enough to do. A
    // futex on the indices themselves would return at every record.
    alignas(64) std::atomic<std::uint32_t> reader_waits_{0};
    std::atomic<std::uint32_t> reader_bell_{0};
    std::atomic<std::uint32_t> wanted_{0};   // wake_reader(): come for what there is
    std::atomic<std::uint32_t> writer_waits_{0};
    std::atomic<std::uint32_t> writer_bell_{0};
    // Reader's side: writes accounted for by i (taken, discarded or lost),
    // so that i == seen_ mod 15001 always holds.
    std::uint64_t seen_ = 0;
    std::uint64_t lost_ = 0;
};

static_assert(sizeof(std::atomic<std::uint16_t>) == 2 && std::atomic<std::uint16_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<std::uint32_t>) == 4 && std::atomic<std::uint32_t>::is_always_lock_free);

} // namespace capture

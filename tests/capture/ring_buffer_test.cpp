#include "capture/ring_buffer.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <sys/resource.h>
#include <memory>
#include <thread>
#include <vector>

using capture::RingBuffer;

namespace {

// One record a take, or `batch` at most a take as the main loop does.
std::vector<std::uint16_t> drain(RingBuffer& ring, std::size_t batch = 1)
{
    std::vector<std::uint16_t> out;
    if (batch == 1) {
        while (ring.has_unread())
            out.push_back(ring.take());
        return out;
    }
    std::vector<std::uint16_t> block(batch);
    while (const std::size_t n = ring.take(block.data(), batch))
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

} // namespace

TEST(RecordFormat, LevelAndDurationMasks)
{
    struct Case { std::uint16_t ticks; bool level; std::uint16_t record; int level_bit; std::uint16_t duration; };
    const Case cases[] = {
        {124, true, 0x807C, 1, 124},
        {373, false, 0x0175, 0, 373},
        {32768, true, 0x8000, 1, 0},      // level 1 keeps 15 bits
        {16384, false, 0x0000, 0, 0},     // level 0 keeps only 14
        {20000, true, 0xCE20, 1, 20000},
        {20000, false, 0x0E20, 0, 3616},
        {65535, false, 0x3FFF, 0, 16383},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "ticks " << c.ticks << " level " << c.level);
        const std::uint16_t r = capture::make_record(c.ticks, c.level);
        EXPECT_EQ(r, c.record);
        EXPECT_EQ(capture::record_level(r), c.level_bit);
        EXPECT_EQ(capture::record_duration(r), c.duration);
    }
}

TEST(RingBuffer, StartsEmptyAndWrapsBothIndicesAtBuflen)
{
    auto ring = std::make_unique<RingBuffer>();
    EXPECT_EQ(ring->cpstn(), 0);
    EXPECT_EQ(ring->read_index(), 0);
    EXPECT_FALSE(ring->has_unread());

    // Walk both indices through the top entry twice.
    for (std::uint32_t n = 0; n < 2 * RingBuffer::entries + 5; ++n) {
        ring->write(std::uint16_t(n));
        const std::uint16_t want = (n + 1) % RingBuffer::entries;
        ASSERT_EQ(ring->cpstn(), want) << "after write " << n;
        ASSERT_TRUE(ring->has_unread());
        ASSERT_EQ(ring->take(), std::uint16_t(n));
        ASSERT_EQ(ring->read_index(), want);
        ASSERT_FALSE(ring->has_unread());
    }
    EXPECT_EQ(ring->lost(), 0u);
}

TEST(RingBuffer, OverrunShowsOnlyTheNewestWrapRemainderAndCountsTheRest)
{
    struct Case { std::uint32_t ahead; std::uint32_t seen; };
    const Case cases[] = {
        {15000, 15000},   // full capacity, nothing lost
        {15001, 0},       // looks empty: all lost
        {15002, 1},
        {20000, 4999},
        {30002, 0},
        {30003, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ahead << " records ahead");
        // Also with the reader near the top, and in batches across it.
        struct Run { std::uint32_t offset; std::size_t batch; };
        for (const auto [offset, batch] : {Run{0, 1}, Run{14990, 1}, Run{14990, 64}}) {
            auto ring = std::make_unique<RingBuffer>();
            for (std::uint32_t k = 0; k < offset; ++k) {
                ring->write(0xFFFF);
                ring->take();
            }
            for (std::uint32_t k = 0; k < c.ahead; ++k)
                ring->write(std::uint16_t(k));
            const std::uint64_t lost = c.ahead - c.seen;
            EXPECT_EQ(ring->lost(), lost);
            const auto got = drain(*ring, batch);
            ASSERT_EQ(got.size(), c.seen);
            for (std::uint32_t k = 0; k < c.seen; ++k)
                ASSERT_EQ(got[k], std::uint16_t(c.ahead - c.seen + k)) << "entry " << k;
            EXPECT_EQ(ring->lost(), lost);
            EXPECT_EQ(ring->written(), offset + c.ahead);

            // Afterwards the ring runs normally and the count stands.
            ring->write(7);
            EXPECT_EQ(drain(*ring), std::vector<std::uint16_t>{7});
            EXPECT_EQ(ring->lost(), lost);
        }
    }
}

TEST(RingBuffer, DiscardDropsTheBacklogWithoutCountingItLost)
{
    auto ring = std::make_unique<RingBuffer>();
    for (int k = 0; k < 500; ++k)
        ring->write(std::uint16_t(k));
    ring->take();
    ring->discard();
    EXPECT_FALSE(ring->has_unread());
    EXPECT_EQ(ring->read_index(), ring->cpstn());
    ring->write(1000);
    ring->write(1001);
    EXPECT_EQ(drain(*ring), (std::vector<std::uint16_t>{1000, 1001}));
    EXPECT_EQ(ring->lost(), 0u);

    // An overrun before the discard is still counted, and only once.
    for (std::uint32_t k = 0; k < 15003; ++k)
        ring->write(std::uint16_t(k));
    ring->discard();
    EXPECT_EQ(ring->lost(), 15001u);
    ring->write(5);
    EXPECT_EQ(drain(*ring), std::vector<std::uint16_t>{5});
    EXPECT_EQ(ring->lost(), 15001u);
}

TEST(RingBuffer, WriteWaitHoldsAtCapacityAndHonoursStop)
{
    auto ring = std::make_unique<RingBuffer>();
    std::stop_source stop;
    for (std::uint32_t k = 0; k < RingBuffer::buflen; ++k)
        ASSERT_TRUE(ring->write_wait(std::uint16_t(k), stop.get_token()));

    // A full ring makes the writer wait until the reader frees entries.
    std::thread writer([&] { EXPECT_TRUE(ring->write_wait(0xBBBB, stop.get_token())); });
    std::vector<std::uint16_t> got;
    const bool all_taken = test_support::wait_until([&] {
        if (ring->has_unread() && got.size() < RingBuffer::buflen) got.push_back(ring->take());
        return got.size() == RingBuffer::buflen;
    }, std::chrono::seconds(10), std::chrono::milliseconds(0));
    EXPECT_TRUE(all_taken) << got.size() << " records taken";
    if (!all_taken) {
        stop.request_stop();
        ring->wake_writer();
    }
    writer.join();
    EXPECT_EQ(got.front(), 0);
    EXPECT_EQ(drain(*ring), std::vector<std::uint16_t>{0xBBBB});
    EXPECT_EQ(ring->lost(), 0u);

    // A writer asleep on a full ring ends at a stop.
    for (std::uint32_t k = 0; k < RingBuffer::buflen; ++k)
        ASSERT_TRUE(ring->write_wait(std::uint16_t(k), stop.get_token()));
    std::thread blocked([&] { EXPECT_FALSE(ring->write_wait(0xAAAA, stop.get_token())); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
    ring->wake_writer();
    blocked.join();
    EXPECT_EQ(ring->written(), 2u * RingBuffer::buflen + 1u);
}

// A file source keeps only a short lead: the writer sleeps while that many
// records are unread, goes on once the reader has taken some, and a stop
// ends the wait within its timeout, with no one to wake it.
TEST(RingBuffer, WaitForReaderHoldsTheLeadAndEndsAtAStop)
{
    auto ring = std::make_unique<RingBuffer>();
    std::stop_source stop;
    for (int k = 0; k < 100; ++k) ring->write(std::uint16_t(k));
    EXPECT_TRUE(ring->wait_for_reader(101, stop.get_token()));   // below the lead: no wait
    std::atomic<bool> through{false};
    std::thread writer([&] {
        EXPECT_TRUE(ring->wait_for_reader(100, stop.get_token()));
        through = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(through) << "the writer went on with the lead full";
    EXPECT_EQ(ring->take(), 0);
    writer.join();
    EXPECT_TRUE(through);

    ring->write(100);
    std::thread stopped([&] { EXPECT_FALSE(ring->wait_for_reader(100, stop.get_token())); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
    stopped.join();
}

// Voluntary context switches of the calling thread: a waiter that sleeps in
// a short-sleep loop makes hundreds in a tenth of a second, one that blocks
// until it is woken makes a handful.
static long switches()
{
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw;
}

TEST(RingBuffer, WaitersBlockInsteadOfPolling)
{
    auto ring = std::make_unique<RingBuffer>();
    for (std::uint32_t k = 0; k < RingBuffer::buflen; ++k) ring->write(1);
    std::stop_source stop;
    long writer_switches = 0;
    std::thread writer([&] {
        const long before = switches();
        EXPECT_TRUE(ring->write_wait(2, stop.get_token()));
        writer_switches = switches() - before;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const bool seen = test_support::wait_until([&] { return ring->has_unread() && ring->take() == 2; },
                                               std::chrono::seconds(10), std::chrono::milliseconds(0));
    EXPECT_TRUE(seen) << "the waiting writer's record never came";
    if (!seen) {
        stop.request_stop();
        ring->wake_writer();
    }
    writer.join();
    EXPECT_LE(writer_switches, 5);

    // The reader: woken by a write, or at its timeout with nothing.
    long reader_switches = switches();
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ring->write(3);
    });
    EXPECT_TRUE(ring->wait_for_records(std::chrono::seconds(5)));
    reader_switches = switches() - reader_switches;
    late.join();
    EXPECT_EQ(ring->take(), 3);
    EXPECT_LE(reader_switches, 5);
    EXPECT_FALSE(ring->wait_for_records(std::chrono::milliseconds(20)));
}

namespace {

// A writer thread against this one as reader: every record comes, in order.
// A held writer shows its records only at the end or when the ring is full.
void write_and_take(std::uint32_t count, bool held)
{
    auto ring = std::make_unique<RingBuffer>();
    std::stop_source stop;
    std::thread writer([&] {
        ring->hold(held);
        for (std::uint32_t k = 0; k < count; ++k)
            if (!ring->write_wait(std::uint16_t(k * 7), stop.get_token()))
                return;
        ring->hold(false);
        ring->wake_reader();
    });
    std::uint32_t taken = 0;
    bool in_order = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (taken < count && in_order && std::chrono::steady_clock::now() < until) {
        if (ring->has_unread())
            in_order = ring->take() == std::uint16_t(taken++ * 7);
        else
            ring->wait_for_records(std::chrono::milliseconds(100));
    }
    stop.request_stop();
    ring->wake_writer();
    writer.join();
    EXPECT_TRUE(in_order) << "record " << taken - 1 << " out of order";
    EXPECT_EQ(taken, count);
    EXPECT_EQ(ring->lost(), 0u);
    EXPECT_EQ(ring->written(), count);
}

} // namespace

TEST(RingBuffer, ThreadedWriterAndReaderKeepOrderWithoutLoss)
{
    write_and_take(200000, false);
}

TEST(RingBuffer, HeldWritesShowAtPublishAndAFullHeldRingStillDrains)
{
    auto ring = std::make_unique<RingBuffer>();
    ring->hold(true);
    for (std::uint16_t k = 0; k < 5; ++k) ring->write(k);
    EXPECT_FALSE(ring->has_unread());
    EXPECT_EQ(ring->written(), 0u);
    ring->hold(false);
    EXPECT_EQ(ring->written(), 5u);
    EXPECT_EQ(drain(*ring), (std::vector<std::uint16_t>{0, 1, 2, 3, 4}));

    // A writer that holds the ring for more than it can take must show what
    // it holds before it waits for room, or neither side would move.
    write_and_take(3 * RingBuffer::entries, true);
}

// A live block of a few records brings a sleeping reader at once: it does
// not wait for a batch or its timeout, which would hold up a tune.
TEST(RingBuffer, WakeReaderBringsASleepingReaderForAFewRecords)
{
    auto ring = std::make_unique<RingBuffer>();
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ring->hold(true);
        ring->write(7);
        ring->hold(false);
        ring->wake_reader();
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(ring->wait_for_records(std::chrono::seconds(30)));
    const auto waited = std::chrono::steady_clock::now() - t0;
    writer.join();
    EXPECT_EQ(ring->take(), 7);
    EXPECT_LT(waited, std::chrono::seconds(10));   // the wake ended the wait, not the timeout
}

/*
 * Plays scripted modem-line changes through a live capture thread and checks the edge records that
 * come out. A test pushes a change; the thread wakes from the fake wait, reads lines, counters and
 * clock, and raises an interrupt on the modelled ports, whose handler fills the ring. Since the
 * thread runs at its own pace, a test waits for edges() or error() to move before it reads
 * results. The last tests cover the error sentences of the real tty class and the unit
 * conversions.
 */
#include "capture/edge_capture.hpp"
#include "capture/serial_source.hpp"
#include "capture/slicer_interrupt.hpp"
#include "capture/tty_modem_lines.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <sys/ioctl.h>
#include <thread>
#include <vector>

namespace {

using capture::ModemCounts;
using capture::SerialSource;

// Kernel calls played from a script: each change is what one TIOCMIWAIT
// wake-up finds (the clock, the lines, the counters).
class FakeModemLines final : public capture::ModemLines {
public:
    struct Change {
        std::int64_t ns;
        int tiocm;
        ModemCounts counts;
        // An errno value that wait_change returns: 0 for a normal wake-up, EIO to play a port that
        // failed.
        int wait_error = 0;
    };

    std::string open_error;
    int ignored_interrupts = 0;   // wake-ups lost before the wait blocks
    std::int64_t start_ns = 5'000'000'000;
    ModemCounts start_counts;

    void push(const Change& c)
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(c);
        ready_.notify_all();
    }

    std::string priority_refused;   // what raise_priority says
    std::string open(const std::string&) override { return open_error; }
    std::string raise_priority() override { return priority_refused; }
    void close() override {}
    // Hands out one change per call, so changes pushed in a burst are not merged. An interrupt
    // goes ahead of the queue: changes still queued at a stop may stay unread, which is why the
    // tests wait for the edge count before shut_down.
    int wait_change() override
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return interrupted_ || !queue_.empty(); });
        if (interrupted_) {
            interrupted_ = false;
            return EINTR;
        }
        // now_ holds until the next change is taken, so lines, counters and clock read after one
        // wake-up belong to the same change.
        now_ = queue_.front();
        queue_.pop_front();
        return now_.wait_error;
    }
    void interrupt_wait() override
    {
        std::lock_guard lock(mutex_);
        // With ignored_interrupts at 1 the first call sets no flag: the waiter wakes, finds its
        // predicate false and blocks again. Only a second call gets EINTR out of it, so a stop
        // that interrupts just once would hang.
        if (++interrupts_ > ignored_interrupts)
            interrupted_ = true;
        ready_.notify_all();
    }
    int get_lines(int& tiocm) override
    {
        std::lock_guard lock(mutex_);
        tiocm = now_.tiocm;
        return 0;
    }
    int get_counts(ModemCounts& counts) override
    {
        std::lock_guard lock(mutex_);
        // ns 0 marks that no change has been taken yet; until then the thread reads start_counts
        // and start_ns. A scripted change therefore needs a nonzero ns.
        counts = now_.ns == 0 ? start_counts : now_.counts;
        return 0;
    }
    std::int64_t now_ns() override
    {
        std::lock_guard lock(mutex_);
        return now_.ns == 0 ? start_ns : now_.ns;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Change> queue_;
    Change now_{0, 0, {}};
    bool interrupted_ = false;
    int interrupts_ = 0;
};

using test_support::wait_until;

// Start-up on COM1 with the serial slicer: comint goes in, the UART is set
// up, then the driver starts the source.
struct SerialPc {
    // Declared ahead of source, which is built on lines, ports and vectors, so that they outlive
    // it.
    FakeModemLines lines;
    platform::PortSpace ports{0x3F8, 0xB8};
    platform::VectorTable vectors;
    capture::RingBuffer ring;
    capture::EdgeCapture cap{ports, ring, 0x3F8};
    SerialSource source{lines, "/dev/ttyS0", 1, ports, vectors};
    std::optional<capture::SlicerInterrupt> interrupt;

    void start_up()
    {
        interrupt.emplace(ports, vectors, cap, capture::slicer_port(1));
        installed_only = !source.running();
        source.start();
    }
    void shut_down()
    {
        // The handler comes out first, while the source's thread may still be running; only then
        // is the thread stopped.
        interrupt.reset();
        source.stop();
    }
    bool installed_only = false;   // installing comint did not start the thread
};

TEST(SerialSource, RecordsAreWhatComintMakesOfTheSameTimesAndLines)
{
    SerialPc pc;
    const std::int64_t t0 = pc.lines.start_ns;
    // The counters stand in the order CTS, DSR, one unused here, DCD. Each step moves one line and
    // raises that line's counter by one, so nothing counts as lost.
    const std::vector<FakeModemLines::Change> changes = {
        {t0 + 104'000, TIOCM_CTS, {1, 0, 0, 0}},
        {t0 + 208'500, TIOCM_CTS | TIOCM_CD, {1, 0, 0, 1}},   // DCD on: level 0 while CTS is on
        {t0 + 313'000, TIOCM_CD, {2, 0, 0, 1}},
        {t0 + 90'000'000, TIOCM_CD | TIOCM_DSR, {2, 1, 0, 1}},   // a gap past the 16-bit count
        {t0 + 90'000'000'000, TIOCM_DSR, {2, 1, 0, 2}},
    };
    pc.start_up();
    ASSERT_TRUE(pc.source.running());
    for (const auto& c : changes)
        pc.lines.push(c);
    ASSERT_TRUE(wait_until([&] { return pc.source.edges() == changes.size(); }));

    // The reference is a second set of ports and ring, fed the same changes by hand. Times count
    // from start_ns, so the first edge falls on tick 124: 104,000 ns at 1,193,182 ticks a second.
    platform::PortSpace ports;
    platform::VectorTable vectors;
    capture::RingBuffer ring;
    capture::EdgeCapture cap(ports, ring);
    capture::SlicerInterrupt interrupt(ports, vectors, cap, capture::slicer_port(1));
    for (const auto& c : changes)
        ports.modem_edge(SerialSource::ticks_of(c.ns - t0), SerialSource::modem_status_of(c.tiocm), vectors);

    // Has to match before the loop, which runs on the reference ring's unread records alone.
    ASSERT_EQ(pc.ring.written(), ring.written());
    while (ring.has_unread())
        EXPECT_EQ(pc.ring.take(), ring.take());
    EXPECT_EQ(pc.source.lost(), 0u);
    pc.shut_down();
}

TEST(SerialSource, ChangesTheKernelCountedButTheThreadMissedAreLost)
{
    SerialPc pc;
    const std::int64_t t0 = pc.lines.start_ns;
    // CTS starts just short of the 32-bit wrap and DSR at 7, so only differences from these values
    // may count. The steps are 1, 3 and 2 changes, six in all; two were seen as line changes,
    // which leaves 4 lost.
    pc.lines.start_counts = {0xFFFFFFFE, 7, 0, 0};
    pc.start_up();
    pc.lines.push({t0 + 100'000, TIOCM_CTS, {0xFFFFFFFF, 7, 0, 0}});
    pc.lines.push({t0 + 200'000, 0, {2, 7, 0, 0}});   // three changes across the wrap, one seen
    pc.lines.push({t0 + 300'000, 0, {4, 7, 0, 0}});   // two changes, lines as before: none seen
    // edges() counts the third wake-up too, although its lines are the same as before.
    ASSERT_TRUE(wait_until([&] { return pc.source.edges() == 3; }));
    EXPECT_EQ(pc.source.lost(), 4u);
    EXPECT_EQ(pc.ring.written(), 2u);   // the unchanged lines raised no interrupt
    pc.shut_down();
}

TEST(SerialSource, TheDriverStartsAndStopsItAndAStopDoesNotHang)
{
    SerialPc pc;
    pc.lines.ignored_interrupts = 1;   // the first wake-up lands before the wait blocks
    EXPECT_FALSE(pc.source.running());
    pc.start_up();
    EXPECT_TRUE(pc.installed_only);
    EXPECT_TRUE(pc.source.running());
    pc.shut_down();
    EXPECT_FALSE(pc.source.running());
    // The interrupt mask is back at the value the ports were built with, and the COM1 vector is
    // empty again.
    EXPECT_EQ(pc.ports.inportb(0x21), 0xB8);
    EXPECT_EQ(pc.vectors.handler(0x0C), nullptr);
    pc.source.stop();   // again: nothing to do
    EXPECT_EQ(pc.source.describe(), "COM1 /dev/ttyS0");
}

TEST(SerialSource, RefusedRealTimePriorityIsAWarningAndCaptureGoesOn)
{
    SerialPc pc;
    pc.lines.priority_refused = "The slicer thread runs at normal priority.";
    pc.start_up();
    pc.lines.push({pc.lines.start_ns + 100'000, TIOCM_CTS, {1, 0, 0, 0}});
    ASSERT_TRUE(wait_until([&] { return pc.source.edges() == 1; }));
    EXPECT_EQ(pc.source.take_warnings(), std::vector<std::string>{"The slicer thread runs at normal priority."});
    EXPECT_EQ(pc.ring.written(), 1u);
    pc.shut_down();
}

TEST(SerialSource, FailuresAreOneSentence)
{
    {
        SerialPc pc;
        pc.lines.open_error = "Cannot open /dev/ttyS0: No such file or directory; give the slicer's port with --serial.";
        // Both calls meet the scripted open error, and error() passes its text on unchanged.
        EXPECT_FALSE(pc.source.open());
        EXPECT_FALSE(pc.source.start());
        EXPECT_EQ(pc.source.error(), pc.lines.open_error);
    }
    {
        SerialPc pc;
        pc.start_up();
        // This failure reaches the thread after start() has returned, so the test has to poll
        // error() for it.
        pc.lines.push({pc.lines.start_ns + 1000, 0, {}, EIO});
        ASSERT_TRUE(wait_until([&] { return !pc.source.error().empty(); }));
        EXPECT_EQ(pc.source.error(),
                  "Lost the slicer port /dev/ttyS0: Input/output error; check the port and start again.");
        pc.shut_down();
    }
}

TEST(TtyModemLines, OpenNamesTheDeviceAndTheReason)
{
    capture::TtyModemLines tty;
    EXPECT_EQ(tty.open("/nonexistent/ttyS7"),
              "Cannot open /nonexistent/ttyS7: No such file or directory; give the slicer's port with --serial.");
    // /dev/null does open, so here the refusal comes from the modem-line ioctl, with the text of
    // ENOTTY.
    EXPECT_EQ(tty.open("/dev/null"), "Cannot read the modem lines of /dev/null: Inappropriate ioctl for device; "
                                     "give the slicer's serial port with --serial.");
}

TEST(SerialSource, LinesAndTimesConvert)
{
    EXPECT_EQ(SerialSource::modem_status_of(TIOCM_CTS), 0x10);
    // RTS and DTR are outputs and have no bit in the modem status, so only the 0x20 of DSR
    // remains.
    EXPECT_EQ(SerialSource::modem_status_of(TIOCM_DSR | TIOCM_RTS | TIOCM_DTR), 0x20);
    EXPECT_EQ(SerialSource::modem_status_of(TIOCM_RNG), 0x40);
    EXPECT_EQ(SerialSource::modem_status_of(TIOCM_CD | TIOCM_CTS), 0x90);

    // A time before the start clamps to tick 0 instead of wrapping to a huge unsigned count.
    EXPECT_EQ(SerialSource::ticks_of(-5), 0u);
    EXPECT_EQ(SerialSource::ticks_of(104'000), 124u);             // one bit at 9600 bit/s
    EXPECT_EQ(SerialSource::ticks_of(1'000'000'000), 1193182u);
    // A year of uptime converts without overflow.
    EXPECT_EQ(SerialSource::ticks_of(std::int64_t{31'536'000} * 1'000'000'000), std::uint64_t{31'536'000} * 1193182);
}

} // namespace

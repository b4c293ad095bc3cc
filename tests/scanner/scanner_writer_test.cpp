#include "scanner/scanner_writer.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Frame = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

const Frame remote{0xFE, 0xFE, 0x80, 0xE0, 0x7F, 0x02, 0xFD};
const Frame local{0xFE, 0xFE, 0x80, 0xE0, 0x7F, 0x01, 0xFD};
Frame tune(std::uint8_t mhz_digits) { return {0xFE, 0xFE, 0x80, 0xE0, 0x05, 0x00, 0x00, 0x00, mhz_digits, 0x08, 0xFD}; }

// A port the test can hold shut (each write waits) or break (each write fails).
class TestPort final : public scanner::ByteChannel {
public:
    bool send(std::span<const std::uint8_t> frame) override
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return !held; });
        ++attempts;
        if (broken) return false;
        frames.emplace_back(frame.begin(), frame.end());
        changed.notify_all();
        return true;
    }
    void set(bool hold, bool break_it)
    {
        std::lock_guard lock(mutex);
        held = hold;
        broken = break_it;
        changed.notify_all();
    }
    template <class Cond>
    bool wait_for(Cond cond, std::chrono::milliseconds limit = 5s)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return cond(frames); });
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool broken = false;
    int attempts = 0;
    std::vector<Frame> frames;
};

struct Writer {
    explicit Writer(std::chrono::milliseconds retry = 20ms)
    {
        auto p = std::make_unique<TestPort>();
        port = p.get();
        writer = std::make_unique<scanner::ScannerWriter>(std::move(p), retry);
    }
    TestPort* port;
    std::unique_ptr<scanner::ScannerWriter> writer;
};

// A stuck port never holds up the sender. What waits goes out in order;
// once the queue is full a tune waiting behind a tune gives way to the newer
// one, and the mode frames always go out.
TEST(ScannerWriter, StuckPortNeverBlocksAndKeepsTheModeFramesInOrder)
{
    Writer w;
    w.port->set(true, false);
    const auto before = Clock::now();
    w.writer->send(remote);
    for (int k = 1; k <= 1000; ++k) w.writer->send(tune(static_cast<std::uint8_t>(k)));
    w.writer->send(local);
    EXPECT_LT(Clock::now() - before, 200ms) << "send() waited for the port";
    EXPECT_FALSE(w.writer->finish(50ms)) << "frames are still waiting";

    w.port->set(false, false);
    ASSERT_TRUE(w.writer->finish(5s));
    const auto& f = w.port->frames;
    ASSERT_GE(f.size(), 3u);
    EXPECT_LE(f.size(), 258u) << "the queue grew without bound";
    EXPECT_EQ(f.front(), remote);
    EXPECT_EQ(f[f.size() - 2], tune(static_cast<std::uint8_t>(1000)));
    EXPECT_EQ(f.back(), local);
    std::vector<std::string> warnings;
    w.writer->drain_warnings(warnings);
    EXPECT_TRUE(warnings.empty());
}

// A scanner that comes back, even with no new frame to send, is put back in
// remote mode on the frequency it should be on now; one that was sent to
// local mode gets the local frame.
TEST(ScannerWriter, ReturningPortGetsRemoteModeAndTheCurrentFrequency)
{
    {
        Writer w;
        w.port->set(false, true);
        w.writer->send(remote);
        w.writer->send(tune(0x51));
        w.writer->send(tune(0x10));   // park
        ASSERT_TRUE(w.writer->finish(5s));
        w.port->set(false, false);
        ASSERT_TRUE(w.port->wait_for([](auto& f) { return f.size() >= 2; }));
        ASSERT_TRUE(w.writer->finish(5s));
        EXPECT_EQ(w.port->frames, (std::vector<Frame>{remote, tune(0x10)}));
    }
    {
        Writer w;
        w.port->set(false, true);
        w.writer->send(remote);
        w.writer->send(tune(0x51));
        w.writer->send(local);
        ASSERT_TRUE(w.writer->finish(5s));
        w.port->set(false, false);
        ASSERT_TRUE(w.port->wait_for([](auto& f) { return !f.empty(); }));
        // Three retry periods: nothing more is due.
        EXPECT_FALSE(w.port->wait_for([](auto& f) { return f.size() > 1; }, 60ms)) << "a frame came after the last";
        EXPECT_TRUE(w.port->wait_for([](auto& f) { return f == std::vector<Frame>{local}; }, 0ms));
    }
}

// A tty whose line never drains (here a pseudo-terminal nobody reads) fills
// and then refuses frames; the end of the run waits its 2 s at most and the
// writer stops soon after, instead of hanging in a write for ever.
TEST(ScannerWriter, TtyThatNeverDrainsCannotHoldUpTheEnd)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    auto before = Clock::now();
    {
        scanner::ScannerWriter writer(::ptsname(master), 20ms);
        // A batch at a time, as a run would send them, until the line is full.
        bool taken = true;
        for (int batch = 0; batch < 1000 && taken; ++batch) {
            for (int k = 0; k < 10; ++k) {
                writer.send(remote);
                writer.send(tune(static_cast<std::uint8_t>(k)));
            }
            taken = writer.finish(100ms);
        }
        ASSERT_FALSE(taken) << "the line never filled";
        writer.send(local);
        before = Clock::now();
        writer.finish(2s);
    }
    EXPECT_LT(Clock::now() - before, 4s);
    ::close(master);
}

} // namespace

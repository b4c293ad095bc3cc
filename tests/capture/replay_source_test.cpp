/*
 * Feeds known bytes to a ReplaySource and compares the records that come out with the ones put in.
 * A plain file is pulled: the feed takes its records straight from the source and the ring stays
 * empty. A FIFO or standard input is read by a thread that fills the ring, so those tests also
 * depend on that thread's timing. The last tests cover the way back, from RecordWriter to a file
 * that replays the same.
 */
#include "capture/record_feed.hpp"
#include "capture/record_writer.hpp"
#include "capture/replay_source.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using capture::ReplaySource;
using capture::RingBuffer;

// The process id keeps test processes running side by side off each other's files; within one
// process each test has to pass its own name.
std::string temp_path(const std::string& name)
{
    return (std::filesystem::temp_directory_path() /
            ("edacs_replay_" + std::to_string(::getpid()) + "_" + name)).string();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// replayed at once. On a FIFO the open blocks until a reader comes.
void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Takes records until the source has finished and nothing is unread, as
// the main loop does: from the ring, or from a pulled source itself.
std::vector<std::uint16_t> drain(ReplaySource& source, RingBuffer& ring)
{
    capture::RecordFeed feed(ring);
    feed.attach(&source);
    std::vector<std::uint16_t> got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Both conditions are needed: a thread may have finished with records still unread, and the
    // feed may be empty for a moment while the thread is still reading. At the deadline the
    // records so far are returned, so a stalled source shows as a failed comparison, not a hang.
    while (!(source.finished() && !feed.has_unread()) && std::chrono::steady_clock::now() < until) {
        const auto taken = feed.take(1024);
        got.insert(got.end(), taken.begin(), taken.end());
        if (taken.empty()) feed.wait_for_records(std::chrono::milliseconds(1));
    }
    return got;
}

TEST(ReplaySource, FeedsLittleEndianRecordsAsTheyStand)
{
    const std::string path = temp_path("small.bin");
    // The low byte comes first: 0x7C 0x80 is 0x807C, level 1 for 124 ticks. The last two pairs
    // show that neither 0xFFFF nor 0x0000 is taken as an end mark.
    write_bytes(path, {0x7C, 0x80, 0x75, 0x01, 0xFF, 0xFF, 0x00, 0x00});
    RingBuffer ring;
    ReplaySource source(ring, path, 0);
    ASSERT_TRUE(source.start()) << source.error();
    EXPECT_EQ(drain(source, ring), (std::vector<std::uint16_t>{0x807C, 0x0175, 0xFFFF, 0x0000}));
    EXPECT_EQ(source.edges(), 4u);
    EXPECT_TRUE(source.take_warnings().empty());
    EXPECT_EQ(source.error(), "");
    std::filesystem::remove(path);
}

TEST(ReplaySource, OddLengthEndsAtTheLastWholeRecordWithAWarning)
{
    const std::string path = temp_path("odd.bin");
    write_bytes(path, {0x7C, 0x80, 0x75, 0x01, 0x42});
    RingBuffer ring;
    ReplaySource source(ring, path, 0);
    ASSERT_TRUE(source.start());
    EXPECT_EQ(drain(source, ring), (std::vector<std::uint16_t>{0x807C, 0x0175}));
    source.stop();
    EXPECT_EQ(source.take_warnings(),
              std::vector<std::string>{path + " ends in half an edge record; its last byte was ignored."});
    // Taking the warnings empties the list, so each is reported once.
    EXPECT_TRUE(source.take_warnings().empty());
    std::filesystem::remove(path);
}

TEST(ReplaySource, UnreadableFileIsOneSentence)
{
    RingBuffer ring;
    ReplaySource source(ring, "/nonexistent/edges.bin", 0);
    EXPECT_FALSE(source.start());
    EXPECT_FALSE(source.running());
    EXPECT_EQ(source.error(), "Cannot read /nonexistent/edges.bin: No such file or directory.");
}

TEST(ReplaySource, FileLongerThanTheRingLosesNothingPulledOrThroughTheRing)
{
    // 40001 records would overrun the ring twice without the wait for room.
    const std::string path = temp_path("long.bin");
    std::vector<unsigned char> bytes;
    // Bit 15 stays clear, so the values restart after 32767: record 40000 holds 7232. The count is
    // no multiple of the 1024 batch, so the last take is a short one.
    for (unsigned k = 0; k < 40001; ++k) {
        bytes.push_back(static_cast<unsigned char>(k & 0xFF));
        bytes.push_back(static_cast<unsigned char>((k >> 8) & 0x7F));
    }
    write_bytes(path, bytes);
    // A FIFO cannot be pulled: its thread fills the ring.
    const std::string fifo = temp_path("long.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Needs its own thread: opening the FIFO blocks until the source opens the other end, and the
    // bytes are more than a pipe holds by default.
    std::thread writer([&] { write_bytes(fifo, bytes); });
    for (const std::string& input : {path, fifo}) {
        RingBuffer ring;
        ReplaySource source(ring, input, 0);
        ASSERT_TRUE(source.start());
        EXPECT_EQ(source.pulled(), input == path);
        // Steady for the FIFO, since its thread cannot finish before drain() makes room in the
        // ring.
        EXPECT_EQ(source.running(), input == fifo);
        const std::vector<std::uint16_t> got = drain(source, ring);
        ASSERT_EQ(got.size(), 40001u) << input;
        for (unsigned k = 0; k < got.size(); ++k)
            ASSERT_EQ(got[k], k & 0x7FFF) << input << " " << k;
        EXPECT_EQ(ring.written(), input == path ? 0u : 40001u);
        EXPECT_EQ(ring.lost(), 0u);
    }
    writer.join();
    std::filesystem::remove(path);
    std::filesystem::remove(fifo);
}

TEST(RecordFeed, AKeyDropsWhatIsReadAheadOfAPulledFileNoMoreThanTheRingHolds)
{
    const std::string path = temp_path("ahead.bin");
    write_bytes(path, std::vector<unsigned char>(2 * 40000, 0x01));
    RingBuffer ring;
    ReplaySource source(ring, path, 0);
    ASSERT_TRUE(source.start());
    capture::RecordFeed feed(ring);
    feed.attach(&source);
    EXPECT_EQ(feed.take(1000).size(), 1000u);
    feed.discard();
    std::size_t rest = 0;
    while (feed.has_unread()) rest += feed.take(1024).size();
    // After 1000 taken, 39000 are left; the discard drops 15000, one ring's worth, and 24000 still
    // come. Dropped records stay in the written count.
    EXPECT_EQ(rest, 40000u - 1000u - RingBuffer::buflen);
    EXPECT_EQ(feed.written(), 40000u);
    std::filesystem::remove(path);
}

TEST(ReplaySource, StandardInputJoinsSplitRecordsAndStopsOnAQuietPipe)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int saved_stdin = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    {
        // The inner block ends the source before standard input is put back, so it never reads
        // from the restored descriptor.
        RingBuffer ring;
        ReplaySource source(ring, "-", 0);
        ASSERT_TRUE(source.start());
        // A record split across two reads.
        const unsigned char first[] = {0x10};
        const unsigned char rest[] = {0x80, 0x20, 0x00};
        ASSERT_EQ(::write(fds[1], first, sizeof first), 1);
        // Gives the source time to read the lone 0x10; without the pause both writes could arrive
        // in one read and the join would go untested.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(::write(fds[1], rest, sizeof rest), 3);
        EXPECT_TRUE(test_support::wait_until([&] { return ring.written() >= 2; })) << "the records never came";
        EXPECT_EQ(ring.take(), 0x8010);
        EXPECT_EQ(ring.take(), 0x0020);
        EXPECT_EQ(source.describe(), "replay standard input");
        source.stop();   // the pipe is still open and quiet
        // Being stopped is not the same as reaching the end of the input.
        EXPECT_FALSE(source.finished());
    }
    ::close(fds[1]);
    ::dup2(saved_stdin, STDIN_FILENO);
    ::close(saved_stdin);
}

TEST(RecordWriter, WritesAReplayableFile)
{
    const std::string path = temp_path("recorded.bin");
    const std::vector<std::uint16_t> records = {0x807C, 0x0175, 0xC123, 0x0001};
    {
        capture::RecordWriter writer;
        ASSERT_TRUE(writer.open(path)) << writer.error();
        for (const std::uint16_t r : records)
            EXPECT_TRUE(writer.write(r));
        // Closing flushes the buffered records, so it must come before the replay opens the file,
        // and its result is part of the check.
        EXPECT_TRUE(writer.close()) << writer.error();
    }
    RingBuffer ring;
    ReplaySource source(ring, path, 0);
    ASSERT_TRUE(source.start());
    EXPECT_EQ(drain(source, ring), records);
    std::filesystem::remove(path);
}

TEST(RecordWriter, OpenAndWriteFailuresAreOneSentence)
{
    // One writer serves both halves: a failed open leaves it refusing records but able to open
    // another file.
    capture::RecordWriter writer;
    EXPECT_FALSE(writer.open("/nonexistent/rec.bin"));
    EXPECT_EQ(writer.error(), "Cannot write /nonexistent/rec.bin: No such file or directory; give another file with --record.");
    EXPECT_FALSE(writer.write(0x1234));

    // /dev/full takes the open and the buffered records, and fails the flush.
    ASSERT_TRUE(writer.open("/dev/full"));
    for (int k = 0; k < 10; ++k)
        writer.write(0x8000);
    EXPECT_FALSE(writer.close());
    EXPECT_EQ(writer.error(), "Cannot write /dev/full: No space left on device; the recording is incomplete.");
}

} // namespace

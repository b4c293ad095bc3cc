/*
 * Runs generated tones through the audio source as WAV, FLAC and raw 16-bit input and checks the
 * records that reach the ring buffer. Where the surviving samples are known exactly, the wanted
 * records come from the slicer run directly on them, so a mismatch points at the path around the
 * slicer, not at its accuracy. A decoding test opens the source, starts it behind an installed
 * interrupt, then drains the ring until the source is finished; the waiting tests rely on the ring
 * being smaller than the tone's edge count.
 */
#include "capture/audio_source.hpp"
#include "capture/edge_capture.hpp"
#include "capture/slicer_interrupt.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using capture::AudioSource;

// The process id in the name keeps test processes running side by side from writing each other's
// files.
std::string temp_path(const std::string& name)
{
    return (std::filesystem::temp_directory_path() /
            ("edacs_audio_" + std::to_string(::getpid()) + "_" + name)).string();
}

// A 4.8 kHz tone: the 1010 pattern, one crossing every bit.
std::vector<short> tone(long rate, double seconds)
{
    std::vector<short> s(static_cast<std::size_t>(rate * seconds));
    // The offset of 3000 makes the slicer find the mid level itself; peaks reach 11000, well
    // inside 16 bits. At 4800 Hz the tone crosses 9600 times a second, which gives the edge counts
    // quoted in the tests.
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<short>(std::lround(3000 + 8000 * std::sin(2 * std::numbers::pi * 4800.0 * i / rate)));
    return s;
}

void write_wav(const std::string& path, long rate, const std::vector<short>& samples, int channels = 1)
{
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<short> frames;
    // Further channels carry the tone inverted, at a third of the size and with another offset. A
    // source that read the second channel by mistake would produce records with opposite levels
    // and fail the comparison.
    for (short s : samples)
        for (int c = 0; c < channels; ++c)
            frames.push_back(c == 0 ? s : static_cast<short>(-s / 3 + 1000 * (c + 1)));
    sf_writef_short(f, frames.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
}

// The records `comint` must make: the slicer's crossings on the same
// samples, as ticks since the previous edge modulo 65536 with the new level.
std::vector<std::uint16_t> expected_records(long rate, const std::vector<short>& samples)
{
    struct Feed : capture::AudioSlicer::Sink {
        std::vector<std::uint16_t> records;
        std::uint64_t last = 0;
        void crossing(std::uint64_t t, int level) override
        {
            // The cast does the modulo: a crossing at tick 70000 with the previous one at 0 is
            // recorded as 4464. `last` itself stays 64 bits wide, so later differences are not
            // affected by the wrap.
            records.push_back(capture::make_record(static_cast<std::uint16_t>(t - last), level != 0));
            last = t;
        }
    } feed;
    capture::AudioSlicer slicer(rate);
    std::vector<float> x(samples.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = samples[i] / 32768.0f;
    // One call takes all the samples, whatever blocks the source reads in; the slicer's crossings
    // do not depend on the block size, so the two can be compared record by record.
    slicer.process(x.data(), x.size(), feed);
    return feed.records;
}

using test_support::wait_until;

// COM1 with comint installed and the UART set up, then the source started.
struct AudioPc {
    // The source and the capture hold on to members declared above them, so the order here
    // matters: those are built first and destroyed last.
    platform::PortSpace ports{0x3F8, 0xB8};
    platform::VectorTable vectors;
    capture::RingBuffer ring;
    capture::EdgeCapture cap{ports, ring, 0x3F8};
    AudioSource source;
    std::optional<capture::SlicerInterrupt> interrupt;
    std::vector<std::uint16_t> taken;

    AudioPc(const std::string& path, long raw_rate = 48000, int fd = 0)
        : source(ring, path, raw_rate, 0.0, ports, vectors, fd) {}

    void start_up()
    {
        interrupt.emplace(ports, vectors, cap, capture::slicer_port(1));
        source.start();   // once the UART is set up
    }
    void drain()
    {
        while (ring.has_unread())
            taken.push_back(ring.take());
    }
    // Takes records until the source is done and the ring is empty.
    bool run_to_end()
    {
        // The order of the checks matters. Once finished() is true no more records come, so a ring
        // found empty after that has been emptied for good; asked the other way round, a last
        // record could slip in between.
        const bool done = wait_until([&] {
            drain();
            return source.finished() && !ring.has_unread();
        });
        // Also collects what is left when the wait gives up, so a failing test compares as much as
        // arrived.
        drain();
        return done;
    }
};

TEST(AudioSource, FileWaitsForRoomAndLosesNothing)
{
    const std::string path = temp_path("tone.wav");
    const auto samples = tone(48000, 3.0);   // 28800 edges, nearly two rings full
    write_wav(path, 48000, samples);
    AudioPc pc(path);
    ASSERT_TRUE(pc.source.open()) << pc.source.error();
    EXPECT_FALSE(pc.source.live());
    pc.start_up();
    // Nobody reads: the source must stop at a full ring, not run over it.
    ASSERT_TRUE(wait_until([&] { return pc.source.edges() >= capture::RingBuffer::buflen; }));
    // With nothing taken yet, exactly buflen edges fit. One more during these 50 ms would have
    // overwritten an unread record.
    EXPECT_TRUE(test_support::holds_for([&] { return pc.source.edges() == capture::RingBuffer::buflen; },
                                        std::chrono::milliseconds(50)))
        << pc.source.edges() << " edges: the source ran over a full ring";
    ASSERT_TRUE(pc.run_to_end());
    EXPECT_EQ(pc.source.error(), "");
    EXPECT_EQ(pc.ring.lost(), 0u);
    // Equal sequences prove more than a zero loss count: the records are also in order, and the
    // interval across the stall is still measured in audio time, not in waiting time.
    EXPECT_EQ(pc.taken, expected_records(48000, samples));
    std::filesystem::remove(path);
}

TEST(AudioSource, StereoUsesTheFirstChannelAndSaysSo)
{
    const std::string path = temp_path("stereo.wav");
    const auto samples = tone(44100, 0.2);
    write_wav(path, 44100, samples, 2);
    AudioPc pc(path);
    ASSERT_TRUE(pc.source.open());
    // The warning must be there after open() alone, before any audio is decoded.
    const auto warnings = pc.source.take_warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "The audio file " + path + " has 2 channels; only the first is decoded.");
    EXPECT_EQ(pc.source.describe(), "audio " + path + " 44100 Hz");
    pc.start_up();
    ASSERT_TRUE(pc.run_to_end());
    EXPECT_EQ(pc.taken, expected_records(44100, samples));
    std::filesystem::remove(path);
}

// A file cut in the middle: everything before the cut is decoded, then one
// sentence says what happened.
TEST(AudioSource, TruncatedFileKeepsWhatItHoldsAndSaysItIsCut)
{
    const std::string path = temp_path("cut.wav");
    const auto samples = tone(48000, 1.0);
    write_wav(path, 48000, samples);
    const std::size_t kept = 20000;   // samples left after the cut
    // A 44-byte WAV header and two bytes a sample leave 40044 bytes. The header still promises
    // 48000 samples, while the 20000 kept last 0.417 s, which the message gives as 0.4 s.
    std::filesystem::resize_file(path, 44 + 2 * kept);
    AudioPc pc(path);
    ASSERT_TRUE(pc.source.open()) << pc.source.error();
    pc.start_up();
    ASSERT_TRUE(pc.run_to_end());
    EXPECT_EQ(pc.source.error(), "The audio file " + path +
                                     " is cut short after 0.4 s: its header promises more sound than it holds;"
                                     " what it holds was decoded.");
    EXPECT_EQ(pc.taken, expected_records(48000, std::vector<short>(samples.begin(), samples.begin() + kept)));
    std::filesystem::remove(path);
}

TEST(AudioSource, DamagedFlacKeepsWhatCameBefore)
{
    const std::string path = temp_path("damaged.flac");
    {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 1;
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        auto s = tone(48000, 2.0);
        // Noise does not compress, so the cut lands well inside the stream.
        std::uint32_t seed = 1;
        for (auto& v : s) {
            seed = seed * 1664525u + 1013904223u;
            // The shifted seed lies in 0 to 4095, so the noise spans -2048 to 2047 and the sum
            // stays within 16 bits.
            v = static_cast<short>(v + static_cast<short>(seed >> 20) - 2048);
        }
        sf_writef_short(f, s.data(), static_cast<sf_count_t>(s.size()));
        sf_close(f);
    }
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    AudioPc pc(path);
    ASSERT_TRUE(pc.source.open()) << pc.source.error();
    pc.start_up();
    ASSERT_TRUE(pc.run_to_end());
    const std::string error = pc.source.error();
    // How much of a halved FLAC stream still decodes depends on its frames, so only the ends of
    // the message and a lower bound on the records are checked. The whole tone has about 19200
    // crossings; half of that leaves ample margin over 5000.
    EXPECT_EQ(error.rfind("The audio file " + path + " is ", 0), 0u) << error;
    EXPECT_NE(error.find("decoded."), std::string::npos) << error;
    EXPECT_GT(pc.taken.size(), 5000u);   // the first half's crossings came through
    std::filesystem::remove(path);
}

TEST(AudioSource, RefusesWhatItCannotDecode)
{
    const std::string junk = temp_path("junk.wav");
    std::ofstream(junk) << "RIFF this is not a sound file at all";
    const std::string slow = temp_path("slow.wav");
    write_wav(slow, 8000, tone(8000, 0.1));
    struct Case {
        std::string path;
        std::string starts;
    };
    // Three ways to fail: a RIFF mark with no sound file behind it, a path never written, and a
    // valid WAV whose rate is below what the slicer takes. All must be refused by open(), so the
    // source is never started.
    for (const Case& c : {Case{junk, "Cannot read the audio file " + junk + ": "},
                          Case{temp_path("missing.wav"), "Cannot read the audio file "},
                          Case{slow, slow + ": Sample rate 8000 Hz is not supported: use a rate from 22050"}}) {
        AudioPc pc(c.path);
        EXPECT_FALSE(pc.source.open());
        EXPECT_EQ(pc.source.error().rfind(c.starts, 0), 0u) << pc.source.error();
        EXPECT_EQ(pc.source.error().back(), '.');
    }
    std::filesystem::remove(junk);
    std::filesystem::remove(slow);
}

// Low byte first whatever the host's order: -2 becomes FE FF.
std::vector<unsigned char> s16le(const std::vector<short>& samples)
{
    std::vector<unsigned char> bytes;
    for (short s : samples) {
        bytes.push_back(static_cast<unsigned char>(s & 0xFF));
        bytes.push_back(static_cast<unsigned char>((s >> 8) & 0xFF));
    }
    return bytes;
}

// Raw audio through a pipe, written in uneven pieces that split samples,
// ends cleanly at the end of input; a byte left over is a warning.
TEST(AudioSource, RawPipeEndsCleanlyAtEndOfInput)
{
    const auto samples = tone(22050, 0.5);
    for (bool odd_tail : {false, true}) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        AudioPc pc("-", 22050, fds[0]);
        ASSERT_TRUE(pc.source.open()) << pc.source.error();
        EXPECT_TRUE(pc.source.live());
        pc.start_up();
        auto bytes = s16le(samples);
        if (odd_tail)
            bytes.push_back(0x7F);
        for (std::size_t at = 0; at < bytes.size();) {
            // 777 is odd, so every other piece ends in the middle of a sample: the first after 777
            // bytes, the second after 1554, on a boundary again. The source has to carry the odd
            // byte over to its next read.
            const std::size_t n = std::min<std::size_t>(777, bytes.size() - at);
            ASSERT_EQ(::write(fds[1], bytes.data() + at, n), static_cast<ssize_t>(n));
            at += n;
        }
        ::close(fds[1]);
        // The end of input comes from closing the write end just above; with it open the source
        // would keep waiting for more.
        ASSERT_TRUE(pc.run_to_end());
        EXPECT_EQ(pc.source.error(), "");
        // The same records with and without the odd tail: the spare byte must not turn into a
        // sample.
        EXPECT_EQ(pc.taken, expected_records(22050, samples));
        const auto warnings = pc.source.take_warnings();
        if (odd_tail)
            EXPECT_EQ(warnings, std::vector<std::string>{
                                    "Raw audio on standard input ended in half a sample; its last byte was ignored."});
        else
            EXPECT_TRUE(warnings.empty());
        // The test owns the descriptor, so the source is stopped before it is closed.
        pc.source.stop();
        ::close(fds[0]);
    }
}

// A reader that falls behind loses nothing: a pipe's writer waits while the
// ring is full, and a regular file on standard input is read as the ring takes it.
TEST(AudioSource, PipeAndRedirectedFileWaitForASlowReader)
{
    const auto samples = tone(48000, 2.0);   // 19200 edges, more than a ring
    const auto bytes = s16le(samples);
    {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        AudioPc pc("-", 48000, fds[0]);
        ASSERT_TRUE(pc.source.open());
        EXPECT_TRUE(pc.source.live());
        pc.start_up();
        // The 192000 bytes exceed a pipe's usual capacity, so this write blocks until the source
        // has read enough. On the test's own thread it would never get to draining the ring.
        std::thread writer([&] {
            (void)!::write(fds[1], bytes.data(), bytes.size());
            ::close(fds[1]);
        });
        // Nobody reads: the ring fills and the source waits instead of overrunning it.
        ASSERT_TRUE(wait_until([&] { return pc.source.edges() >= capture::RingBuffer::buflen; }));
        EXPECT_TRUE(test_support::holds_for([&] { return !pc.source.finished(); }, std::chrono::milliseconds(100)))
            << "the source ended over a full ring";
        ASSERT_TRUE(pc.run_to_end());
        // Joined only after the run: the writer can't return while the pipe is full, and the pipe
        // empties only as the ring is drained.
        writer.join();
        EXPECT_EQ(pc.ring.lost(), 0u);
        EXPECT_EQ(pc.taken, expected_records(48000, samples));
        pc.source.stop();
        ::close(fds[0]);
    }
    {
        const std::string path = temp_path("redirected.raw");
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before it is opened for reading.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        const int fd = ::open(path.c_str(), O_RDONLY);
        AudioPc pc("-", 48000, fd);
        ASSERT_TRUE(pc.source.open());
        // The same "-" as for the pipe, but a regular file is not live: the answer follows from
        // the kind of descriptor, not from the name.
        EXPECT_FALSE(pc.source.live());
        pc.start_up();
        ASSERT_TRUE(pc.run_to_end());
        EXPECT_EQ(pc.ring.lost(), 0u);
        EXPECT_EQ(pc.taken, expected_records(48000, samples));
        pc.source.stop();
        ::close(fd);
        std::filesystem::remove(path);
    }
}

} // namespace

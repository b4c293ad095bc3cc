// Discriminator audio as an edge source: a sound file (anything libsndfile
// reads) or raw signed 16-bit little-endian mono on standard input, as
// rtl_fm and arecord write it. The software slicer turns the audio into
// level changes, and each one reaches `comint` through the PC stand-ins as
// a change of CTS, so the records are formed exactly as for a hardware slicer.
//
// The thread waits for room in the ring before each edge, so nothing is
// lost: a regular file (named, or redirected to standard input) is read as
// fast as the ring takes it, and a pipe's writer waits in its write while the
// reader is held up. A pipe is live otherwise: it comes at its own pace.
#pragma once

#include "capture/audio_slicer.hpp"
#include "capture/fifo_relay.hpp"
#include "capture/hardware_source.hpp"
#include "capture/ring_buffer.hpp"
#include "platform/open_waiting.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

typedef struct sf_private_tag SNDFILE;

namespace capture {

class AudioInput : public HardwareSource {
public:
    static constexpr std::uint8_t level_one_status = 0x10;   // CTS asserted
    static constexpr std::size_t block_frames = 4096;        // read at a time, live or paced
    // Read at a time from a regular file taken as fast as it goes: each block wakes
    // the reader once, and a system call a block is worth making rarer.
    static constexpr std::size_t fast_block_frames = 4 * block_frames;

    // `path`: a sound file, or "-" for raw S16_LE mono on `input_fd` at
    // `raw_rate_hz` (ignored for files, which carry their own rate).
    // `speed`: for file input, 1 = real time, 2 = twice as fast, 0 (or less)
    // = as fast as the ring takes it; live input comes at its own pace.
    AudioInput(RingBuffer& ring, std::string path, long raw_rate_hz, double speed,
               platform::PortSpace& ports, platform::VectorTable& vectors, int input_fd = 0);
    ~AudioInput() override;

    // Opens and checks the input; start() does it too if needed. False with
    // error() set: a file that cannot be read or is not audio, a rate outside
    // 22050..192000 Hz. A file with several channels opens with a warning.
    // A FIFO waits for its writer as `wait` says.
    bool open(const platform::OpenWait& wait = {});
    std::string describe() const override;

    bool live() const { return live_; }         // after open()
    long rate_hz() const { return rate_hz_; }   // after open()
    // Frames a sound file's header promises, -1 unknown (raw input); after open().
    std::int64_t header_frames() const { return header_frames_; }
    // Samples taken in so far; from the source's thread, or after it ended.
    std::uint64_t samples() const { return slicer_ ? slicer_->samples() : 0; }

private:
    bool prepare() override;
    void run(std::stop_token stop) override;
    void wake() override
    {
        ring_.wake_writer();
        relay_.stop();   // a stop may find the thread in libsndfile's read of a FIFO
    }

    bool open_sound_file(const platform::OpenWait& wait);
    bool open_raw();
    void run_sound_file(const std::stop_token& stop);
    void run_raw(const std::stop_token& stop);
    // Slices n samples of mono_ and hands the edges on. False on a stop.
    bool slice(std::size_t n, const std::stop_token& stop);
    std::string name() const;
    std::string at_time() const;   // "after 12.3 s", for failure sentences

    struct EdgeFeed : AudioSlicer::Sink {
        explicit EdgeFeed(AudioInput& source) : source(source) {}
        void crossing(std::uint64_t time_ticks, int level) override;
        AudioInput& source;
        const std::stop_token* stop = nullptr;   // the thread's, for the run
        bool stopped = false;
    };

    RingBuffer& ring_;
    const std::string path_;
    const long raw_rate_hz_;
    const double speed_;
    const int input_fd_;

    bool opened_ = false;
    bool live_ = false;
    long rate_hz_ = 0;
    int channels_ = 1;
    std::int64_t header_frames_ = -1;   // frames the file's header promises, -1 unknown
    bool header_truncated_ = false;     // the header promises more data than the file holds
    FifoRelay relay_;                   // a FIFO's sound reaches libsndfile through it
    SNDFILE* sound_ = nullptr;
    std::optional<AudioSlicer> slicer_;
    EdgeFeed feed_{*this};
    std::vector<float> interleaved_;    // one block of every channel
    std::size_t frames_ = block_frames;   // read at a time, after open()
    std::array<float, fast_block_frames> mono_{};
    std::array<unsigned char, 2 * fast_block_frames> raw_{};
    std::chrono::steady_clock::time_point started_{};
};

using AudioSource = JoinedSource<AudioInput>;

} // namespace capture

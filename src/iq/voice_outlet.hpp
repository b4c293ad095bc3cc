// One reader of the demodulated voice (the WAV files, standard output or the
// sound card) in a thread of its own, fed through a bounded queue: the IQ
// thread hands each piece over and never waits on a slow reader. When the
// queue is full a piece is lost whole and counted, never a sample torn out
// of it; an outlet built to wait (a file source's recordings, so a file is
// recorded whole) waits for room instead. Ends of recordings are always
// queued, so every file is closed. A reader that must keep going while
// nothing comes (a live stream, which fills the pauses with silence) is
// also called with an empty piece each `idle` that passes without one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace iq {

struct Recording;

class VoiceOutlet {
public:
    struct Piece {
        Recording* recording = nullptr;   // the WAV it goes to, for the recordings' outlet
        bool close = false;               // the recording ends here
        std::vector<std::int16_t> pcm;
        std::string title;                // a mark: the next audio is a new call's, called this
        bool mark = false;
    };
    // In the outlet's thread. `stop` is asked for when the run's end cannot wait any more.
    using Take = std::function<void(Piece& piece, const std::stop_token& stop)>;

    // `lost_warning` is said once, the first time a piece is lost.
    VoiceOutlet(std::size_t max_samples, bool wait_when_full, std::string lost_warning,
                std::function<void(std::string)> warn, Take take,
                std::chrono::milliseconds idle = std::chrono::milliseconds::zero());
    ~VoiceOutlet();
    VoiceOutlet(const VoiceOutlet&) = delete;
    VoiceOutlet& operator=(const VoiceOutlet&) = delete;

    // The IQ thread.
    void push(Recording* recording, const std::int16_t* pcm, std::size_t n);
    void close(Recording* recording);
    // A new call begins here; like an end, never lost.
    void mark(std::string title);

    // Everything queued is taken, or the deadline passes and the rest is lost
    // (counted; ends still taken); the thread has ended either way.
    void finish(std::chrono::steady_clock::time_point deadline);
    std::uint64_t lost_samples() const { return lost_.load(std::memory_order_relaxed); }

private:
    void run(const std::stop_token& stop);
    void lose(std::size_t n);

    const std::size_t max_samples_;
    const bool wait_when_full_;
    const std::string lost_warning_;
    std::function<void(std::string)> warn_;
    Take take_;
    const std::chrono::milliseconds idle_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Piece> queue_;
    std::vector<std::vector<std::int16_t>> spare_;   // buffers of pieces taken, used again
    std::size_t queued_samples_ = 0;
    bool finishing_ = false;
    bool warned_ = false;
    std::atomic<std::uint64_t> lost_{0};
    std::jthread thread_;   // last: it ends before what it uses goes
};

} // namespace iq

// The followed call's audio for the page's listeners. The demodulator hands
// each block over without waiting: a listener that falls behind by more
// than its backlog loses the newest audio, counted, and decoding never waits
// for one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace web {

class VoiceFeed {
public:
    static constexpr int rate_hz = 16000;
    static constexpr std::size_t backlog_samples = 4 * rate_hz;   // 4 s a listener may fall behind
    static constexpr int max_listeners = 8;

    struct Listener;

    // Once there is a demodulator to feed it; until then the page has no player.
    void enable() { enabled_ = true; }
    bool enabled() const { return enabled_; }

    // The demodulator's thread.
    void push(const std::int16_t* pcm, std::size_t n);

    // Null when max_listeners already listen.
    std::shared_ptr<Listener> join();
    void leave(const std::shared_ptr<Listener>& listener);
    // What came for this listener, waiting at most `wait` for something.
    std::vector<std::int16_t> take(Listener& listener, std::chrono::milliseconds wait);

    int listeners() const;
    std::uint64_t dropped_samples() const { return dropped_.load(std::memory_order_relaxed); }

private:
    mutable std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<std::shared_ptr<Listener>> listeners_;
    std::atomic<bool> enabled_{false};
    std::atomic<std::uint64_t> dropped_{0};
};

struct VoiceFeed::Listener {
    std::vector<std::int16_t> pending;
};

} // namespace web

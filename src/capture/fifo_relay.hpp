// Sound from a FIFO, passed on through a pipe of our own. libsndfile reads
// its descriptor itself and retries an interrupted read, so a writer that
// connects and then goes quiet would hold a stop (or a give-up at start-up)
// for as long as it stays quiet. The relay waits in poll, where both are
// heard, and ends libsndfile's read by closing its end of the pipe.
#pragma once

#include "platform/open_waiting.hpp"

#include <atomic>
#include <mutex>
#include <thread>

namespace capture {

class FifoRelay {
public:
    FifoRelay() = default;
    FifoRelay(const FifoRelay&) = delete;
    FifoRelay& operator=(const FifoRelay&) = delete;
    ~FifoRelay();

    // Takes `fifo` (closed by the relay) and returns the read end of the
    // pipe it copies into, or -1 with errno set. Until opened(), `wait`'s
    // give_up is asked every 50 ms; true ends the input as a stop does.
    int start(int fifo, const platform::OpenWait& wait);
    // The header has been read: give_up is asked no more (it is not the
    // relay's thread's to ask from now on).
    void opened();
    // Ends the copy; the reader sees the end of its input. Any thread, idempotent.
    void stop();
    // The errno of a failed read of the FIFO, 0 when it ended well or was stopped.
    int error() const { return error_.load(std::memory_order_acquire); }
    bool given_up() const { return given_up_.load(std::memory_order_acquire); }

private:
    void copy(int fifo, int into);
    bool ask_give_up();
    // Writes n bytes to `into`, waiting for room; false on a stop or a reader gone.
    bool write_all(int into, const char* data, long n);

    std::jthread thread_;
    int stop_fd_ = -1;   // eventfd that stop() rings
    std::mutex opening_mutex_;
    bool opening_ = true;
    platform::OpenWait wait_;
    std::atomic<int> error_{0};
    std::atomic<bool> given_up_{false};
};

} // namespace capture

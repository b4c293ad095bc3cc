// capture/: the ring buffer, comint with the timer and UART set-up it needs,
// the guard of the slicer's interrupt and the edge sources. Includes, of
// ours, only platform/.
//
// Base of every edge source: one producer thread, the stand-in for the
// interrupt, that hands edges on to the ring (through `comint` or directly).
//
// A source implements run(), the thread body, which returns at a stop or at
// the end of its input; it reads through read_input() and ends through one
// call, finish(). Build the public type as JoinedSource<Body>: its thread is
// joined before the body's members go.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace capture {

class EdgeSource {
public:
    EdgeSource() = default;
    EdgeSource(const EdgeSource&) = delete;
    EdgeSource& operator=(const EdgeSource&) = delete;
    virtual ~EdgeSource();

    // Starts the thread; the driver's call, once everything the edges reach
    // is set up. True when it runs (or already ran). False with error() set
    // when the source cannot start, e.g. a device that does not open.
    bool start();
    // Asks the thread to end, wakes it and joins it. Idempotent; a stopped
    // source can be started again.
    void stop();
    bool running() const { return thread_.joinable(); }

    // A source with no pace to keep and nothing that can stall (a regular
    // file at full speed) is read by the reader itself, in its own thread,
    // through pull(): start() starts no thread for it, and its records never
    // pass the ring. Known once start() has prepared the source.
    bool pulled() const { return pulled_; }
    // Pulled sources, reader's thread: up to `max` records into `out`, in
    // order; 0 once the input has ended or failed (finish() was called).
    virtual std::size_t pull(std::uint16_t* out, std::size_t max);

    // The input ended or failed (finish() was called): no more records will come.
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    // The input is a FIFO or pipe that has given nothing yet: its writer has
    // not come or has not written. Readable from any thread.
    bool awaiting_writer() const { return awaiting_writer_.load(std::memory_order_relaxed); }
    // One sentence saying what went wrong and what to do; empty when fine.
    std::string error() const;
    // Warnings since the last call, oldest first (e.g. a file with half a record).
    std::vector<std::string> take_warnings();
    // Short text for the status line, e.g. "COM1 /dev/ttyS0".
    virtual std::string describe() const = 0;
    // Appended to the sentence that says a FIFO waits for its writer, such as
    // how to give up the wait; set before start().
    void set_wait_hint(std::string hint) { wait_hint_ = std::move(hint); }

    // Edges the source handed on, and edges it knows happened but could not
    // hand on (missed by the thread). Readable from any thread.
    std::uint64_t edges() const { return edges_.load(std::memory_order_relaxed); }
    std::uint64_t lost() const { return lost_.load(std::memory_order_relaxed); }

protected:
    // Runs in start(), in the caller's thread, before the thread exists:
    // open what the source needs; on failure call fail() and return false.
    virtual bool prepare() { return true; }
    // The thread body. Returns when `stop` is requested, or once it has called finish().
    virtual void run(std::stop_token stop) = 0;
    // For a body that blocks elsewhere than in read_input(): called from
    // stop()'s thread, repeatedly until run() has returned.
    virtual void wake() {}

    // The one way a source ends: `reason` empty at the end of its input, else
    // the sentence that says what went wrong.
    void finish(std::string reason = {});
    // A source that cannot start (from prepare()).
    void fail(std::string sentence);
    void warn(std::string sentence);

    // Reads up to n bytes of `fd`, waiting for input until a stop. Bytes read,
    // 0 at the end of the input, -1 on a stop or a read error; an error
    // finishes the source with "Cannot read <what>[ suffix]: <reason>.".
    long read_input(int fd, unsigned char* into, std::size_t n, const std::stop_token& stop, const std::string& what,
                    const std::string& suffix = {});
    // Finishes the source with that sentence for the read error in errno.
    void fail_read(const std::string& what, const std::string& suffix = {});

    // Sleeps until `due` (pacing a file at its speed), or returns at once when
    // it is less than 10 ms away; a stop ends it at once.
    void sleep_until(std::chrono::steady_clock::time_point due, const std::stop_token& stop);
    // On a FIFO with nothing to read for a second, warns that it waits for a
    // writer on `path`; returns at once when there is input (or a stop).
    void say_if_no_writer(int fd, const std::stop_token& stop, const std::string& path);

    // From prepare(): this source is read through pull().
    void read_by_reader() { pulled_ = true; }

    // The source's own thread (or, pulled, the reader) is the only writer: no locked add per edge.
    void count_edge(std::uint64_t n = 1) { edges_.store(edges_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }
    void count_lost(std::uint64_t n) { lost_.fetch_add(n, std::memory_order_relaxed); }

private:
    std::jthread thread_;
    int wake_fd_ = -1;                  // eventfd a stop writes to, so that a poll returns
    std::atomic<bool> exited_{false};   // run() has returned
    std::atomic<bool> finished_{false};
    std::atomic<bool> awaiting_writer_{false};
    bool pulled_ = false;
    std::atomic<std::uint64_t> edges_{0};
    std::atomic<std::uint64_t> lost_{0};
    mutable std::mutex text_mutex_;     // guards error_ and warnings_
    std::mutex sleep_mutex_;
    std::condition_variable_any sleep_;
    std::string error_;
    std::vector<std::string> warnings_;
    std::string wait_hint_;
};

// The public form of a source body: stops and joins the thread in its own
// destructor, before the body's members are destroyed.
template <class Body>
class JoinedSource final : public Body {
public:
    using Body::Body;
    ~JoinedSource() override { this->stop(); }
};

} // namespace capture

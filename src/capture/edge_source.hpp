// Base of every edge source: one producer thread, the stand-in for the
// interrupt, that hands edges on to the ring (through `comint` or directly).
//
// A derived class implements run() (the thread body, which returns once
// `stop` is true) and, if run() can block, wake(). Its destructor must call
// stop() itself, before its own members go: the base destructor calls it
// too, but by then the derived part is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace capture {

class EdgeSource {
public:
    EdgeSource() = default;
    EdgeSource(const EdgeSource&) = delete;
    EdgeSource& operator=(const EdgeSource&) = delete;
    virtual ~EdgeSource();

    // Starts the thread; true when it runs (or already ran). False with
    // error() set when the source cannot start, e.g. a device that does not open.
    bool start();
    // Asks the thread to end, wakes it and joins it. Idempotent; a stopped
    // source can be started again.
    void stop();
    bool running() const { return thread_.joinable(); }

    // A file source reached its end (or failed): no more records will come.
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    // One sentence saying what went wrong and what to do; empty when fine.
    std::string error() const;
    // Warnings since the last call, oldest first (e.g. a file with half a record).
    std::vector<std::string> take_warnings();
    // Short text for the status line, e.g. "COM1 /dev/ttyS0".
    virtual std::string describe() const = 0;

    // Edges the source handed on, and edges it knows happened but could not
    // hand on (missed by the thread). Readable from any thread.
    std::uint64_t edges() const { return edges_.load(std::memory_order_relaxed); }
    std::uint64_t lost() const { return lost_.load(std::memory_order_relaxed); }

protected:
    // Runs in start(), in the caller's thread, before the thread exists:
    // open what the source needs; on failure call fail() and return false.
    virtual bool prepare() { return true; }
    // The thread body. Returns when `stop` becomes true, or at the end of its input.
    virtual void run(const std::atomic<bool>& stop) = 0;
    // Called from stop()'s thread, repeatedly until run() has returned:
    // unblock whatever run() waits in.
    virtual void wake() {}

    void fail(std::string sentence);
    void warn(std::string sentence);
    void set_finished() { finished_.store(true, std::memory_order_release); }
    // The source's own thread is the only writer: no locked add per edge.
    void count_edge() { edges_.store(edges_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
    void count_lost(std::uint64_t n) { lost_.fetch_add(n, std::memory_order_relaxed); }

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> exited_{false};   // run() has returned
    std::atomic<bool> finished_{false};
    std::atomic<std::uint64_t> edges_{0};
    std::atomic<std::uint64_t> lost_{0};
    mutable std::mutex text_mutex_;     // guards error_ and warnings_
    std::string error_;
    std::vector<std::string> warnings_;
};

} // namespace capture

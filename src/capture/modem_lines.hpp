// The kernel calls behind the live serial slicer, narrow enough to fake:
// open a tty, wait for a modem-status change, read the lines and the
// kernel's change counters, read the monotonic clock. Errors are errno values.
#pragma once

#include <cstdint>
#include <string>

namespace capture {

// Changes the kernel counted on each input since the port was opened.
struct ModemCounts {
    std::uint32_t cts = 0, dsr = 0, rng = 0, dcd = 0;
};

class ModemLines {
public:
    virtual ~ModemLines() = default;

    // Empty on success, else one sentence naming the device and the reason.
    virtual std::string open(const std::string& device) = 0;
    virtual void close() = 0;
    // Blocks until CTS, DSR, RI or DCD changes (TIOCMIWAIT). 0 on a change,
    // EINTR when interrupt_wait() broke the wait, another errno on failure.
    virtual int wait_change() = 0;
    // From another thread: makes a wait_change() that is blocked, or about
    // to block, return EINTR soon. May be called repeatedly.
    virtual void interrupt_wait() = 0;
    // TIOCM_* bits of the lines now (TIOCMGET); 0 or an errno.
    virtual int get_lines(int& tiocm) = 0;
    // The change counters (TIOCGICOUNT); 0 or an errno (some drivers lack them).
    virtual int get_counts(ModemCounts& counts) = 0;
    // CLOCK_MONOTONIC in nanoseconds.
    virtual std::int64_t now_ns() = 0;
    // Called once from the waiting thread: a late wake-up is a mistimed
    // edge, so the real lines ask for real-time scheduling. A sentence when
    // that was refused, empty otherwise.
    virtual std::string raise_priority() { return {}; }
};

} // namespace capture

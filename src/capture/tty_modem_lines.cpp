/*
 * Reads modem lines from a real tty through ioctl calls. After open() succeeds, one thread blocks
 * in wait_change() and then asks for the time, the lines and the counters, while another may call
 * interrupt_wait() to break the block with a signal. The two share the waiter's thread id and a
 * flag saying that it is valid.
 */
#include "capture/tty_modem_lines.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/serial.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace capture {

namespace {

int wake_signal() { return SIGRTMIN + 3; }

void ignore_wake(int) {}

void install_wake_handler()
{
    // A local static is initialised once, even with several threads calling, so reopening does not
    // install the handler again.
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = ignore_wake;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;   // no SA_RESTART: the blocked ioctl must return
        sigaction(wake_signal(), &action, nullptr);
        return true;
    }();
    (void)installed;
}

std::string reason(int err) { return std::generic_category().message(err); }

} // namespace

std::string TtyModemLines::open(const std::string& device)
{
    close();
    install_wake_handler();
    // O_NONBLOCK keeps the open from waiting for carrier, and O_NOCTTY keeps the tty from becoming
    // the controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "Cannot open " + device + ": " + reason(errno) + "; give the slicer's port with --serial.";
    int tiocm = 0;
    if (::ioctl(fd, TIOCMGET, &tiocm) < 0) {
        // Saved before ::close, which may overwrite errno.
        const int err = errno;
        ::close(fd);
        return "Cannot read the modem lines of " + device + ": " + reason(err) +
               "; give the slicer's serial port with --serial.";
    }
    fd_ = fd;
    return {};
}

void TtyModemLines::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int TtyModemLines::wait_change()
{
    // The id is stored before the flag is released, so interrupt_wait(), loading the flag with
    // acquire, sees this id when it sees true.
    waiter_.store(pthread_self(), std::memory_order_relaxed);
    waiting_.store(true, std::memory_order_release);
    const int rc = ::ioctl(fd_, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CD);
    const int err = rc < 0 ? errno : 0;
    waiting_.store(false, std::memory_order_release);
    return err;
}

void TtyModemLines::interrupt_wait()
{
    // The waiter is joined only after it has left run(), so its id stays valid here.
    if (waiting_.load(std::memory_order_acquire))
        pthread_kill(waiter_.load(std::memory_order_relaxed), wake_signal());
}

int TtyModemLines::get_lines(int& tiocm)
{
    return ::ioctl(fd_, TIOCMGET, &tiocm) < 0 ? errno : 0;
}

int TtyModemLines::get_counts(ModemCounts& counts)
{
    serial_icounter_struct icount {};
    // On failure the caller's counts stay untouched.
    if (::ioctl(fd_, TIOCGICOUNT, &icount) < 0)
        return errno;
    counts.cts = static_cast<std::uint32_t>(icount.cts);
    counts.dsr = static_cast<std::uint32_t>(icount.dsr);
    counts.rng = static_cast<std::uint32_t>(icount.rng);
    counts.dcd = static_cast<std::uint32_t>(icount.dcd);
    return 0;
}

std::int64_t TtyModemLines::now_ns()
{
    timespec ts {};
    // The monotonic clock does not jump when the date is set, so differences between two stamps
    // stay meaningful.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::string TtyModemLines::raise_priority()
{
    // Low and fixed: above every ordinary thread, below the kernel's own.
    sched_param param{};
    param.sched_priority = 10;
    // Acts on the calling thread, so the thread that waits for edges must make the call itself.
    // The error is the return value, not errno.
    const int e = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (e == 0) return {};
    return "The slicer thread runs at normal priority (" + std::string(std::strerror(e)) +
           "), so edges may be timed late under load; allow real-time scheduling with chrt or CAP_SYS_NICE.";
}

} // namespace capture

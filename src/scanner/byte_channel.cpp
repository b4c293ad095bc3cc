#include "scanner/byte_channel.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace scanner {

namespace {

class NullChannel final : public ByteChannel {};

// A write to a FIFO whose reader left raises SIGPIPE, which would end the
// program. Block it for this thread around the write and take back a
// signal the write itself raised, so only the error code remains.
ssize_t write_without_sigpipe(int fd, const std::uint8_t* data, std::size_t n)
{
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);

    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

    std::size_t done = 0;
    ssize_t rc = 0;
    while (done < n) {
        rc = ::write(fd, data + done, n - done);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 500) > 0 && !(p.revents & (POLLERR | POLLHUP))) continue;
            errno = EAGAIN;
        }
        if (rc <= 0) break;
        done += static_cast<std::size_t>(rc);
    }
    const int saved = rc == 0 ? EIO : errno;
    if (rc < 0 && saved == EPIPE && !was_pending) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {}
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    errno = saved;
    return done == n ? static_cast<ssize_t>(n) : -1;
}

class DeviceChannel final : public ByteChannel {
public:
    DeviceChannel(std::string path, WarningSink warn) : path_(std::move(path)), warn_(std::move(warn)) {}
    ~DeviceChannel() override { close_port(); }
    DeviceChannel(const DeviceChannel&) = delete;
    DeviceChannel& operator=(const DeviceChannel&) = delete;

    void init_port() override
    {
        if (ensure_open()) set_line();
    }

    void raise_dtr_rts() override
    {
        // A pty or a file has no modem lines; the ioctl failing there is no outage.
        if (!ensure_open() || !is_tty_) return;
        int bits = TIOCM_DTR | TIOCM_RTS;
        ::ioctl(fd_, TIOCMBIS, &bits);
    }

    bool send(std::span<const std::uint8_t> frame) override
    {
        if (!ensure_open()) return false;
        if (write_without_sigpipe(fd_, frame.data(), frame.size()) >= 0) {
            // Only a frame written shows the port is back; an open alone does not.
            if (down_) {
                down_ = false;
                if (warn_) warn_("Scanner port " + path_ + " is back; frames go out again.");
            }
            return true;
        }
        const int err = errno;
        close_port();
        outage("Scanner port " + path_ + " stopped taking frames (" + reason(err) +
               "); tracking goes on and the port is opened again at the next frame.");
        return false;
    }

private:
    static std::string reason(int err)
    {
        if (err == EAGAIN) return "its reader is not keeping up";
        return std::strerror(err);
    }

    void outage(const std::string& text)
    {
        if (down_) return;
        down_ = true;
        if (warn_) warn_(text);
    }

    bool ensure_open()
    {
        if (fd_ >= 0) return true;
        // The run's first open empties a regular file; later ones append.
        // A file is only created at the start and never under /dev, so a
        // pulled adapter is not replaced by a plain file.
        int flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
        if (!opened_before_) {
            flags |= O_TRUNC;
            if (path_.rfind("/dev/", 0) != 0) flags |= O_CREAT;
        } else {
            flags |= O_APPEND;
        }
        fd_ = ::open(path_.c_str(), flags, 0644);
        if (fd_ < 0) {
            const int err = errno;
            if (err == ENXIO) {
                outage("Scanner FIFO " + path_ + " has no reader; frames are dropped until one opens it.");
            } else {
                outage("Cannot open scanner port " + path_ + " (" + std::strerror(err) +
                       "); tracking goes on and the port is tried again at each frame.");
            }
            return false;
        }
        struct stat st{};
        ::fstat(fd_, &st);
        // A FIFO or a tty stays non-blocking: a stalled reader or a line that
        // never drains costs at most a short wait, never the end of the run.
        if (S_ISREG(st.st_mode)) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        is_tty_ = ::isatty(fd_) == 1;
        if (is_tty_) set_line();
        opened_before_ = true;
        return true;
    }

    void set_line()
    {
        if (!is_tty_) return;
        termios tio{};
        if (::tcgetattr(fd_, &tio) != 0) return;
        ::cfmakeraw(&tio);
        tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        ::cfsetispeed(&tio, B9600);
        ::cfsetospeed(&tio, B9600);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }

    void close_port()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        is_tty_ = false;
    }

    std::string path_;
    WarningSink warn_;
    int fd_ = -1;
    bool is_tty_ = false;
    bool opened_before_ = false;  // a later open appends instead of emptying
    bool down_ = false;           // an outage has been warned and not yet ended
};

} // namespace

std::unique_ptr<ByteChannel> make_byte_channel(const std::string& where, WarningSink warn)
{
    if (where == "none") return std::make_unique<NullChannel>();
    return std::make_unique<DeviceChannel>(where, std::move(warn));
}

} // namespace scanner

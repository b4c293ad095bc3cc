#include "iq/iq_input.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace iq {

FileIqInput::FileIqInput(std::string path, IqFormat format, platform::OpenWait wait, int input_fd)
    : path_(std::move(path)), format_(format), wait_(std::move(wait)), fd_(input_fd)
{
}

FileIqInput::~FileIqInput()
{
    if (owned_) ::close(fd_);
}

bool FileIqInput::open()
{
    if (path_ != "-") {
        fd_ = platform::open_waiting(path_, O_RDONLY | O_CLOEXEC, wait_);
        if (fd_ < 0) {
            error_ = errno == EINTR ? "Gave up waiting for the IQ samples from the FIFO " + path_ + "."
                                    : "Cannot read the IQ file " + path_ + ": " + std::strerror(errno) + "; check the name.";
            return false;
        }
        owned_ = true;
    }
    struct stat st{};
    if (::fstat(fd_, &st) != 0) {
        error_ = "Cannot read IQ from " + name() + ": " + std::strerror(errno) + ".";
        return false;
    }
    live_ = !S_ISREG(st.st_mode);
    if (S_ISDIR(st.st_mode)) {
        error_ = "The IQ file " + path_ + " is a folder; give a file of samples.";
        return false;
    }
    bytes_.resize(16384 * info(format_).bytes);
    return true;
}

long FileIqInput::read(std::complex<float>* out, std::size_t n, const std::stop_token& stop)
{
    const std::size_t size = info(format_).bytes;
    n = std::min(n, bytes_.size() / size);
    for (;;) {
        if (stop.stop_requested()) return -1;
        if (live_) {
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, 50);
            if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        }
        const ssize_t got = ::read(fd_, bytes_.data() + have_, n * size - have_);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            error_ = "Cannot read IQ from " + name() + ": " + std::strerror(errno) + ".";
            return -1;
        }
        if (got == 0) {
            if (have_) {
                error_ = "The IQ input " + name() + " ends in part of a sample: " + std::to_string(samples_ * size + have_) +
                         " bytes are not a whole number of " + std::to_string(size) + "-byte " + info(format_).name +
                         " samples (check --iq-format); what came before was decoded.";
                return -1;
            }
            return 0;
        }
        have_ += static_cast<std::size_t>(got);
        const std::size_t whole = have_ / size;
        if (whole == 0) continue;
        count_tamed(decode_iq(bytes_.data(), whole, format_, out), samples_);
        const std::size_t rest = have_ - whole * size;
        std::memmove(bytes_.data(), bytes_.data() + whole * size, rest);
        have_ = rest;
        samples_ += whole;
        return static_cast<long>(whole);
    }
}

} // namespace iq

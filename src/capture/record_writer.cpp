#include "capture/record_writer.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <system_error>

namespace capture {

namespace {
std::string reason(int err) { return std::generic_category().message(err); }
}

bool RecordWriter::open(const std::string& path, const platform::OpenWait& wait)
{
    close();
    error_.clear();
    path_ = path;
    const int fd = platform::open_waiting(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, wait);
    out_ = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (out_ == nullptr) {
        if (fd >= 0) ::close(fd);
        error_ = "Cannot write " + path + ": " + reason(errno) + "; give another file with --record.";
        return false;
    }
    std::setvbuf(out_, nullptr, _IOFBF, 1 << 16);
    return true;
}

bool RecordWriter::write(std::uint16_t record)
{
    if (out_ == nullptr)
        return false;
    const unsigned char bytes[2] = {static_cast<unsigned char>(record & 0xFF),
                                    static_cast<unsigned char>(record >> 8)};
    if (std::fwrite(bytes, 1, 2, out_) != 2)
        return fail_write(errno);
    return true;
}

bool RecordWriter::close()
{
    if (out_ == nullptr)
        return error_.empty();
    const bool flushed = std::fflush(out_) == 0;
    const int err = errno;
    const bool closed = std::fclose(out_) == 0;
    out_ = nullptr;
    if (!flushed || !closed) {
        error_ = "Cannot write " + path_ + ": " + reason(flushed ? errno : err) + "; the recording is incomplete.";
        return false;
    }
    return error_.empty();
}

bool RecordWriter::fail_write(int err)
{
    error_ = "Cannot write " + path_ + ": " + reason(err) + "; the recording is incomplete.";
    std::fclose(out_);
    out_ = nullptr;
    return false;
}

} // namespace capture

/*
 * Buffers records as byte pairs and writes them out when the buffer fills, on flush() or on
 * close(). A failed flush closes the descriptor and leaves error_ set; later calls tell a failure
 * from a file never opened by that text.
 */
#include "capture/record_writer.hpp"

#include "platform/write_whole.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace capture {

namespace {
std::string reason(int err) { return std::generic_category().message(err); }
}

bool RecordWriter::open(const std::string& path, const platform::OpenWait& wait)
{
    close();
    error_.clear();
    lost_reason_.clear();
    lost_ = 0;
    path_ = path;
    fd_ = platform::open_waiting(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, wait);
    if (fd_ < 0) {
        error_ = "Cannot write " + path + ": " + reason(errno) + "; give another file with --record.";
        return false;
    }
    return true;
}

bool RecordWriter::write(std::uint16_t record)
{
    if (fd_ < 0) {
        // After a failed open or write the record counts as lost; without an error no recording
        // was under way.
        if (!error_.empty()) ++lost_;
        return false;
    }
    buffer_[used_++] = static_cast<unsigned char>(record & 0xFF);
    buffer_[used_++] = static_cast<unsigned char>(record >> 8);
    // The buffer's size is even and reaching it flushes, so both bytes of the next record fit.
    return used_ < buffer_.size() || flush();
}

bool RecordWriter::flush()
{
    if (fd_ < 0) return error_.empty();
    // Half a record would shift every later one: the file keeps whole records.
    auto [err, done] = platform::write_all(fd_, reinterpret_cast<const char*>(buffer_.data()), used_);
    if (err != 0) {
        if (done % 2 != 0 && platform::cut_back(fd_, 1)) --done;
        // With 10 bytes buffered and 5 written, the cut leaves 4, and 3 records are lost.
        lost_ += (used_ - done) / 2;
        used_ = 0;
        ::close(fd_);
        fd_ = -1;
        lost_reason_ = reason(err);
        error_ = "Cannot write " + path_ + ": " + lost_reason_ + "; the recording is incomplete.";
        return false;
    }
    used_ = 0;
    return true;
}

bool RecordWriter::close()
{
    if (fd_ < 0) return error_.empty();
    if (!flush()) return false;
    if (::close(fd_) != 0 && error_.empty())
        error_ = "Cannot write " + path_ + ": " + reason(errno) + "; the recording is incomplete.";
    fd_ = -1;
    return error_.empty();
}

} // namespace capture

#include "tracking/id_log.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tracking {

bool IdLog::reopen(const std::string& path, const platform::OpenWait& wait)
{
    close();
    path_ = path;
    const int fd = platform::open_waiting(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_APPEND, wait);
    fp_ = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    if (!fp_) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    // Unbuffered: every line is in the file as soon as it is written, and a
    // failed write leaves nothing behind to be written twice later.
    std::setvbuf(fp_, nullptr, _IONBF, 0);
    return fp_ != nullptr;
}

void IdLog::begin()
{
    if (emptied_ || !fp_) return;
    emptied_ = true;
    // A FIFO or a terminal has nothing to empty.
    struct stat st {};
    if (::fstat(::fileno(fp_), &st) == 0 && S_ISREG(st.st_mode)) (void)::ftruncate(::fileno(fp_), 0);
}

void IdLog::close()
{
    if (fp_) std::fclose(fp_);
    fp_ = nullptr;
}

void IdLog::logging_step(std::int16_t id)
{
    if (!fp_ || id < 0 || id >= 2048 || seen_[id]) return;
    const bool ok = std::fprintf(fp_, "%03X\n", id) == 4;
    if (!ok) {
        // Left unlogged, so it is tried again the next time it is drawn.
        failure_reason_ = std::strerror(errno);
        unwritten_[id] = true;
        if (!write_failed_) {
            events_.warning("Cannot write the ID log " + path_ + " (" + failure_reason_ +
                            "); IDs are not logged until it can be written again.");
        }
        write_failed_ = true;
        std::clearerr(fp_);
        return;
    }
    write_failed_ = false;
    seen_[id] = true;
    events_.logged(id);
}

} // namespace tracking

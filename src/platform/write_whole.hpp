// Writing a buffer to a file descriptor for the outputs that must never
// leave half a unit (a record, a line) behind on a full disk.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace platform {

struct WriteOutcome {
    int error = 0;          // errno of the failure (EIO for a write that took nothing), 0 when all went
    std::size_t done = 0;   // bytes written before it
};

// Writes size bytes, going on after a signal, up to the first failure.
inline WriteOutcome write_all(int fd, const char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return {n == 0 ? EIO : errno, done};
    }
    return {0, done};
}

// Takes the last `bytes` written back off a regular file; false, leaving
// them, for a pipe or a tty, where what went has gone.
inline bool cut_back(int fd, std::size_t bytes)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end >= static_cast<off_t>(bytes)) (void)!::ftruncate(fd, end - static_cast<off_t>(bytes));
    return true;
}

} // namespace platform

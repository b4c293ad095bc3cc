// Writing a buffer of whole units (records, lines) to a file descriptor, for
// every output that must never leave half a unit behind on a full disk.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace platform {

struct WriteOutcome {
    int error = 0;             // errno of the failure (EIO for a write that took nothing), 0 when all went
    std::size_t written = 0;   // bytes that stay written
};

// Writes size bytes, going on after a signal. On a failure a regular file is
// cut back to the last whole unit of `unit` bytes; a pipe or tty keeps what went.
inline WriteOutcome write_whole(int fd, const char* data, std::size_t size, std::size_t unit)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const int err = n == 0 ? EIO : errno;
        const std::size_t partial = done % unit;
        struct stat st{};
        if (partial > 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            const off_t end = ::lseek(fd, 0, SEEK_CUR);
            if (end >= static_cast<off_t>(partial)) (void)!::ftruncate(fd, end - static_cast<off_t>(partial));
            done -= partial;
        }
        return {err, done};
    }
    return {0, done};
}

} // namespace platform

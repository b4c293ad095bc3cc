// Opening a path that may be a FIFO. open(2) on a FIFO blocks until the
// other end is opened, silently and past every signal; here the wait is
// said and can be given up.
#pragma once

#include <functional>
#include <string>

namespace platform {

struct OpenWait {
    // Called once when a FIFO's other end has not come for a second, with a
    // sentence such as "Waiting for a writer on the FIFO q."
    std::function<void(const std::string&)> say;
    // Asked every 50 ms while waiting; true ends the wait (errno EINTR).
    std::function<bool()> give_up;
};

// open(path, flags, 0644), except on a FIFO: for reading it returns once a
// writer has sent something (or hung up), for writing once a reader is there.
// The descriptor is blocking, as open(2) would give it. -1 with errno set.
int open_waiting(const std::string& path, int flags, const OpenWait& wait);

// "Waiting for a writer on the FIFO q." (or a reader): the one sentence for
// every FIFO whose other end has not come.
std::string fifo_wait_sentence(const std::string& path, bool reading);

} // namespace platform

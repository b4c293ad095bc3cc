// ModemLines on a real tty device.
#pragma once

#include "capture/modem_lines.hpp"

#include <atomic>
#include <pthread.h>

namespace capture {

class TtyModemLines final : public ModemLines {
public:
    TtyModemLines() = default;
    TtyModemLines(const TtyModemLines&) = delete;
    TtyModemLines& operator=(const TtyModemLines&) = delete;
    ~TtyModemLines() override { close(); }

    std::string open(const std::string& device) override;
    void close() override;
    int wait_change() override;
    void interrupt_wait() override;
    int get_lines(int& tiocm) override;
    int get_counts(ModemCounts& counts) override;
    std::int64_t now_ns() override;
    std::string raise_priority() override;

private:
    int fd_ = -1;
    // TIOCMIWAIT has no timeout and ignores a close; a signal with a handler
    // installed without SA_RESTART makes it return EINTR.
    std::atomic<bool> waiting_{false};
    std::atomic<pthread_t> waiter_{};
};

} // namespace capture

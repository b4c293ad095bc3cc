// The call log file: one line per call as it ends, CSV with a header row,
// or JSON lines when the name ends in ".jsonl". A file is opened for each
// write and appended to, so a restart or a log rotation loses nothing; a
// fresh or emptied CSV file gets its header first. A FIFO, pipe or terminal
// is opened once and kept, as its reader expects one stream. While the log
// cannot be written the lines wait in memory and go out, in order, once it can.
#pragma once

#include "platform/open_waiting.hpp"
#include "tracking/call_record.hpp"

#include <functional>
#include <string>

namespace tracking {

class CallLog {
public:
    using Warn = std::function<void(const std::string&)>;

    CallLog(std::string path, Warn warn);
    ~CallLog();
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;

    // Whether the file can be written now, giving a new CSV file its
    // header; the sentence when not. A FIFO waits for its reader, as `wait` says.
    std::string check(const platform::OpenWait& wait = {});

    void write(const CallRecord& call);
    // Writes what an outage held back; cheap when nothing waits.
    void retry();

    bool json() const { return json_; }
    std::size_t waiting() const;  // lines not yet on disk
    const std::string& failure_reason() const { return failure_; }   // of the last failed write

private:
    bool flush();
    // A new, empty CSV file gets the header row; 0 or the errno.
    int write_header_if_new(int fd) const;

    std::string path_;
    Warn warn_;
    bool json_;
    std::string pending_;          // lines not yet on disk, whole lines only
    int kept_fd_ = -1;             // a FIFO, pipe or terminal, open while its reader stays
    bool outage_ = false;          // the last write failed and has been warned
    std::string failure_;
};

} // namespace tracking

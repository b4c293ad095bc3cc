// The ID log: one line "%03X" for each distinct ID drawn on a channel line
// during the run, in the order first drawn.
#pragma once

#include "platform/open_waiting.hpp"
#include "tracking/event_stream.hpp"

#include <bitset>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tracking {

class IdLog {
public:
    explicit IdLog(EventStream& events) : events_(events) {}
    ~IdLog() { close(); }
    IdLog(const IdLog&) = delete;
    IdLog& operator=(const IdLog&) = delete;

    // Closes the stream of an earlier set-up and opens path again, to append.
    // False when it cannot be opened. A FIFO waits for its reader as `wait` says.
    bool reopen(const std::string& path, const platform::OpenWait& wait = {});
    // The set-up went through: the first time in the run, the file is
    // emptied, so it holds this run's IDs; later set-ups append to them. A
    // set-up that fails before this leaves an older log as it was.
    void begin();
    void close();
    bool is_open() const { return fp_ != nullptr; }

    // Writes id, flushed at once, unless it was logged before. With no stream
    // nothing is written and the ID stays unlogged.
    void logging_step(std::int16_t id);

    bool logged(std::int16_t id) const { return id >= 0 && id < 2048 && seen_[id]; }
    // IDs whose line could not be written and that have not been logged since;
    // with the reason of the last failed write, for the end of the run.
    std::size_t lost() const { return (unwritten_ & ~seen_).count(); }
    const std::string& failure_reason() const { return failure_reason_; }

private:
    EventStream& events_;
    std::FILE* fp_ = nullptr;
    std::string path_;
    bool emptied_ = false;       // begin() has emptied the file once
    bool write_failed_ = false;  // a failed write has been warned and none has worked since
    std::bitset<2048> seen_;     // every 11-bit ID written so far
    std::bitset<2048> unwritten_;   // every ID whose line failed to be written
    std::string failure_reason_;
};

} // namespace tracking

// upload/: finished calls sent where users play them back. Includes, of
// ours, only monitor/ and tracking/.
//
// A finished call with a recording, as the `call` event gives it: what an
// uploader or a hook is handed. Taken from the event's fields, or read back
// from its line in a queue file without trusting it; a call without a
// recording is none.
#pragma once

#include "monitor/site_state.hpp"
#include "site/site_event.hpp"
#include "tracking/call_record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace upload {

struct FinishedCall {
    std::int64_t start_ms = 0, end_ms = 0;   // Unix milliseconds
    int site = -1;                           // system ID, -1 unknown
    int lcn = 0;
    std::int64_t freq_hz = 0;                // 0 when the table has none
    int id = 0;
    std::string afs, alias, file;
    std::string tag, group;                  // the talkgroups file's Tag and Category, may be empty
    bool followed = false;
    std::string line;                        // the event line itself

    static std::optional<FinishedCall> from_event(const site::SiteEvent& e);
    static std::optional<FinishedCall> from_line(const std::string& line);
    // A queue file: the event line, and a line of the talkgroup's names (none in an older file's).
    static std::string names_line(const tracking::CallRecord& call);
    static std::optional<FinishedCall> from_queue_file(const std::string& text);
};

// Whether a recording is whole: a WAV's RIFF size is written when it is closed.
bool recording_complete(const std::string& path);

} // namespace upload

// upload/: finished calls sent where users play them back. Includes, of
// ours, only monitor/ and tracking/.
//
// A finished call with a recording, as the `call` event gives it: what an
// uploader or a hook is handed. Read from the event line without trusting
// it; a call without a recording is none.
#pragma once

#include "monitor/site_state.hpp"
#include "tracking/call_record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

    // Cheap enough for the decoding thread: only `call` lines naming a recording.
    static bool may_be(std::string_view line)
    {
        return line.find("\"ev\":\"call\"") != std::string_view::npos && line.find("\"file\":\"") != std::string_view::npos;
    }
    static std::optional<FinishedCall> from_line(const std::string& line);
    // A queue file: the event line, and a line of the talkgroup's names (none in an older file's).
    static std::string names_line(const tracking::CallRecord& call);
    static std::optional<FinishedCall> from_queue_file(const std::string& text);
};

// Whether a recording is whole: a WAV's RIFF size is written when it is closed.
bool recording_complete(const std::string& path);

} // namespace upload

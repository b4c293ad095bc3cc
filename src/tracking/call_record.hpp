// One call as the call log, the events and the screen's last-calls panel
// give it: one ID on one LCN from the message that names it until the
// channel falls idle or another ID takes it. A plain struct, so that other
// outputs can add their own fields; call_fields is the one place that
// says how each field is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tracking {

struct CallRecord {
    std::int64_t start_ms = 0;  // wall clock, milliseconds since the epoch
    std::int64_t end_ms = 0;
    double start_t = 0.0;       // stream time, seconds
    double end_t = 0.0;
    int site = -1;              // system ID, -1 while none has been heard
    int lcn = 0;
    std::string freq;           // "851.0125", empty when the table has none
    std::int64_t hz = 0;        // the same in Hz, 0 when none
    int id = 0;
    std::string afs;            // "03-043"
    std::string alias;          // from the talkgroups file, may be empty
    std::string description, tag, group;   // its Description, Tag and Category (the group), may be empty
    bool followed = false;      // the scanner was tuned to it
    std::string file;           // its recording from the band (IQ input), empty when none
    // Why it ended when not on the air: "control_lost" when the control
    // channel went away during it and the call was not heard again, so its
    // end is the moment the site was lost. Only in JSON, and only when set:
    // a CSV log keeps its columns.
    std::string end_reason;

    double duration_s() const { return static_cast<double>(end_ms - start_ms) / 1000.0; }
};

// "2026-12-24T04:37:35.123+01:00": local time with milliseconds and offset.
std::string iso_time(std::int64_t ms);

struct CallField {
    enum class Kind { text, number, flag };
    const char* name;
    std::string value;  // as CSV writes it; empty text is JSON null
    Kind kind;
};

// The fields in their order: start, end, duration_s, site, lcn, freq, id,
// afs, alias, followed, file, talkgroup (each new one last, so a CSV log
// begun before it keeps its columns).
std::vector<CallField> call_fields(const CallRecord& call);

std::string csv_header();                      // "start,end,...\n"
std::string csv_line(const CallRecord& call);  // one row, quoted where needed, "\n"
// The fields as JSON members, without braces: "\"start\":\"...\",...".
std::string json_members(const CallRecord& call);

} // namespace tracking

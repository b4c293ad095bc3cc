// What a site reports, as one typed value: every output (the JSON lines,
// call log, page model, MQTT, recorder, per-call files, uploads) reads these
// fields and never parses a line back. `line` is the same event as --events
// writes it, for outputs that pass the JSON on as it stands.
//
// The views and pointers are valid only during Output::event: an output
// that keeps anything copies it.
#pragma once

#include "decode/ccdat.hpp"
#include "tracking/call_record.hpp"

#include <cstdint>
#include <string_view>

namespace tracking {
struct RunCounts;
}

namespace site {

enum class EventKind : std::uint8_t {
    msg,        // a message reached the tracker: `message`
    sysid,      // a system ID drawn: `id`
    active,     // a channel line got an ID: `message` (cmd, lcn, stat, id)
    inactive,   // a channel fell idle: `lcn`, `id` the one that left it
    status,     // an assignment to a status LCN above the channels: `lcn`, `id`, `text` the code ("queued", ...)
    tune,       // the scanner sent to a voice channel: `lcn`, `freq`, `hz`
    park,       // the scanner parked: `freq`, `hz`
    logged,     // an ID written to the ID log: `id`
    polarity,   // the slicer's polarity flipped: `flag` inverted
    warning,    // a one-sentence problem: `text`
    call,       // a call ended: `call`
    conversation,   // a talkgroup's calls within the gap are over: `id`; the rest only in `line`
    control,    // the control channel in use: `freq`, `flag` found, `ppm`, `fit`; after a move `text` the one it left
    ppm,        // IQ: the measured frequency error moved: `ppm`
    survey,     // IQ: the survey settled an LCN's frequency: `lcn`, `freq`, `hz`, `fit` the assignments that agree
    recording,  // a call's recording is complete (or it was heard unrecorded): `id`, `lcn`, `freq`, `text` the file
    figures,    // the running decode figures, for live outputs: `counts`, `text` the sync state, `extra`
    end,        // the run ends: `counts`, `extra`
};

struct SiteEvent {
    EventKind kind = EventKind::msg;
    double t = 0;                      // stream time, seconds
    std::string_view wall{};             // UTC, "2027-01-02T04:38:26.123Z"
    decode::ccdat message{};
    int lcn = 0;
    int id = 0;
    std::string_view freq{};             // "851.0125", as the frequency table writes it
    std::int64_t hz = 0;               // the same in Hz, 0 when there is none
    std::string_view text{};
    bool flag = false;
    double ppm = 0;
    std::size_t fit = 0;
    const tracking::CallRecord* call = nullptr;
    const tracking::RunCounts* counts = nullptr;
    std::string_view extra{};            // figures, end: more JSON members, each with its leading comma
    std::string_view line{};             // the event as one JSON object, without a line end
};

} // namespace site

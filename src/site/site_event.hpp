// What a site reports, as one typed value: every output (the JSON lines,
// call log, page model, MQTT, recorder, per-call files, uploads) reads these
// fields and never parses a line back. `line` is the same event as --events
// writes it, for outputs that pass the JSON on as it stands; it is there only
// when an output's reads_lines() says it wants it.
//
// The views and pointers are valid only during Output::event: an output
// that keeps anything copies it.
#pragma once

#include "decode/ccdat.hpp"
#include "tracking/call_record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    conversation,   // a talkgroup's calls within the gap are over: `id`, `conversation`
    control,    // the control channel in use: `freq`, `flag` found, `ppm`, `fit`; after a move `text` the one it left
    ppm,        // IQ: the measured frequency error moved: `ppm`
    survey,     // IQ: the survey settled an LCN's frequency: `lcn`, `freq`, `hz`, `fit` the assignments that agree
    recording,  // a call's recording is complete (or it was heard unrecorded): `id`, `lcn`, `freq`, `text` the file
    figures,    // the running decode figures, for live outputs: `counts`, `text` the sync state, `live`, `extra`
    end,        // the run ends: `counts`, `extra`
};

// Beside the counts of a figures event: what the live outputs show.
struct LiveFigures {
    std::optional<double> ppm;              // IQ: the measured frequency error, once locked
    std::optional<std::uint64_t> sdr_overflows, sdr_dropped;   // a live SDR's
    int voice_listeners = -1;               // of the page's voice; -1 when it is off
    double voice_dropped_s = 0;             // the page's voice lost to slow listeners
    std::optional<double> voice_lost_s;     // the followed call's voice lost to a slow reader
    std::uint64_t sync_losses = 0;          // the site's health: syncs lost, 0 when none
    double longest_queue_s = 0;             // and its longest wait for a channel, 0 when none
};

// A talkgroup's calls within the conversation gap, over.
struct Conversation {
    std::int64_t start_ms = 0, end_ms = 0;   // wall clock
    double airtime_s = 0;                    // of its calls
    int calls = 0;
    std::vector<int> lcns;                   // the channels used
    std::string alias;                       // may be empty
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
    const LiveFigures* live = nullptr;   // figures
    const Conversation* conversation = nullptr;
    std::string_view extra{};            // figures, end: more JSON members, each with its leading comma
    std::string_view line{};             // the event as one JSON object, without a line end
};

} // namespace site

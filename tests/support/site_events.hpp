// A typed site event from the line --events writes, with the storage its
// views point into: tests write their cases as the lines a user reads.
#pragma once

#include "monitor/json_fields.hpp"
#include "site/site_event.hpp"
#include "tracking/call_record.hpp"
#include "tracking/event_stream.hpp"

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

// Turns one line of JSON into a typed event that stays valid by itself. event_of_line maps the
// "ev" name to a kind through event_kind, fills the strings and records held here, then points e
// at them. Since e refers to its sibling members, a copied or moved OwnedEvent would still refer
// to the old one, so it is built on the heap and only its unique_ptr is handed around.
struct OwnedEvent {
    site::SiteEvent e;
    std::string freq, text, line;
    tracking::CallRecord call;
    tracking::RunCounts counts;
    site::LiveFigures live;
};

// Kinds by name; an unknown "ev" gives no event.
inline std::optional<site::EventKind> event_kind(const std::string& ev)
{
    using K = site::EventKind;
    static const std::map<std::string, K> kinds = {
        {"msg", K::msg},           {"sysid", K::sysid},       {"active", K::active},   {"inactive", K::inactive},
        {"status", K::status},     {"tune", K::tune},         {"park", K::park},       {"logged", K::logged},
        {"polarity", K::polarity}, {"warning", K::warning},   {"call", K::call},       {"control", K::control},
        {"ppm", K::ppm},           {"recording", K::recording}, {"figures", K::figures}, {"end", K::end},
    };
    const auto it = kinds.find(ev);
    if (it == kinds.end()) return std::nullopt;
    return it->second;
}

// The event of one line, or none when the line is no event object.
inline std::unique_ptr<OwnedEvent> event_of_line(std::string_view line)
{
    namespace field = monitor::field;
    // With exceptions turned off, malformed text parses to a discarded value, which is not an
    // object, so it ends in the same nullptr as a bare number or array.
    const monitor::Json j = monitor::Json::parse(line, nullptr, false);
    if (!j.is_object()) return nullptr;
    const auto kind = event_kind(field::text(j, "ev"));
    if (!kind) return nullptr;
    auto o = std::make_unique<OwnedEvent>();
    o->line = std::string(line);
    site::SiteEvent& e = o->e;
    e.kind = *kind;
    e.t = field::number(j, "t").value_or(0.0);
    e.lcn = field::lcn(j);
    // A negative id becomes 0 here, which is why the call branch below reads the field again to
    // tell a missing ID from a real 0.
    e.id = std::max(0, field::id(j, "id"));
    o->freq = field::text(j, "freq");
    // The field that fills text depends on the kind: a status line gives its "code", a recording
    // its "file", and kinds not named here their "text".
    o->text = *kind == site::EventKind::status    ? field::text(j, "code")
              : *kind == site::EventKind::figures ? field::text(j, "sync")
              : *kind == site::EventKind::recording ? field::text(j, "file")
              : *kind == site::EventKind::control   ? field::text(j, "moved_from")
                                                    : field::text(j, "text");
    if (*kind == site::EventKind::call) {
        // A call without a start, an LCN and an ID is none.
        if (!monitor::parse_iso_time(field::text(j, "start")) || e.lcn < 0 || field::id(j, "id") < 0) return nullptr;
        tracking::CallRecord& c = o->call;
        // Seconds are rounded to whole milliseconds, so 12.3456 s gives 12346. An unreadable time
        // gives 0; only the end can come to that, as the start was checked above.
        const auto ms = [&](const char* name) {
            const auto t = monitor::parse_iso_time(field::text(j, name));
            return t ? static_cast<std::int64_t>(std::llround(*t * 1000.0)) : 0;
        };
        c.start_ms = ms("start");
        c.end_ms = ms("end");
        c.lcn = e.lcn;
        c.id = e.id;
        c.freq = o->freq;
        c.afs = field::text(j, "afs");
        c.alias = field::text(j, "alias");
        c.file = field::text(j, "file");
        c.followed = field::flag(j, "followed");
        c.end_reason = field::text(j, "end_reason");
        const std::string site = field::text(j, "site");
        // The site is written in hexadecimal, so "1F" gives 31; -1 stands for no site.
        c.site = site.empty() ? -1 : static_cast<int>(std::stol(site, nullptr, 16));
        e.call = &c;
    }
    if (*kind == site::EventKind::figures || *kind == site::EventKind::end) {
        o->counts.records = field::count(j, "records", 0);
        o->counts.syncs = field::count(j, "syncs", 0);
        o->counts.messages = field::count(j, "messages", 0);
        o->counts.bad = field::count(j, "bad", 0);
        o->counts.lost = field::count(j, "lost", 0);
        // Left without a default, unlike the figures below, so a missing ppm stays distinct from a
        // measured 0.
        o->live.ppm = field::number(j, "ppm");
        o->live.voice_listeners = field::integer(j, "voice_listeners");
        o->live.sync_losses = field::count(j, "sync_losses", 0);
        o->live.longest_queue_s = field::number(j, "longest_queue_s").value_or(0.0);
        o->live.voice_dropped_s = field::number(j, "voice_dropped_s").value_or(0.0);
        e.counts = &o->counts;
        e.live = &o->live;
    }
    // Set once the strings have their final contents, since a later assignment could move the
    // characters.
    e.freq = o->freq;
    e.text = o->text;
    e.line = o->line;
    return o;
}

} // namespace test_support

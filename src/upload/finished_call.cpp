/*
 * Builds a FinishedCall either straight from a call event or by parsing its JSON line again, and
 * tells whether a recording has been closed. names_line() writes the talkgroup's names as a second
 * line, and from_queue_file() reads both lines back, the first through from_line(). Input that
 * does not hold a usable call gives nullopt.
 */
#include "upload/finished_call.hpp"

#include "monitor/json_fields.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace upload {

std::optional<FinishedCall> FinishedCall::from_event(const site::SiteEvent& e)
{
    if (e.kind != site::EventKind::call || !e.call || e.call->file.empty()) return std::nullopt;
    const tracking::CallRecord& r = *e.call;
    return FinishedCall{.start_ms = r.start_ms, .end_ms = r.end_ms, .site = r.site, .lcn = r.lcn, .freq_hz = r.hz,
                        .id = r.id, .afs = r.afs, .alias = r.alias, .file = r.file, .tag = r.tag, .group = r.group,
                        .followed = r.followed,
                        .line = std::string(e.line)};
}

std::optional<FinishedCall> FinishedCall::from_line(const std::string& line)
{
    // With exceptions off, bad JSON parses to a discarded value, which is_object() turns away.
    const auto j = monitor::Json::parse(line, nullptr, false);
    if (!j.is_object() || monitor::field::text(j, "ev") != "call") return std::nullopt;
    FinishedCall c;
    const auto start = monitor::parse_iso_time(monitor::field::text(j, "start"));
    const auto end = monitor::parse_iso_time(monitor::field::text(j, "end"));
    c.lcn = monitor::field::lcn(j);
    c.id = monitor::field::id(j, "id");
    c.file = monitor::field::text(j, "file");
    if (!start || !end || c.lcn < 0 || c.id < 0 || c.file.empty()) return std::nullopt;
    c.start_ms = static_cast<std::int64_t>(std::llround(*start * 1000.0));
    c.end_ms = static_cast<std::int64_t>(std::llround(*end * 1000.0));
    const std::string site = monitor::field::text(j, "site");
    // Read as hex: "1A" gives 26.
    if (!site.empty()) c.site = static_cast<int>(std::strtol(site.c_str(), nullptr, 16));
    const std::string freq = monitor::field::text(j, "freq");
    // The line holds MHz: "851.0125" becomes 851012500 Hz, rounded since the product may fall just
    // beside a whole number.
    if (!freq.empty()) c.freq_hz = std::llround(std::strtod(freq.c_str(), nullptr) * 1e6);
    c.afs = monitor::field::text(j, "afs");
    c.alias = monitor::field::text(j, "alias");
    c.followed = monitor::field::flag(j, "followed");
    c.line = line;
    return c;
}

std::string FinishedCall::names_line(const tracking::CallRecord& call)
{
    monitor::Json j;
    j["tag"] = call.tag;
    j["group"] = call.group;
    return monitor::to_text(j);
}

std::optional<FinishedCall> FinishedCall::from_queue_file(const std::string& text)
{
    const auto end = text.find('\n');
    auto call = from_line(text.substr(0, end));
    if (!call || end == std::string::npos) return call;
    // Without a second newline, npos makes the length huge and substr() stops at the end of the
    // text. Names that do not parse leave tag and group empty but keep the call.
    const auto names = monitor::Json::parse(text.substr(end + 1, text.find('\n', end + 1) - end - 1), nullptr, false);
    if (names.is_object()) {
        call->tag = monitor::field::text(names, "tag");
        call->group = monitor::field::text(names, "group");
    }
    return call;
}

bool recording_complete(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char h[8] = {};
    // A missing file, or one under 8 bytes, is not complete, so callers go on waiting.
    if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return false;
    if (h[0] != 'R' || h[1] != 'I' || h[2] != 'F' || h[3] != 'F') return true;   // not a WAV: taken as it is
    // Little-endian length of all after the first 8 bytes: a 16044-byte WAV is whole when this
    // reads 16036. The top byte is widened before the shift so it cannot reach an int's sign bit.
    const std::uint64_t riff = h[4] | (h[5] << 8) | (h[6] << 16) | (static_cast<std::uint64_t>(h[7]) << 24);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return !ec && riff + 8 == size;
}

} // namespace upload

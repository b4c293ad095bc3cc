/*
 * Turns one call into text for the CSV log and for JSON. call_fields settles names, order and
 * number formats once; the header, the CSV row and the JSON members are loops over its result, so
 * a field added there reaches them together. The exception is end_reason, which json_members adds
 * by itself. The functions keep no state between calls.
 */
#include "tracking/call_record.hpp"

#include "tracking/json_text.hpp"

#include <cstdio>
#include <ctime>

namespace tracking {

std::string iso_time(std::int64_t ms)
{
    std::int64_t s = ms / 1000;
    int milli = static_cast<int>(ms % 1000);
    // Division rounds toward zero, so a time before the epoch needs a borrow: -1 ms gives s 0 and
    // milli -1, which become -1 and 999.
    if (milli < 0) {
        milli += 1000;
        --s;
    }
    const std::time_t t = static_cast<std::time_t>(s);
    std::tm lt{};
    localtime_r(&t, &lt);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &lt);
    const long off = lt.tm_gmtoff / 60;
    char buf[64];
    // The sign is printed apart from the digits, or hours and minutes would both carry it: -210
    // minutes gives '-', 3 and 30, so "-03:30".
    std::snprintf(buf, sizeof buf, "%s.%03d%c%02ld:%02ld", date, milli, off < 0 ? '-' : '+', (off < 0 ? -off : off) / 60,
                  (off < 0 ? -off : off) % 60);
    return buf;
}

std::vector<CallField> call_fields(const CallRecord& c)
{
    using K = CallField::Kind;
    char duration[32], site[8], id[8];
    std::snprintf(duration, sizeof duration, "%.3f", c.duration_s());
    std::snprintf(site, sizeof site, "%03X", c.site);
    std::snprintf(id, sizeof id, "%03X", c.id);
    return {
        {"start", iso_time(c.start_ms), K::text},
        {"end", iso_time(c.end_ms), K::text},
        {"duration_s", duration, K::number},
        {"site", c.site < 0 ? "" : site, K::text},
        {"lcn", std::to_string(c.lcn), K::number},
        {"freq", c.freq, K::text},
        {"id", id, K::text},
        {"afs", c.afs, K::text},
        {"alias", c.alias, K::text},
        {"followed", c.followed ? "1" : "0", K::flag},
        {"file", c.file, K::text},
        {"talkgroup", std::to_string(c.id), K::number},   // the ID in decimal, as call servers count
    };
}

std::string csv_header()
{
    std::string out;
    // A default record will do, as the names and their order do not depend on the values.
    for (const CallField& f : call_fields(CallRecord{})) out += (out.empty() ? "" : ",") + std::string(f.name);
    return out + "\n";
}

namespace {

std::string csv_quoted(const std::string& v)
{
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    // A quote inside the value is doubled: 6" pipe becomes "6"" pipe".
    std::string out = "\"";
    for (char c : v) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

} // namespace

std::string csv_line(const CallRecord& call)
{
    std::string out;
    bool first = true;
    for (const CallField& f : call_fields(call)) {
        if (!first) out += ',';
        first = false;
        out += csv_quoted(f.value);
    }
    return out + "\n";
}

std::string json_members(const CallRecord& call)
{
    std::string out;
    for (const CallField& f : call_fields(call)) {
        if (!out.empty()) out += ',';
        out += json_string(f.name) + ":";
        switch (f.kind) {
        case CallField::Kind::number: out += f.value; break;
        case CallField::Kind::flag: out += f.value == "1" ? "true" : "false"; break;
        case CallField::Kind::text: out += f.value.empty() ? "null" : json_string(f.value); break;
        }
    }
    // The fields above have already filled out, so the leading comma has something to follow.
    if (!call.end_reason.empty()) out += ",\"end_reason\":" + json_string(call.end_reason);
    return out;
}

} // namespace tracking

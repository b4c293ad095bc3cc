/*
 * Adds up finished calls per ID and per LCN, and turns the totals into members of a JSON object or
 * a plain text table. add is called once per ended call; both outputs only read the totals, so
 * they can be made at any time and in either order. IDs come out in ascending order because ids_
 * is a sorted map.
 */
#include "tracking/run_summary.hpp"

#include "tracking/json_text.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace tracking {

void RunSummary::add(const CallRecord& call)
{
    // The first call of an ID creates its entry with zero totals.
    PerId& p = ids_[call.id];
    ++p.calls;
    p.airtime_s += call.duration_s();
    p.last_ms = std::max(p.last_ms, call.end_ms);
    // An LCN outside 1..32 still counts for its ID, but has no place in busy_s_, whose element 0
    // stays unused.
    if (call.lcn >= 1 && call.lcn <= 32) busy_s_[call.lcn] += call.duration_s();
}

namespace {

double share(double busy_s, double run_s) { return run_s > 0 ? std::min(1.0, busy_s / run_s) : 0.0; }

} // namespace

std::string RunSummary::json_members(double run_s) const
{
    // Starts with a comma because the text is appended to members that are already there.
    std::string out = ",\"ids\":[";
    char buf[160];
    bool first = true;
    for (const auto& [id, p] : ids_) {
        std::snprintf(buf, sizeof buf, "%s{\"id\":\"%03X\",\"calls\":%d,\"airtime_s\":%.3f,\"last\":%s}", first ? "" : ",",
                      id, p.calls, p.airtime_s, json_string(iso_time(p.last_ms)).c_str());
        out += buf;
        first = false;
    }
    out += "],\"lcns\":[";
    first = true;
    for (int n = 1; n <= 32; ++n) {
        if (busy_s_[n] <= 0) continue;
        std::snprintf(buf, sizeof buf, "%s{\"lcn\":%d,\"busy\":%.4f}", first ? "" : ",", n, share(busy_s_[n], run_s));
        out += buf;
        first = false;
    }
    return out + "]";
}

std::string RunSummary::table(const RunCounts& c, double run_s, const std::function<std::string(int)>& name) const
{
    std::string out = "ID   NAME                  CALLS   AIRTIME  LAST HEARD\n";
    char buf[256];
    for (const auto& [id, p] : ids_) {
        // The name is cut or padded to 20 bytes, so the columns after it stay in place.
        std::snprintf(buf, sizeof buf, "%03X  %-20.20s  %5d  %7.1f s  %s\n", id, name(id).c_str(), p.calls, p.airtime_s,
                      iso_time(p.last_ms).c_str());
        out += buf;
    }
    out += "\nLCN  BUSY\n";
    for (int n = 1; n <= 32; ++n) {
        if (busy_s_[n] <= 0) continue;
        std::snprintf(buf, sizeof buf, "%3d  %5.1f %%\n", n, 100.0 * share(busy_s_[n], run_s));
        out += buf;
    }
    std::snprintf(buf, sizeof buf, "\n%" PRIu64 " messages, %" PRIu64 " bad, %" PRIu64 " records lost, %.1f s of signal\n",
                  c.messages, c.bad, c.lost, run_s);
    return out + buf;
}

} // namespace tracking

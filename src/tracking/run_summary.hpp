// What a run heard, for the end event and the --summary table: per ID the
// calls, the airtime and when it was last heard; per LCN the share of the
// run it was busy; and the decode figures.
#pragma once

#include "tracking/call_record.hpp"
#include "tracking/event_stream.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace tracking {

class RunSummary {
public:
    void add(const CallRecord& call);

    // ,"ids":[...],"lcns":[...] for the end event; run_s is the stream time of the run.
    std::string json_members(double run_s) const;
    // The table on standard output. name gives the alias or AFS of an ID.
    std::string table(const RunCounts& counts, double run_s, const std::function<std::string(int)>& name) const;

private:
    struct PerId {
        int calls = 0;
        double airtime_s = 0.0;
        std::int64_t last_ms = 0;
    };
    std::map<int, PerId> ids_;
    std::array<double, 33> busy_s_{};  // airtime by LCN
};

} // namespace tracking

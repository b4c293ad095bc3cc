// A talkgroup's calls that follow each other within a gap, on any channel,
// are one conversation: the site hands a talkgroup a new channel at every
// key-up, so one exchange of several speakers is many calls. The call log
// keeps its row per call; this joins them and tells each conversation once
// it is over (no call of its talkgroup started within the gap after its
// last end, and none is on the air).
//
// An output of the site's events. It never writes from inside an event:
// conversations over are told at the next refresh, and at the end.
#pragma once

#include "site/output.hpp"
#include "tracking/event_stream.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tracking {

struct Conversation {
    int id = 0;                   // the talkgroup (or individual) ID
    std::int64_t start_ms = 0, end_ms = 0;   // wall clock, as the call log's
    double start_t = 0, end_t = 0;           // stream time
    double airtime_s = 0;         // the calls' durations added
    int calls = 0;
    std::set<int> lcns;           // channels used
    std::string alias;
};

class Conversations final : public site::Output {
public:
    bool reads_lines() const override { return false; }   // typed fields only
    static constexpr double default_gap_s = 2.0;

    Conversations(EventStream& events, double gap_s) : events_(events), gap_s_(gap_s) {}

    void event(const site::SiteEvent& e) override;
    void warnings(std::vector<std::string>& out) override;
    std::string finish(std::chrono::steady_clock::time_point deadline) override;

    std::uint64_t told() const { return told_; }

private:
    void close_due(double now_t, bool all);

    EventStream& events_;
    const double gap_s_;
    double now_t_ = 0;
    std::map<int, Conversation> open_;            // by ID
    std::array<int, 33> on_air_{};                // by LCN: the ID whose call is on it, 0: none (stored id + 1)
    std::vector<Conversation> over_;              // to tell at the next refresh
    std::uint64_t told_ = 0;
};

} // namespace tracking

// Calls from the channel lines: one opens when a line gets an ID and closes
// when the channel falls idle or another ID takes it. Each closed call goes
// to the sink whole, with its frequency, AFS, alias and whether the scanner
// was on it.
#pragma once

#include "scanner/frequency_table.hpp"
#include "tracking/afs.hpp"
#include "tracking/call_clock.hpp"
#include "tracking/call_record.hpp"
#include "tracking/talkgroups.hpp"

#include <array>
#include <deque>
#include <functional>
#include <optional>

namespace tracking {

class CallTracker {
public:
    using Sink = std::function<void(const CallRecord&)>;
    static constexpr std::size_t recent_kept = 40;

    CallTracker(const CallClock& clock, const scanner::FrequencyTable& freqs, const TalkgroupTable* talkgroups,
                AfsSplit split, Sink sink);

    void started(int lcn, int id, int site);  // closes what the LCN carried first
    // As started, but the call it closes is handed back instead of to the
    // sink, so the new call is open before anything else is told of either.
    struct Opened {
        bool opened = false;               // false: the same call, drawn again
        std::optional<CallRecord> closed;  // what the LCN carried before
    };
    Opened open_call(int lcn, int id, int site);
    void ended(int lcn);
    void followed(int lcn);                   // the scanner is on this LCN's call
    void recorded(int lcn, const std::string& file);   // this LCN's call is being recorded into file
    void finish();                            // the run ends: every open call closes now

    // The tracker has forgotten its channels (a new screen set-up): an open
    // call goes on if its line is drawn again with its ID; one that is not,
    // within the longest hold a channel can have, ended when it was forgotten.
    void forget();
    // The control channel was lost at stream time `t_s` and is heard again
    // now: an open call that is not drawn again ended then, marked so.
    void control_lost(double t_s);
    void message();                           // after every good message
    void heard(int lcn, int id);              // an assignment, before the tracker draws it

    const std::optional<CallRecord>& open(int lcn) const { return open_[lcn]; }
    const std::deque<CallRecord>& recent() const { return recent_; }  // newest first
    std::string alias_or_afs(int id) const;

private:
    std::optional<CallRecord> close(int lcn);

    const CallClock& clock_;
    const scanner::FrequencyTable& freqs_;
    const TalkgroupTable* talkgroups_;
    AfsSplit split_;
    Sink sink_;
    std::array<std::optional<CallRecord>, 33> open_{};
    std::array<bool, 33> forgotten_{};        // open, not drawn again since forget()
    std::int64_t forgotten_ms_ = 0;
    double forgotten_t_ = 0.0;
    int messages_since_forget_ = 0;
    bool lost_ = false;                       // the forgetting was a lost control channel
    std::deque<CallRecord> recent_;
};

} // namespace tracking

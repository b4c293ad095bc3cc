// monitor/: the site model the page and MQTT show, fed by the event stream.
// Includes, of ours, only tracking/.
//
// The sites the page and MQTT show, behind one lock. Whoever changes a site
// does it through change(); the updates it returns go, in order and still
// under the lock, to every listener (an SSE client's queue, the MQTT
// publisher), which must only copy them.
#pragma once

#include "monitor/site_state.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace monitor {

struct Update {
    std::string kind;   // "site", "channels", "call", "figures", "conversation"
    std::string site;   // the site's key
    Json data;
    std::optional<Call> call = std::nullopt;   // kind "call": the call as it was then (the site goes on changing before listeners hear it)
    std::string sse() const;   // "event: kind\ndata: {...}\n\n"
};

// What an output holds and has lost, for the metrics. An output that
// retries counts each attempt that failed in `failures`.
struct OutputFigures {
    std::uint64_t queued = 0;
    std::uint64_t dropped = 0;
    std::uint64_t failures = 0;
};

class Hub {
public:
    using Listener = std::function<void(const Update&)>;
    using Change = std::function<void(SiteState&, std::vector<Update>&)>;

    // The listener is added and the state it starts from taken in one step,
    // so no update falls between them.
    int listen(Listener listener, Json* state = nullptr);
    void unlisten(int handle);

    // Creates the site on first use.
    void change(const std::string& key, const Change& fn);

    Json state_json() const;   // {"sites": {key: state}}
    // Calls after seq `after_seq` or ending from `from`, across sites in start order, at most limit.
    // A seq counts per site: `site` (a site's key or name, "" all) picks the site it counts in.
    Json calls_json(std::uint64_t after_seq, WallTime from, std::size_t limit, const std::string& site = "") const;
    Json talkgroups_json() const;
    Json conversations_json() const;   // {key: [conversation, ...]}
    std::size_t sites() const;

    // Kept under the output's name ("mqtt", "events", ...), replacing what it said before.
    void set_output(const std::string& name, const OutputFigures& figures);
    using Reader = std::function<void(const std::map<std::string, SiteState>&, const std::map<std::string, OutputFigures>&)>;
    // Every site and output as they stand, under the lock: fn must only read.
    void read(const Reader& fn) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, SiteState> sites_;
    std::map<std::string, OutputFigures> outputs_;
    std::map<int, Listener> listeners_;
    int next_handle_ = 1;
};

} // namespace monitor

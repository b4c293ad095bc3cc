// The page's follow and lockout requests, taken between records of the main
// loop: each is applied as the M key would apply it, and answered.
#pragma once

#include "driver/id_entry.hpp"
#include "driver/live_outputs.hpp"
#include "driver/sites.hpp"
#include "driver/run_status.hpp"
#include "driver/session.hpp"

#include <string>

namespace driver {

class PageRequests {
public:
    PageRequests(Session& session, Sites& sites, RunStatus& status, IdEntry& id_entry, LiveOutputs& live)
        : session_(session), sites_(sites), status_(status), id_entry_(id_entry), live_(live) {}

    // False when a set-up failed and the run must end at once.
    bool take();

private:
    // The sentence why a request cannot be applied, or empty once it is.
    std::string apply(const monitor::ControlRequest& r);
    // A follow or lockout applied to the follow list; the sentence why not, or empty.
    std::string change_follow_list(tracking::ListFollower& list, const monitor::ControlRequest& r);

    Session& session_;
    Sites& sites_;
    RunStatus& status_;
    IdEntry& id_entry_;
    LiveOutputs& live_;
};

} // namespace driver

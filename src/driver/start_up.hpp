// The start-up sequence, from the checks of the command line's files to the
// status screen: each site's pieces opened and built, the slicers'
// interrupts taken, the sources started, the wait for data, the followed
// IDs, the set-ups.
#pragma once

#include "driver/heartbeat.hpp"
#include "driver/id_entry.hpp"
#include "driver/live_outputs.hpp"
#include "driver/run_status.hpp"
#include "driver/session.hpp"
#include "driver/sites.hpp"

#include <functional>
#include <vector>

namespace driver {

// Makes site number k's input on that site's ring and stand-ins.
using InputMakers = std::function<site::SiteInput(std::size_t k, site::Site& site)>;

class StartUp {
public:
    StartUp(Session& session, const std::vector<Options>& site_options, Sites& sites, RunStatus& status,
            Heartbeat& heartbeat, IdEntry& id_entry, LiveOutputs& live, web::VoiceFeed& voice_feed)
        : session_(session), site_options_(site_options), sites_(sites), status_(status), heartbeat_(heartbeat),
          id_entry_(id_entry), live_(live), voice_feed_(voice_feed) {}

    // 0 when the main loop may run; RunStatus::ended_by_user, or the exit status.
    // `check_inputs`: the options' input files are looked at before anything is opened.
    int run(const InputMakers& make_input, bool check_inputs);

private:
    int open_outputs();
    int start_sources();
    int wait_for_data();
    int take_id();

    Session& session_;
    const std::vector<Options>& site_options_;
    Sites& sites_;
    RunStatus& status_;
    Heartbeat& heartbeat_;
    IdEntry& id_entry_;
    LiveOutputs& live_;
    web::VoiceFeed& voice_feed_;
};

} // namespace driver

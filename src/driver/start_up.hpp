// The start-up sequence, from the checks of the command line's files to the
// status screen: the pieces opened and built, the slicer's interrupt taken,
// the source started, the wait for data, the followed ID, the set-up.
#pragma once

#include "driver/id_entry.hpp"
#include "driver/live_outputs.hpp"
#include "driver/parts.hpp"
#include "driver/run_status.hpp"
#include "driver/session.hpp"
#include "driver/heartbeat.hpp"

namespace driver {

class StartUp {
public:
    StartUp(Session& session, Parts& parts, RunStatus& status, Heartbeat& heartbeat, IdEntry& id_entry,
            LiveOutputs& live)
        : session_(session), parts_(parts), status_(status), heartbeat_(heartbeat), id_entry_(id_entry),
          live_(live) {}

    // 0 when the main loop may run; RunStatus::ended_by_user, or the exit status.
    int run(const SourceFactory& source_factory);

private:
    int open_outputs();
    int wait_for_data();
    int take_id();

    Session& session_;
    Parts& parts_;
    RunStatus& status_;
    Heartbeat& heartbeat_;
    IdEntry& id_entry_;
    LiveOutputs& live_;
};

} // namespace driver

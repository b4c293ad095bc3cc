// The run after start-up: the main loop's passes and what they call out to,
// M for a new ID, Ctrl-X, each record into the decoding chain, and the idle
// pass that ends a headless file.
#pragma once

#include "driver/id_entry.hpp"
#include "driver/live_outputs.hpp"
#include "driver/main_loop.hpp"
#include "driver/page_requests.hpp"
#include "driver/parts.hpp"
#include "driver/run_status.hpp"
#include "driver/session.hpp"
#include "driver/heartbeat.hpp"

#include <chrono>
#include <cstdint>

namespace driver {

class RunLoop final : private LoopActions {
public:
    RunLoop(Session& session, Parts& parts, RunStatus& status, Heartbeat& heartbeat, IdEntry& id_entry,
            LiveOutputs& live)
        : session_(session), parts_(parts), status_(status), heartbeat_(heartbeat), id_entry_(id_entry),
          requests_(session, parts, status, id_entry, live),
          loop_(session.keys, parts.feed, *this, std::chrono::milliseconds(1))
    {
        heartbeat.set_between_records([this] {
            if (!requests_.take()) loop_.ef = 1;
        });
    }

    void run();

private:
    bool manual() override;
    void shut_down() override;
    void take(std::span<const std::uint16_t> records) override;
    bool idle() override;
    bool termination_requested() override { return session_.termination_requested(); }

    Session& session_;
    Parts& parts_;
    RunStatus& status_;
    Heartbeat& heartbeat_;
    IdEntry& id_entry_;
    PageRequests requests_;
    MainLoop loop_;
};

} // namespace driver

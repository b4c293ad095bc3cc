// The run after start-up: the main loop's passes and what they call out to,
// M for a new ID, Ctrl-X, each site's records into its decoding chain, Tab
// for the next site on the terminal, and the idle pass that ends a headless
// file.
#pragma once

#include "driver/heartbeat.hpp"
#include "driver/id_entry.hpp"
#include "driver/live_outputs.hpp"
#include "driver/main_loop.hpp"
#include "driver/page_requests.hpp"
#include "driver/run_status.hpp"
#include "driver/session.hpp"
#include "driver/sites.hpp"

#include <chrono>
#include <cstdint>
#include <vector>

namespace driver {

class RunLoop final : private LoopActions {
public:
    static constexpr int key_next_site = '\t';

    RunLoop(Session& session, Sites& sites, RunStatus& status, Heartbeat& heartbeat, IdEntry& id_entry,
            LiveOutputs& live)
        : session_(session), sites_(sites), status_(status), heartbeat_(heartbeat), id_entry_(id_entry),
          requests_(session, sites, status, id_entry, live),
          loop_(session.keys, feeds(sites), *this, std::chrono::milliseconds(1))
    {
        heartbeat.set_between_records([this] {
            if (!requests_.take()) loop_.ef = 1;
        });
    }

    void run();

private:
    static std::vector<capture::RecordFeed*> feeds(Sites& sites);

    bool manual() override;
    void shut_down() override;
    void take(std::size_t feed, std::span<const std::uint16_t> records) override;
    bool idle() override;
    bool key(int ch) override;
    bool termination_requested() override { return session_.termination_requested(); }

    Session& session_;
    Sites& sites_;
    RunStatus& status_;
    Heartbeat& heartbeat_;
    IdEntry& id_entry_;
    PageRequests requests_;
    MainLoop loop_;
};

} // namespace driver

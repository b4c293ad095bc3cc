// The site's health over a run: only what happened is said, so a quiet run's
// end is as it always was.
#include "tracking/site_health.hpp"

#include <gtest/gtest.h>

namespace {

constexpr double tps = 1193182.0;
std::uint64_t at(double s) { return static_cast<std::uint64_t>(s * tps); }

// Syncs every 30 ms from `from` to `to` s, records every 5 ms.
void syncing(tracking::SiteHealth& h, std::uint64_t& syncs, double from, double to, bool on)
{
    for (double t = from; t < to; t += 0.005) {
        if (on && static_cast<long>(t * 1000 + 0.5) % 30 == 0) ++syncs;
        h.sync_watch(at(t), syncs);
    }
}

} // namespace

TEST(SiteHealth, AQuietRunSaysNothingAndEachLongLossCountsOnce)
{
    tracking::SiteHealth h;
    std::uint64_t syncs = 0;
    syncing(h, syncs, 0, 10, true);
    syncing(h, syncs, 10, 10.9, false);   // a few frames missed: no loss
    syncing(h, syncs, 10.9, 20, true);
    EXPECT_EQ(h.json_members(20, {}), "");
    EXPECT_EQ(h.line(20, {}), "");
    syncing(h, syncs, 20, 25, false);     // one loss, however long
    syncing(h, syncs, 25, 30, true);
    syncing(h, syncs, 30, 31.5, false);
    syncing(h, syncs, 31.5, 32, true);
    EXPECT_EQ(h.sync_losses(), 2u);
}

TEST(SiteHealth, MovesQueueWaitsStatusRatesAndTheErrorsRange)
{
    tracking::SiteHealth h;
    h.moved();
    h.queued(0x1A3, 10.0);
    h.queued(0x1A3, 11.0);   // the same wait repeated
    h.assigned(0x1A3, 14.5);
    h.assigned(0x2B4, 15.0);  // never queued
    h.queued(0x2B4, 20.0);
    h.assigned(0x2B4, 21.0);
    h.ppm(-1.24);
    h.ppm(0.4);
    EXPECT_DOUBLE_EQ(h.longest_queue_s(), 4.5);
    EXPECT_EQ(h.json_members(1800, {{"queued", 3}, {"denied", 1}}),
              ",\"control_moves\":1,\"longest_queue_s\":4.5,\"statuses_per_hour\":{\"queued\":6.0,\"denied\":2.0},"
              "\"ppm_range\":[-1.2,0.4]");
    EXPECT_EQ(h.line(1800, {{"queued", 3}}),
              "1 control-channel move, queued 6.0 an hour, longest queue 4.5 s, frequency error -1.2 to +0.4 ppm\n");
}

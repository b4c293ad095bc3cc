// How the site holds up over a run: control-channel moves, frame-sync
// losses, the status codes an hour, the longest wait in the queue and the
// measured frequency error's range (each channel's busy share is the run
// summary's). Fed on the decoding path; said in the
// end event only where something happened, so a quiet run ends as before.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tracking {

class SiteHealth {
public:
    static constexpr double sync_lost_after_s = 1.0;   // longer without a sync than a few missed frames

    void moved() { ++moves_; }
    // After every record: stream ticks and the frame syncs accepted so far.
    void sync_watch(std::uint64_t ticks, std::uint64_t syncs)
    {
        const double t_s = static_cast<double>(ticks) / 1193182.0;
        if (syncs != syncs_seen_) {
            syncs_seen_ = syncs;
            last_sync_s_ = t_s;
            lost_ = false;
        } else if (!lost_ && last_sync_s_ >= 0 && t_s - last_sync_s_ > sync_lost_after_s) {
            lost_ = true;
            ++sync_losses_;
        }
    }
    void queued(int id, double t_s);     // the site answered id's request with "queued"
    void assigned(int id, double t_s);   // id was given a channel
    void ppm(double value);

    std::uint64_t moves() const { return moves_; }
    std::uint64_t sync_losses() const { return sync_losses_; }
    double longest_queue_s() const { return longest_queue_s_; }

    // ,"control_moves":1,"sync_losses":2,"longest_queue_s":3.2,"ppm_range":[-1.2,0.4] with only the
    // members that are not zero, and "statuses_per_hour" from `statuses` (name and count) when any was heard.
    std::string json_members(double run_s, const std::vector<std::pair<std::string, std::uint64_t>>& statuses) const;
    // "2 control-channel moves, 1 sync loss, ..." for the summary table, or empty.
    std::string line(double run_s, const std::vector<std::pair<std::string, std::uint64_t>>& statuses) const;

private:
    std::uint64_t moves_ = 0, sync_losses_ = 0;
    double last_sync_s_ = -1;
    std::uint64_t syncs_seen_ = 0;
    bool lost_ = false;
    std::array<double, 0x800> queued_at_{};   // by ID, 0: not queued
    double longest_queue_s_ = 0;
    std::optional<double> ppm_min_, ppm_max_;
};

} // namespace tracking

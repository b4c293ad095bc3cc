/*
 * Gathers a run's site figures and words them twice, as JSON members and as a line of text. Queue
 * waits are paired by ID: queued() stores a start time, and assigned() turns it into a wait and
 * clears it. Both writers leave out figures with nothing to tell and return an empty string when
 * none is left.
 */
#include "tracking/site_health.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace tracking {

void SiteHealth::queued(int id, double t_s)
{
    // The wait counts from the first answer; a repeat of it changes nothing.
    if (id >= 0 && id < 0x800 && queued_at_[static_cast<std::size_t>(id)] == 0) queued_at_[static_cast<std::size_t>(id)] = std::max(t_s, 1e-9);
}

void SiteHealth::assigned(int id, double t_s)
{
    // The ID indexes a table of 0x800 entries, so others are dropped.
    if (id < 0 || id >= 0x800) return;
    double& at = queued_at_[static_cast<std::size_t>(id)];
    // An assignment with no queue answer before it is no wait. Queued at 10.0 s, repeated at 11.5
    // and assigned at 13.2 gives 3.2 s. Clearing the entry lets the ID's next request start a new
    // wait.
    if (at == 0) return;
    longest_queue_s_ = std::max(longest_queue_s_, t_s - at);
    at = 0;
}

void SiteHealth::ppm(double value)
{
    // The first reading becomes both ends of the range, so the two optionals are set together and
    // testing one is enough.
    ppm_min_ = std::min(ppm_min_.value_or(value), value);
    ppm_max_ = std::max(ppm_max_.value_or(value), value);
}

std::string SiteHealth::json_members(double run_s, const std::vector<std::pair<std::string, std::uint64_t>>& statuses) const
{
    // Each member brings its own leading comma, since the result is appended inside an object that
    // already has members.
    std::string out;
    char buf[96];
    if (moves_) out += ",\"control_moves\":" + std::to_string(moves_);
    if (sync_losses_) out += ",\"sync_losses\":" + std::to_string(sync_losses_);
    if (longest_queue_s_ > 0) {
        std::snprintf(buf, sizeof buf, ",\"longest_queue_s\":%.1f", longest_queue_s_);
        out += buf;
    }
    // A run time of zero gives no rate, which also avoids the division. Six codes in 1800 s come
    // out as 12.0 an hour.
    if (!statuses.empty() && run_s > 0) {
        std::string rates;
        for (const auto& [name, n] : statuses) {
            std::snprintf(buf, sizeof buf, "%s\"%s\":%.1f", rates.empty() ? "" : ",", name.c_str(), static_cast<double>(n) * 3600.0 / run_s);
            rates += buf;
        }
        out += ",\"statuses_per_hour\":{" + rates + "}";
    }
    // A range of exactly 0 to 0 is left out, as if nothing had been measured.
    if (ppm_min_ && (*ppm_min_ != 0 || *ppm_max_ != 0)) {
        std::snprintf(buf, sizeof buf, ",\"ppm_range\":[%.1f,%.1f]", *ppm_min_, *ppm_max_);
        out += buf;
    }
    return out;
}

std::string SiteHealth::line(double run_s, const std::vector<std::pair<std::string, std::uint64_t>>& statuses) const
{
    std::string out;
    char buf[96];
    const auto add = [&](const std::string& part) { out += (out.empty() ? "" : ", ") + part; };
    if (moves_) add(std::to_string(moves_) + (moves_ == 1 ? " control-channel move" : " control-channel moves"));
    if (sync_losses_) add(std::to_string(sync_losses_) + (sync_losses_ == 1 ? " sync loss" : " sync losses"));
    if (!statuses.empty() && run_s > 0)
        for (const auto& [name, n] : statuses) {
            std::snprintf(buf, sizeof buf, "%s %.1f an hour", name.c_str(), static_cast<double>(n) * 3600.0 / run_s);
            add(buf);
        }
    if (longest_queue_s_ > 0) {
        std::snprintf(buf, sizeof buf, "longest queue %.1f s", longest_queue_s_);
        add(buf);
    }
    if (ppm_min_ && (*ppm_min_ != 0 || *ppm_max_ != 0)) {
        std::snprintf(buf, sizeof buf, "frequency error %+.1f to %+.1f ppm", *ppm_min_, *ppm_max_);
        add(buf);
    }
    // The line end is added only to a text, so an empty result prints no blank line.
    return out.empty() ? out : out + "\n";
}

} // namespace tracking

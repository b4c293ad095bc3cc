// What one site is doing, as the page and MQTT show it: the busy channels,
// the calls, the talkgroups heard, channel occupancy and the decode figures.
// Plain data changed by one writer at a time (the hub's lock).
#pragma once

#include "tracking/afs.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace monitor {

using Json = nlohmann::ordered_json;
// JSON text for a page or a broker. Names and aliases come from files and
// peers in any encoding: bytes that are not UTF-8 become U+FFFD instead of
// ending the program.
inline std::string to_text(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Seconds since the Unix epoch.
using WallTime = double;
std::string iso_time(WallTime t);                 // "2026-12-24T03:37:35.123Z"
std::optional<WallTime> parse_iso_time(const std::string& text);
std::string hex_id(int id);                        // "1A3"

struct Call {
    std::uint64_t seq = 0;      // order of starting, from 1
    WallTime start = 0;
    std::optional<WallTime> end;
    int lcn = 0;
    int id = 0;
    std::string freq;           // MHz, empty when unknown
    std::string afs;
    std::string alias;
    bool followed = false;
    std::string file;           // its recording, empty when none; not shown to pages or peers
    std::string end_reason;     // "control_lost" when its end is the moment the control channel went; else empty
    Json to_json(const std::string& site) const;   // the call log's fields, and seq
    // A call as a `call` event or a peer's message carries it; none without a start, LCN and ID.
    static std::optional<Call> from_json(const Json& j);
};

struct ChannelLine {
    int id = -1;                // -1: idle
    WallTime since = 0;
    std::string alias;
};

struct TalkgroupStats {
    std::uint64_t calls = 0;
    double airtime_s = 0;
    WallTime last = 0;
    std::string alias;
    std::array<std::uint32_t, 24> hourly{};   // calls started in each of the last 24 hours, oldest first
    std::int64_t newest_hour = -1;            // hour number (since the epoch) of hourly's last cell
};

struct Figures {
    std::uint64_t records = 0, messages = 0, bad = 0, lost = 0;
    double rate = 0;                          // good messages per second
    std::string sync = "searching";           // "locked", "searching", "no signal"
    std::optional<double> ppm;                // measured by an SDR source
    std::uint64_t dropped = 0;                // events the model could not keep up with
    std::optional<int> voice_listeners;       // the page's call audio, when it is served
    double voice_dropped_s = 0;               // audio slow listeners lost
    std::map<std::string, std::uint64_t> statuses;   // status codes heard ("queued", ...), by name
    std::string control;                      // IQ: the control channel in use, MHz; empty before it is found
    std::uint64_t control_moves = 0;          // times the site moved it
    std::uint64_t sync_losses = 0;            // frame syncs stopped for more than a second
    double longest_queue_s = 0;               // the longest wait from "queued" to a channel
    std::deque<std::pair<std::int64_t, double>> ppm_minutes;   // (minute since the epoch, ppm), the last hour
    void ppm_at(WallTime at, double value);
};

class SiteState {
public:
    static constexpr int lcns = 32;                   // LCN 0..31
    static constexpr std::size_t kept_calls = 5000;   // for /api/calls; the page shows the last 200
    static constexpr int occupancy_minutes = 60;

    std::string name;            // --site, or the system ID
    tracking::AfsSplit afs_split;   // how this site writes IDs as agency-fleet-subfleet (--afs)
    std::string afs_of(int id) const { return tracking::format_afs(id, afs_split); }
    int sysid = -1;
    bool online = true;
    int followed_id = -1;        // the ID being followed, -1 none
    std::string follow_list, lockout_list;   // with a follow list, as written
    int tuned_lcn = 0;           // LCN the scanner is on for it, 0 parked
    std::string tuned_freq;
    bool tuned_on_air = false;   // the tuned channel has not fallen idle since the tune
    Figures figures;

    // A call begins: the line shows id; an older call on the LCN ends first.
    // Returns the calls ended and begun, in that order.
    std::deque<const Call*> start_call(int lcn, int id, WallTime at);
    const Call* end_call(int lcn, WallTime at);       // null when the LCN was idle
    std::deque<const Call*> end_all(WallTime at);
    // A call known whole (from a peer or a call record): replaces the open one of the same LCN and ID.
    const Call* put_call(Call call);
    // The tables' frequency and name for id's call open on lcn; null when there is none.
    const Call* name_call(int lcn, int id, const std::string& freq, const std::string& alias);
    // The scanner was tuned to lcn's call, at freq; null when no call is open there.
    const Call* mark_followed(int lcn, const std::string& freq);
    // The call open on the tuned channel is followed, as the call log has it, though
    // it took the channel over with no tune of its own; null when nothing changed.
    const Call* follow_tuned();
    // Busy time up to `at`, into the occupancy minutes.
    void account(WallTime at);

    const ChannelLine& channel(int lcn) const { return channels_[static_cast<std::size_t>(lcn)]; }
    const std::deque<Call>& calls() const { return calls_; }
    const Call* call(std::uint64_t seq) const;   // null once it is no longer kept
    const std::map<int, TalkgroupStats>& talkgroups() const { return talkgroups_; }
    // Running totals of the run, for the metrics.
    std::uint64_t calls_started() const { return next_seq_ - 1; }
    std::uint64_t followed_calls() const { return followed_calls_; }
    double airtime_s() const;      // of the calls ended
    int busy_channels() const;

    Json header_json() const;                          // name, sysid, online, followed
    Json channels_json() const;
    Json figures_json() const;
    Json occupancy_json() const;
    Json talkgroups_json() const;
    // Conversations over, newest last (--conversations); kept_conversations at most.
    static constexpr std::size_t kept_conversations = 1000;
    void put_conversation(Json conversation);
    Json conversations_json() const { return Json(conversations_); }
    Json calls_json(std::uint64_t after_seq, WallTime from, std::size_t limit) const;
    Json to_json() const;                              // everything the page starts from

private:
    Call* open_call(int lcn);
    const Call* open_call(int lcn) const;
    void count_talkgroup(const Call& c);

    std::array<ChannelLine, lcns> channels_{};
    std::array<std::uint64_t, lcns> open_seq_{};       // seq of the call open on each LCN, 0 none
    std::deque<Call> calls_;
    std::deque<Json> conversations_;
    std::uint64_t next_seq_ = 1;
    std::uint64_t followed_calls_ = 0;
    std::map<int, TalkgroupStats> talkgroups_;
    std::array<std::array<float, occupancy_minutes>, lcns> busy_{};   // busy seconds per minute
    std::int64_t newest_minute_ = -1;
    WallTime accounted_to_ = 0;
};

} // namespace monitor

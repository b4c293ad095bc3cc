/*
 * Keeps the state of one site as calls start, get named and end, and writes it out as JSON. A call
 * that starts or ends changes several things together: the deque of recent calls, the LCN's entry
 * in open_seq_, its row in channels_ and the talkgroup's totals. account() charges channel time to
 * minutes and has to run before a row changes. Calls are found by sequence number, which works
 * because numbers are handed out without gaps and calls leave only from the front. Nothing here
 * locks; the hub calls it under its mutex.
 */
#include "monitor/site_state.hpp"

#include "monitor/json_fields.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace monitor {

std::string iso_time(WallTime t)
{
    // Rounded to whole milliseconds before the split, so a carry reaches the seconds: 1.9996
    // becomes 2000 ms and is written as 2 s and .000, where rounding the fraction alone would give
    // 1000.
    const auto ms_total = static_cast<std::int64_t>(std::floor(t * 1000.0 + 0.5));
    const std::time_t s = static_cast<std::time_t>(ms_total / 1000);
    std::tm tm{};
    gmtime_r(&s, &tm);
    char buf[40];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(buf + n, sizeof buf - n, ".%03dZ", static_cast<int>(ms_total % 1000));
    return buf;
}

// Needs the six date and time fields; the zone may be missing and then counts as UTC. Anything out
// of range gives nullopt instead of a guessed time.
std::optional<WallTime> parse_iso_time(const std::string& text)
{
    std::tm tm{};
    int y, mo, d, h, mi;
    double sec;
    char rest[16] = {};
    const int got = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%lf%15s", &y, &mo, &d, &h, &mi, &sec, rest);
    // Seconds may reach 60.999 for a leap second, which the sum below carries into the next
    // minute.
    if (got < 6 || y < 1970 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 ||
        mi > 59 || !(sec >= 0 && sec < 61))
        return std::nullopt;
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    double offset = 0;   // "Z", nothing, or ±HH:MM
    const std::string zone = rest;
    if (!zone.empty() && zone != "Z") {
        int oh = 0, om = 0;
        char sign = 0;
        if (std::sscanf(zone.c_str(), "%c%2d:%2d", &sign, &oh, &om) != 3 || (sign != '+' && sign != '-') || oh < 0 ||
            oh > 14 || om < 0 || om > 59)
            return std::nullopt;
        offset = (sign == '+' ? 1 : -1) * (oh * 3600.0 + om * 60.0);
    }
    // The offset is taken away to reach UTC: 12:00 at +02:00 has an offset of 7200 s and becomes
    // 10:00.
    const double t = static_cast<double>(timegm(&tm)) + sec - offset;
    if (t < 0 || t >= 253402300800.0) return std::nullopt;   // 1970 to 9999, as iso_time writes them
    return t;
}

// Three digits of the low 11 bits: 26 gives "01A". A missing ID of -1 would come out as "7FF", so
// callers with an optional ID test for it first.
std::string hex_id(int id)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03X", id & 0x7FF);
    return buf;
}

// Start, LCN and ID are required; other fields fall back to empty. A missing or unreadable end
// leaves the call open. The sequence number is not read, since it counts within one site and
// put_call() assigns it.
std::optional<Call> Call::from_json(const Json& j)
{
    Call c;
    const auto start = parse_iso_time(field::text(j, "start"));
    c.lcn = field::lcn(j);
    c.id = field::id(j, "id");
    if (!start || c.lcn < 0 || c.id < 0) return std::nullopt;
    c.start = *start;
    c.end = parse_iso_time(field::text(j, "end"));
    if (c.end && *c.end < c.start) return std::nullopt;   // a peer's call that ends before it starts
    c.freq = field::text(j, "freq");
    c.afs = field::text(j, "afs");
    c.alias = field::text(j, "alias");
    c.followed = field::flag(j, "followed");
    c.file = field::text(j, "file");
    c.end_reason = field::text(j, "end_reason");
    return c;
}

// An open call has a null end and duration. The file field is not written.
Json Call::to_json(const std::string& site) const
{
    Json j;
    j["seq"] = seq;
    j["start"] = iso_time(start);
    j["end"] = end ? Json(iso_time(*end)) : Json(nullptr);
    j["duration_s"] = end ? Json(std::round((*end - start) * 1000.0) / 1000.0) : Json(nullptr);
    j["site"] = site;
    j["lcn"] = lcn;
    // Types as the events' call records have them: empty text is null, followed a boolean.
    const auto text = [](const std::string& v) { return v.empty() ? Json(nullptr) : Json(v); };
    j["freq"] = text(freq);
    j["id"] = hex_id(id);
    j["talkgroup"] = id;
    j["afs"] = text(afs);
    j["alias"] = text(alias);
    j["followed"] = followed;
    if (!end_reason.empty()) j["end_reason"] = end_reason;
    return j;
}

// The numbers in calls_ run without gaps, so the position is a subtraction: with 101 at the front,
// 150 is at index 49. Code that adds a call must take the next number and append, or this finds
// the wrong one.
const Call* SiteState::call(std::uint64_t seq) const
{
    if (calls_.empty() || seq < calls_.front().seq || seq > calls_.back().seq) return nullptr;
    return &calls_[static_cast<std::size_t>(seq - calls_.front().seq)];
}

const Call* SiteState::open_call(int lcn) const { return const_cast<SiteState*>(this)->open_call(lcn); }

// An entry of 0 stands for no open call. A call that has already dropped off the front also gives
// null. The LCN is used as an index unchecked, so callers test its range first.
Call* SiteState::open_call(int lcn)
{
    const auto seq = open_seq_[static_cast<std::size_t>(lcn)];
    if (seq == 0 || calls_.empty() || seq < calls_.front().seq) return nullptr;
    return &calls_[static_cast<std::size_t>(seq - calls_.front().seq)];
}

// Counts a call once, when it is first stored; airtime is added separately when it ends. hourly
// covers 24 hours with newest_hour in the last slot.
void SiteState::count_talkgroup(const Call& c)
{
    auto& tg = talkgroups_[c.id];
    ++tg.calls;
    tg.last = std::max(tg.last, c.start);
    if (!c.alias.empty()) tg.alias = c.alias;
    const auto hour = static_cast<std::int64_t>(std::floor(c.start / 3600.0));
    if (hour > tg.newest_hour) {
        // With newest_hour 100 and a call in hour 102 the slots move left by two and the last two
        // are cleared. A gap of 24 hours or more clears them all.
        const auto shift = std::min<std::int64_t>(hour - tg.newest_hour, 24);
        std::rotate(tg.hourly.begin(), tg.hourly.begin() + shift, tg.hourly.end());
        std::fill(tg.hourly.end() - shift, tg.hourly.end(), 0u);
        tg.newest_hour = hour;
    }
    const auto back = tg.newest_hour - hour;
    // A late call lands in its own hour: three hours back is slot 20. One older than the window
    // counts only in the totals.
    if (back < 24) ++tg.hourly[static_cast<std::size_t>(23 - back)];
}

// Returns the calls it changed, the ended one before the new one, so they can be published in that
// order. Empty when the LCN is out of range or the same call is still open.
std::deque<const Call*> SiteState::start_call(int lcn, int id, WallTime at)
{
    std::deque<const Call*> changed;
    if (lcn < 0 || lcn >= lcns) return changed;
    // Must come before channels_ changes, so the time up to now is charged to what was on air
    // until now.
    account(at);
    // The line drawn again after a screen set-up: the call goes on. Another
    // ID only ever takes a channel through an idle line or a new ID.
    if (const Call* open = open_call(lcn); open && !open->end && open->id == id) return changed;
    if (const Call* ended = end_call(lcn, at)) changed.push_back(ended);
    Call c;
    c.seq = next_seq_++;
    c.start = at;
    c.lcn = lcn;
    c.id = id;
    c.afs = afs_of(id);
    // The talkgroup's last known alias serves until name_call() brings one.
    if (auto it = talkgroups_.find(id); it != talkgroups_.end()) c.alias = it->second.alias;
    count_talkgroup(c);
    calls_.push_back(c);
    if (calls_.size() > kept_calls) calls_.pop_front();
    open_seq_[static_cast<std::size_t>(lcn)] = c.seq;
    channels_[static_cast<std::size_t>(lcn)] = {id, at, c.alias};
    changed.push_back(&calls_.back());
    return changed;
}

// Clears the LCN's entry and row even when the call itself is no longer kept, so the channel
// cannot stay busy. Null means there was no call to end.
const Call* SiteState::end_call(int lcn, WallTime at)
{
    if (lcn < 0 || lcn >= lcns) return nullptr;
    account(at);
    Call* c = open_call(lcn);
    open_seq_[static_cast<std::size_t>(lcn)] = 0;
    channels_[static_cast<std::size_t>(lcn)] = {};
    if (!c || c->end) return nullptr;
    // An end earlier than the start is raised to it, so airtime never shrinks.
    c->end = std::max(at, c->start);
    talkgroups_[c->id].airtime_s += *c->end - c->start;
    return c;
}

std::deque<const Call*> SiteState::end_all(WallTime at)
{
    std::deque<const Call*> ended;
    for (int lcn = 0; lcn < lcns; ++lcn)
        if (const Call* c = end_call(lcn, at)) ended.push_back(c);
    return ended;
}

// Stores a finished or open call record in one of three ways: over the LCN's open call with the
// same ID, over its latest ended call with the same ID, or as a new call. The first two correct
// what the channel lines already counted, so they do not call count_talkgroup() again.
const Call* SiteState::put_call(Call call)
{
    if (call.lcn < 0 || call.lcn >= lcns) return nullptr;
    Call* open = open_call(call.lcn);
    // A record without an end may not reopen a call that has ended.
    if (open && open->id == call.id && (!open->end || call.end)) {
        // The record is whole: its fields win, the sequence stays.
        if (open->end && call.end) talkgroups_[call.id].airtime_s -= *open->end - open->start;
        const bool was_open = !open->end;
        if (call.followed != open->followed) call.followed ? ++followed_calls_ : --followed_calls_;   // the record knows
        // Listeners know the call by its number, and call() relies on the numbers having no gaps.
        call.seq = open->seq;
        *open = call;
        if (call.end) {
            talkgroups_[call.id].airtime_s += *call.end - call.start;
            if (was_open) {   // ended without its line falling idle here (forgotten at a set-up)
                open_seq_[static_cast<std::size_t>(call.lcn)] = 0;
                channels_[static_cast<std::size_t>(call.lcn)] = {};
            }
        }
        if (!call.alias.empty()) talkgroups_[call.id].alias = call.alias;
        return open;
    }
    // A record for a call already ended here is for the LCN's latest ended
    // call (its times may count from another clock: the wall, where the stream
    // counts from the start). The call that took the channel over may be open
    // after it.
    for (auto it = calls_.rbegin(); call.end && it != calls_.rend() && it - calls_.rbegin() < 64; ++it) {
        // Open calls and other LCNs are passed over. The first ended call on this LCN decides: the
        // same ID is replaced, another ID means the record is for a call not seen here.
        if (it->lcn != call.lcn || !it->end) continue;
        if (it->id != call.id) break;
        call.seq = it->seq;
        if (call.followed != it->followed) call.followed ? ++followed_calls_ : --followed_calls_;
        // The old length is swapped for the record's: a call counted as 10 s with a record of 12.5
        // s adds 2.5 s in all.
        talkgroups_[call.id].airtime_s -= *it->end - it->start;
        if (call.end) talkgroups_[call.id].airtime_s += *call.end - call.start;
        if (!call.alias.empty()) talkgroups_[call.id].alias = call.alias;
        *it = call;
        return &*it;
    }
    if (!call.end) end_call(call.lcn, call.start);   // a new call on the LCN ends the one it took the channel from
    call.seq = next_seq_++;
    if (call.followed) ++followed_calls_;
    // Only here is the record new to the totals, so it is counted in full.
    count_talkgroup(call);
    if (call.end) talkgroups_[call.id].airtime_s += *call.end - call.start;
    calls_.push_back(call);
    if (calls_.size() > kept_calls) calls_.pop_front();
    // An ended record must not touch the channel's row, as another call may be on air there.
    if (!call.end) {
        open_seq_[static_cast<std::size_t>(call.lcn)] = call.seq;
        channels_[static_cast<std::size_t>(call.lcn)] = {call.id, call.start, call.alias};
    }
    return &calls_.back();
}

// Applies only while the same ID is still open on the LCN, so a late name cannot reach the next
// call. A known frequency stays. The alias goes to the call, the row and the talkgroup, from which
// start_call() takes it next time.
const Call* SiteState::name_call(int lcn, int id, const std::string& freq, const std::string& alias)
{
    if (lcn < 0 || lcn >= lcns) return nullptr;
    Call* c = open_call(lcn);
    if (!c || c->end || c->id != id) return nullptr;
    if (c->freq.empty()) c->freq = freq;
    if (!alias.empty()) {
        c->alias = alias;
        channels_[static_cast<std::size_t>(lcn)].alias = alias;
        talkgroups_[id].alias = alias;
    }
    return c;
}

// Safe to repeat: followed_calls_ goes up only the first time a call is marked.
const Call* SiteState::mark_followed(int lcn, const std::string& freq)
{
    if (lcn < 0 || lcn >= lcns) return nullptr;
    Call* c = open_call(lcn);
    if (!c) return nullptr;
    if (!c->followed) ++followed_calls_;
    c->followed = true;
    if (c->freq.empty()) c->freq = freq;
    return c;
}

// Returns a call only when this marks it, so a caller can run it after each message and publish
// just once. LCN 0 is what a parked scanner has and never matches.
const Call* SiteState::follow_tuned()
{
    if (!tuned_on_air || tuned_lcn <= 0 || tuned_lcn >= lcns) return nullptr;
    const Call* c = open_call(tuned_lcn);
    if (!c || c->end || c->followed) return nullptr;
    return mark_followed(tuned_lcn, tuned_freq);
}

// Summed over the talkgroups, so calls that have left calls_ still count.
double SiteState::airtime_s() const
{
    double sum = 0;
    for (const auto& [id, tg] : talkgroups_) sum += tg.airtime_s;
    return sum;
}

int SiteState::busy_channels() const
{
    return static_cast<int>(std::count_if(channels_.begin(), channels_.end(), [](const ChannelLine& c) { return c.id >= 0; }));
}

// Charges the time since the last call of this to the channels now busy, split at minute borders:
// from 59 s to 130 s adds 1 s, 60 s and 10 s to three minutes. The first time given, or one before
// the mark, only sets the mark.
void SiteState::account(WallTime at)
{
    if (!std::isfinite(at)) return;
    if (accounted_to_ == 0 || at < accounted_to_) accounted_to_ = at;
    // Only the last hour is kept: a long silence need not be walked minute by minute.
    accounted_to_ = std::max(accounted_to_, at - (occupancy_minutes + 1) * 60.0);
    while (accounted_to_ < at) {
        const auto minute = static_cast<std::int64_t>(std::floor(accounted_to_ / 60.0));
        if (minute > newest_minute_) {
            // With no minute yet the shift is the full width, which clears the whole row.
            // Otherwise the row moves left by the minutes passed and the new cells start at zero.
            const auto shift = newest_minute_ < 0 ? occupancy_minutes
                                                  : std::min<std::int64_t>(minute - newest_minute_, occupancy_minutes);
            for (auto& row : busy_) {
                std::rotate(row.begin(), row.begin() + shift, row.end());
                std::fill(row.end() - shift, row.end(), 0.0f);
            }
            newest_minute_ = minute;
        }
        const WallTime step_end = std::min(at, static_cast<double>(minute + 1) * 60.0);
        const auto seconds = static_cast<float>(step_end - accounted_to_);
        for (int lcn = 0; lcn < lcns; ++lcn)
            if (channels_[static_cast<std::size_t>(lcn)].id >= 0)
                busy_[static_cast<std::size_t>(lcn)][occupancy_minutes - 1] += seconds;
        accounted_to_ = step_end;
    }
}

// EventModel::run() compares this output before and after a batch, so a field that moves with time
// would send a site update after each one.
Json SiteState::header_json() const
{
    Json j;
    j["name"] = name;
    j["sysid"] = sysid >= 0 ? Json(hex_id(sysid)) : Json(nullptr);
    j["online"] = online;
    // A follow list follows no one ID: the followed one is that of the call the scanner is on.
    int shown = followed_id;
    if (!follow_list.empty()) {
        const Call* c = tuned_on_air && tuned_lcn > 0 && tuned_lcn < lcns ? open_call(tuned_lcn) : nullptr;
        shown = c && c->followed ? c->id : -1;
    }
    j["followed"] = shown >= 0 && shown <= 0x7FF ? Json(hex_id(shown)) : Json(nullptr);   // above: locked out
    j["follow_list"] = follow_list;
    j["lockout_list"] = lockout_list;
    j["tuned_lcn"] = tuned_lcn;
    j["tuned_freq"] = tuned_freq;
    return j;
}

Json SiteState::channels_json() const
{
    Json rows = Json::array();
    for (int lcn = 0; lcn < lcns; ++lcn) {
        const auto& c = channels_[static_cast<std::size_t>(lcn)];
        if (c.id < 0) continue;
        Json row;
        row["lcn"] = lcn;
        row["id"] = hex_id(c.id);
        row["talkgroup"] = c.id;
        row["afs"] = afs_of(c.id);
        row["alias"] = c.alias.empty() ? Json(nullptr) : Json(c.alias);
        // The start is given rather than the length, so a row stays equal while its call goes on
        // and no update is sent.
        row["since"] = iso_time(c.since);
        const Call* call = open_call(lcn);
        // A followed call loses this mark once the scanner is tuned elsewhere.
        row["followed"] = lcn == tuned_lcn && call && call->followed;
        rows.push_back(row);
    }
    return rows;
}

// One value a minute, the latest winning: 100 s and 115 s both fall in minute 1. Only the last
// entry is compared, so times are expected to go forward.
void Figures::ppm_at(WallTime at, double value)
{
    const auto minute = static_cast<std::int64_t>(std::floor(at / 60.0));
    if (!ppm_minutes.empty() && ppm_minutes.back().first == minute) ppm_minutes.back().second = value;
    else ppm_minutes.emplace_back(minute, value);
    while (ppm_minutes.size() > 60) ppm_minutes.pop_front();
}

// Figures that are zero, empty or not measured are mostly left out, so a reader must cope with
// missing keys; ppm is null instead.
Json SiteState::figures_json() const
{
    Json j;
    j["records"] = figures.records;
    j["messages"] = figures.messages;
    j["rate"] = std::round(figures.rate * 10.0) / 10.0;
    j["bad"] = figures.bad;
    j["lost"] = figures.lost;
    j["sync"] = figures.sync;
    j["ppm"] = figures.ppm ? Json(*figures.ppm) : Json(nullptr);
    j["dropped"] = figures.dropped;
    if (figures.voice_listeners) {
        j["voice_listeners"] = *figures.voice_listeners;
        j["voice_dropped_s"] = figures.voice_dropped_s;
    }
    if (!figures.statuses.empty()) {
        Json statuses = Json::object();
        for (const auto& [code, n] : figures.statuses) statuses[code] = n;
        j["statuses"] = statuses;
    }
    if (!figures.control.empty()) j["control"] = figures.control;
    if (figures.control_moves) j["control_moves"] = figures.control_moves;
    if (figures.sync_losses) j["sync_losses"] = figures.sync_losses;
    if (figures.longest_queue_s > 0) j["longest_queue_s"] = figures.longest_queue_s;
    if (!figures.ppm_minutes.empty()) {
        // The error over the last hour, the newest value of each minute.
        Json series = Json::array();
        for (const auto& [minute, v] : figures.ppm_minutes)
            series.push_back(Json{{"minute", iso_time(static_cast<double>(minute) * 60.0)}, {"ppm", v}});
        j["ppm_minutes"] = series;
    }
    return j;
}

Json SiteState::occupancy_json() const
{
    Json j;
    j["newest_minute"] = newest_minute_ >= 0 ? Json(iso_time(static_cast<double>(newest_minute_) * 60.0)) : Json(nullptr);
    Json rows = Json::object();
    for (int lcn = 0; lcn < lcns; ++lcn) {
        const auto& row = busy_[static_cast<std::size_t>(lcn)];
        if (std::all_of(row.begin(), row.end(), [](float s) { return s == 0.0f; })) continue;
        Json cells = Json::array();
        // 45 busy seconds give 0.75. The cap keeps a sum slightly above 60 from showing more than
        // a full minute.
        for (float s : row) cells.push_back(std::round(std::min(static_cast<double>(s), 60.0) / 60.0 * 1000.0) / 1000.0);
        rows[std::to_string(lcn)] = cells;   // busy share of each minute, oldest first
    }
    j["lcns"] = rows;
    return j;
}

void SiteState::put_conversation(Json conversation)
{
    conversations_.push_back(std::move(conversation));
    while (conversations_.size() > kept_conversations) conversations_.pop_front();
}

Json SiteState::talkgroups_json() const
{
    Json rows = Json::array();
    for (const auto& [id, tg] : talkgroups_) {
        Json row;
        row["id"] = hex_id(id);
        row["talkgroup"] = id;
        row["afs"] = afs_of(id);
        row["alias"] = tg.alias.empty() ? Json(nullptr) : Json(tg.alias);
        row["calls"] = tg.calls;
        row["airtime_s"] = std::round(tg.airtime_s * 10.0) / 10.0;
        row["last"] = iso_time(tg.last);
        row["newest_hour"] = iso_time(static_cast<double>(tg.newest_hour) * 3600.0);
        // Oldest hour first; the last entry belongs to newest_hour.
        row["hourly"] = tg.hourly;
        rows.push_back(row);
    }
    return rows;
}

Json SiteState::calls_json(std::uint64_t after_seq, WallTime from, std::size_t limit) const
{
    Json rows = Json::array();
    std::deque<const Call*> picked;
    from -= 0.0005;   // times are shown to the millisecond: a time read back from a call still finds it
    // Walks from the newest back and puts each find in front, so the limit keeps the newest calls
    // and the result still runs oldest first.
    for (auto it = calls_.rbegin(); it != calls_.rend() && picked.size() < limit; ++it) {
        // Numbers only fall from here on, so no later step could match.
        if (it->seq <= after_seq) break;
        if (it->start >= from || (it->end && *it->end >= from)) picked.push_front(&*it);
    }
    for (const Call* c : picked) rows.push_back(c->to_json(name));
    return rows;
}

// The full state a new listener starts from, with at most the 200 newest calls. Conversations are
// not in it; Hub::conversations_json() gives them.
Json SiteState::to_json() const
{
    Json j = header_json();
    j["channels"] = channels_json();
    j["figures"] = figures_json();
    j["calls"] = calls_json(0, 0, 200);
    j["occupancy"] = occupancy_json();
    j["talkgroups"] = talkgroups_json();
    return j;
}

} // namespace monitor

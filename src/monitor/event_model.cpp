#include "monitor/event_model.hpp"

#include "monitor/json_fields.hpp"

#include <algorithm>
#include <chrono>

namespace monitor {

EventModel::EventModel(Hub& hub, std::string site_name, WallTime run_start, tracking::AfsSplit afs_split,
                       std::string hub_key)
    : hub_(hub), key_(std::move(hub_key)), site_name_(std::move(site_name)), run_start_(run_start)
{
    hub_.change(key_, [this, afs_split](SiteState& s, std::vector<Update>& out) {
        s.name = site_name_;
        s.afs_split = afs_split;
        out.push_back({"site", {}, s.header_json()});
    });
    thread_ = std::thread([this] { run(); });
}

EventModel::~EventModel()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void EventModel::event_line(std::string_view line)
{
    std::lock_guard lock(mutex_);
    if (queue_.size() >= queue_bound) {
        ++dropped_;
        return;
    }
    queue_.emplace_back(line);
    ++queued_;
    if (!names_ || line.find("\"ev\":\"active\"") == std::string_view::npos) return;
    const Json j = Json::parse(line, nullptr, false);
    const int lcn = field::lcn(j), id = field::id(j, "id");
    if (lcn < 0 || id < 0) return;
    const OnAir names = names_(lcn, id);
    // Right behind its active line, so the call's start goes out named.
    queue_.emplace_back(to_text(Json{{"on_air", lcn}, {"id", hex_id(id)}, {"freq", names.freq}, {"alias", names.alias}}));
    ++queued_;
}

void EventModel::set_followed(int id)
{
    // Not an event of the stream: a note in the same queue, so it keeps its place among them.
    event_line("{\"followed\":" + std::to_string(id) + "}");
}

void EventModel::set_follow_list(const std::string& follow, const std::string& lockout)
{
    event_line(to_text(Json{{"follow_list", follow}, {"lockout_list", lockout}}));
}

void EventModel::flush()
{
    std::unique_lock lock(mutex_);
    const auto target = queued_;
    wake_.notify_one();
    drained_.wait(lock, [&] { return applied_ >= target; });
}

void EventModel::run()
{
    std::vector<std::string> batch;
    for (;;) {
        std::uint64_t dropped = 0;
        bool stopping = false;
        {
            std::unique_lock lock(mutex_);
            // Polled as well as woken: the decoding thread never pays for a wake-up.
            wake_.wait_for(lock, std::chrono::milliseconds(10), [&] { return stopping_ || applied_ < queued_; });
            batch.swap(queue_);
            dropped = dropped_;
            stopping = stopping_;
        }
        if (!batch.empty()) {
            hub_.change(key_, [&](SiteState& site, std::vector<Update>& out) {
                Json channels_shown = site.channels_json();
                const auto header_before = site.header_json();
                site.figures.dropped = dropped;
                // Each change goes out as it happens, so a file read at full speed
                // shows every table; a call that begins waits for the line after it,
                // which tunes to it when it is followed.
                const auto publish = [&] {
                    for (const auto seq : touched_)
                        if (const Call* c = site.call(seq)) out.push_back({"call", {}, c->to_json(site.name), *c});
                    touched_.clear();
                    if (Json now = site.channels_json(); now != channels_shown) {
                        out.push_back({"channels", {}, now});
                        channels_shown = std::move(now);
                    }
                };
                bool pending = false;
                for (const auto& line : batch) {
                    const Applied a = apply(line, site, out);
                    if (a == Applied::call_begun) pending = true;
                    else if (a == Applied::changed || pending) {
                        publish();
                        pending = false;
                    }
                }
                publish();
                if (site.header_json() != header_before) out.push_back({"site", {}, site.header_json()});
            });
        }
        {
            std::lock_guard lock(mutex_);
            applied_ += batch.size();
        }
        drained_.notify_all();
        batch.clear();
        if (stopping) {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return;
        }
    }
}

void EventModel::touch(const std::deque<const Call*>& calls)
{
    for (const Call* c : calls)
        if (std::find(touched_.begin(), touched_.end(), c->seq) == touched_.end()) touched_.push_back(c->seq);
}

EventModel::Applied EventModel::apply(const std::string& line, SiteState& site, std::vector<Update>& out)
{
    const Json j = Json::parse(line, nullptr, false);
    if (!j.is_object()) return Applied::nothing;
    const std::string ev = field::text(j, "ev");
    const double stream_time = field::number(j, "t").value_or(0.0);
    if (!(stream_time >= 0 && stream_time < 1e9)) return Applied::nothing;   // no stream runs 30 years; NaN fails too
    const WallTime at = run_start_ + stream_time;
    if (ev == "msg") {
        // After each message, as the call tracker looks: a call that took the
        // tuned channel over is followed before it ends.
        if (const Call* c = site.follow_tuned()) {
            touch({c});
            return Applied::changed;
        }
        return Applied::nothing;
    } else if (ev == "active") {
        touch(site.start_call(field::lcn(j), field::id(j, "id"), at));
        return Applied::call_begun;
    } else if (ev == "inactive") {
        if (field::lcn(j) == site.tuned_lcn) site.tuned_on_air = false;   // held or parked next, no longer on a call
        if (const Call* c = site.end_call(field::lcn(j), at)) touch({c});
    } else if (ev == "status") {
        // The site's answer to a request: counted, never a call.
        if (const std::string code = field::text(j, "code"); !code.empty() && code.size() <= 16) ++site.figures.statuses[code];
    } else if (ev == "control") {
        site.figures.control = field::text(j, "freq");
        if (j.contains("moved_from")) ++site.figures.control_moves;
    } else if (ev == "tune") {
        site.tuned_lcn = field::integer(j, "lcn", 0);
        site.tuned_freq = field::text(j, "freq");
        site.tuned_on_air = true;
        if (const Call* c = site.mark_followed(site.tuned_lcn, site.tuned_freq)) touch({c});
    } else if (ev == "park") {
        site.tuned_lcn = 0;
        site.tuned_freq = field::text(j, "freq");
        site.tuned_on_air = false;
    } else if (ev == "sysid") {
        site.sysid = field::id(j, "id");
        if (site_name_.empty() && site.sysid >= 0) site.name = hex_id(site.sysid);
    } else if (ev.empty() && j.contains("on_air")) {
        if (const Call* c = site.name_call(field::integer(j, "on_air"), field::id(j, "id"), field::text(j, "freq"), field::text(j, "alias")))
            touch({c});
        return Applied::call_begun;
    } else if (ev.empty() && j.contains("followed")) {
        site.followed_id = field::integer(j, "followed");
    } else if (ev.empty() && j.contains("follow_list")) {
        site.followed_id = -1;
        site.follow_list = field::text(j, "follow_list");
        site.lockout_list = field::text(j, "lockout_list");
    } else if (ev == "call") {
        auto c = Call::from_json(j);
        if (!c) return Applied::nothing;
        if (c->afs.empty()) c->afs = site.afs_of(c->id);
        if (const Call* put = site.put_call(*c)) touch({put});
        if (const Call* taken = site.follow_tuned()) touch({taken});
    } else if (ev == "conversation") {
        Json c = j;
        for (const char* k : {"t", "wall", "ev"}) c.erase(k);
        site.put_conversation(c);
        out.push_back({"conversation", {}, std::move(c)});
    } else if (ev == "figures" || ev == "end") {
        site.account(at);
        auto& f = site.figures;
        const auto messages = field::count(j, "messages", 0);
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        if (last_figures_at_ > 0 && now > last_figures_at_ && messages >= last_messages_)
            f.rate = static_cast<double>(messages - last_messages_) / (now - last_figures_at_);
        last_figures_at_ = now;
        last_messages_ = messages;
        f.records = field::count(j, "records", f.records);
        f.messages = messages;
        f.bad = field::count(j, "bad", f.bad);
        f.lost = field::count(j, "lost", f.lost);
        if (const auto ppm = field::number(j, "ppm")) {
            f.ppm = ppm;
            f.ppm_at(at, *ppm);
        }
        f.sync_losses = field::count(j, "sync_losses", f.sync_losses);
        if (const auto q = field::number(j, "longest_queue_s")) f.longest_queue_s = *q;
        if (const int listeners = field::integer(j, "voice_listeners"); listeners >= 0) {
            f.voice_listeners = listeners;
            f.voice_dropped_s = field::number(j, "voice_dropped_s").value_or(0.0);
        }
        if (ev == "end") {
            touch(site.end_all(at));
            f.sync = "ended";
            f.rate = 0;
        } else {
            f.sync = field::text(j, "sync");
        }
        Json data = site.figures_json();
        data["occupancy"] = site.occupancy_json();
        out.push_back({"figures", {}, data});
    }
    return Applied::changed;
}

} // namespace monitor

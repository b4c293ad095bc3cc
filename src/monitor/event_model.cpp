#include "monitor/event_model.hpp"

#include <chrono>

namespace monitor {

namespace {

// IDs arrive as the screen shows them ("1A3") or, from older streams, as numbers.
int id_field(const Json& j, const char* name)
{
    const auto it = j.find(name);
    if (it == j.end()) return -1;
    if (it->is_number_integer()) return it->get<int>();
    if (it->is_string()) {
        try {
            return std::stoi(it->get<std::string>(), nullptr, 16);
        } catch (const std::exception&) {
            return -1;
        }
    }
    return -1;
}

int int_field(const Json& j, const char* name, int otherwise = -1)
{
    const auto it = j.find(name);
    return it != j.end() && it->is_number_integer() ? it->get<int>() : otherwise;
}

std::string string_field(const Json& j, const char* name)
{
    const auto it = j.find(name);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void add_calls(const std::deque<const Call*>& calls, const SiteState& site, std::vector<Update>& out)
{
    for (const Call* c : calls) out.push_back({"call", {}, c->to_json(site.name)});
}

} // namespace

EventModel::EventModel(Hub& hub, std::string site_name, WallTime run_start, tracking::AfsSplit afs_split)
    : hub_(hub), site_name_(std::move(site_name)), run_start_(run_start)
{
    hub_.change(key, [this, afs_split](SiteState& s, std::vector<Update>& out) {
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
            hub_.change(key, [&](SiteState& site, std::vector<Update>& out) {
                const auto channels_before = site.channels_json();
                const auto header_before = site.header_json();
                site.figures.dropped = dropped;
                for (const auto& line : batch) apply(line, site, out);
                if (site.header_json() != header_before) out.push_back({"site", {}, site.header_json()});
                if (site.channels_json() != channels_before) out.push_back({"channels", {}, site.channels_json()});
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

void EventModel::apply(const std::string& line, SiteState& site, std::vector<Update>& out)
{
    const Json j = Json::parse(line, nullptr, false);
    if (!j.is_object()) return;
    const std::string ev = string_field(j, "ev");
    const auto t = j.find("t");
    const double stream_time = t != j.end() && t->is_number() ? t->get<double>() : 0.0;
    if (!(stream_time >= 0 && stream_time < 1e9)) return;   // no stream runs 30 years; NaN fails too
    const WallTime at = run_start_ + stream_time;
    if (ev == "msg") {
        return;
    } else if (ev == "active") {
        add_calls(site.start_call(int_field(j, "lcn"), id_field(j, "id"), at), site, out);
    } else if (ev == "inactive") {
        if (const Call* c = site.end_call(int_field(j, "lcn"), at)) add_calls({c}, site, out);
    } else if (ev == "tune") {
        site.tuned_lcn = int_field(j, "lcn", 0);
        site.tuned_freq = string_field(j, "freq");
        if (const Call* c = site.mark_followed(site.tuned_lcn, site.tuned_freq)) add_calls({c}, site, out);
    } else if (ev == "park") {
        site.tuned_lcn = 0;
        site.tuned_freq = string_field(j, "freq");
    } else if (ev == "sysid") {
        site.sysid = id_field(j, "id");
        if (site_name_.empty() && site.sysid >= 0) site.name = hex_id(site.sysid);
    } else if (ev.empty() && j.contains("followed")) {
        site.followed_id = int_field(j, "followed");
    } else if (ev.empty() && j.contains("follow_list")) {
        site.followed_id = -1;
        site.follow_list = string_field(j, "follow_list");
        site.lockout_list = string_field(j, "lockout_list");
    } else if (ev == "call") {
        Call c;
        const auto start = parse_iso_time(string_field(j, "start"));
        if (!start) return;
        c.start = *start;
        c.end = parse_iso_time(string_field(j, "end"));
        c.lcn = int_field(j, "lcn");
        c.id = id_field(j, "id");
        c.freq = string_field(j, "freq");
        c.afs = string_field(j, "afs");
        c.alias = string_field(j, "alias");
        c.followed = int_field(j, "followed", 0) != 0 || (j.contains("followed") && j["followed"] == true);
        if (c.afs.empty()) c.afs = site.afs_of(c.id);
        if (const Call* put = site.put_call(c)) add_calls({put}, site, out);
    } else if (ev == "figures" || ev == "end") {
        site.account(at);
        auto& f = site.figures;
        const auto messages = static_cast<std::uint64_t>(j.value("messages", 0));
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        if (last_figures_at_ > 0 && now > last_figures_at_ && messages >= last_messages_)
            f.rate = static_cast<double>(messages - last_messages_) / (now - last_figures_at_);
        last_figures_at_ = now;
        last_messages_ = messages;
        f.records = j.value("records", f.records);
        f.messages = messages;
        f.bad = j.value("bad", f.bad);
        f.lost = j.value("lost", f.lost);
        if (j.contains("ppm") && j["ppm"].is_number()) f.ppm = j["ppm"].get<double>();
        if (j.contains("voice_listeners") && j["voice_listeners"].is_number_integer()) {
            f.voice_listeners = j["voice_listeners"].get<int>();
            f.voice_dropped_s = j.value("voice_dropped_s", 0.0);
        }
        if (ev == "end") {
            add_calls(site.end_all(at), site, out);
            f.sync = "ended";
            f.rate = 0;
        } else {
            f.sync = string_field(j, "sync");
        }
        Json data = site.figures_json();
        data["occupancy"] = site.occupancy_json();
        out.push_back({"figures", {}, data});
    }
}

} // namespace monitor

#include "mqtt/publisher.hpp"

#include "monitor/event_model.hpp"

#include <algorithm>

#include <unistd.h>

namespace mqtt {

namespace {
// The same number Broker sets in libmosquitto, so that further calls wait in calls_, where they
// are bounded and counted, and not in libmosquitto's own queue.
constexpr int max_in_flight = 20;
}

Publisher::Publisher(const PublisherSettings& settings, monitor::Hub& hub) : settings_(settings), hub_(hub)
{
    site_ = settings_.site;
    // Made now, connected once the will's topic is known; never replaced, so any thread may ask it.
    broker_ = std::make_unique<Broker>(settings_.broker, "edacs-follow-" + std::to_string(::getpid()));
    broker_->on_connect([this] {
        std::lock_guard lock(mutex_);
        say_online_ = true;
        // Retained: a stale table from a last run goes.
        const bool queued = std::any_of(calls_.begin(), calls_.end(), [](const Message& m) { return m.topic_suffix == "channels"; });
        if (!queued) calls_.push_back({"channels", channels_latest_, true});
        in_flight_ = 0;   // what was in flight is libmosquitto's to send again
        connected_once_ = true;
        if (settings_.home_assistant) {
            announce_ = true;
            broker_->subscribe(home_assistant_status_topic(*settings_.home_assistant));
        }
    });
    // Home Assistant, started again, has forgotten what it was not told retained.
    if (settings_.home_assistant)
        broker_->on_message([this](const std::string& topic, const std::string& payload) {
            if (topic != home_assistant_status_topic(*settings_.home_assistant) || payload != "online") return;
            std::lock_guard lock(mutex_);
            announce_ = true;
            wake_.notify_one();
        });
    broker_->on_published([this](int) {
        std::lock_guard lock(mutex_);
        if (in_flight_ > 0) --in_flight_;
    });
    listener_ = hub_.listen([this](const monitor::Update& u) {
        if (u.site == settings_.hub_key) take(u);
    });
}

Publisher::~Publisher() { stop(); }

std::string Publisher::never_published() const
{
    std::lock_guard lock(mutex_);
    const auto lost = calls_.size() + dropped_;
    if (lost == 0) return {};
    const std::string count = std::to_string(lost) + " MQTT messages were never published: ";
    if (site_.empty()) return count + "no system ID was heard to name the site's topics; give one with --site.";
    std::string why = broker_->failure();
    if (why.empty()) why = connected_once_ ? "did not take them in time" : "did not answer within 2 s";
    return count + "the broker at " + broker_->where() + " " + why + ".";
}

void Publisher::stop()
{
    if (listener_ == 0) return;
    hub_.unlisten(listener_);
    listener_ = 0;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void Publisher::start()
{
    thread_ = std::thread([this] { run(); });
}

std::vector<std::string> Publisher::take_warnings()
{
    std::vector<std::string> out;
    {
        std::lock_guard lock(mutex_);
        out.swap(warnings_);
    }
    auto more = broker_->take_warnings();
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

std::uint64_t Publisher::dropped() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

std::uint64_t Publisher::queued() const
{
    std::lock_guard lock(mutex_);
    return calls_.size();
}

void Publisher::take(const monitor::Update& u)
{
    std::lock_guard lock(mutex_);
    if (u.kind == "site") {
        if (site_.empty() && u.data.contains("name") && u.data["name"].is_string())
            site_ = u.data["name"].get<std::string>();
        sysid_ = u.data.value("sysid", monitor::Json(nullptr));
    } else if (u.kind == "call") {
        // Once as it starts and once as it ends; the page also gets the changes in between.
        const auto seq = u.data.value("seq", std::uint64_t{0});
        const bool start = u.data["end"].is_null();
        monitor::Json payload = u.data;
        payload["state"] = start ? "start" : "end";
        if (start ? seq <= last_started_ : !ended_.insert(seq).second) {
            // The call log's record of a call whose end still waits here takes its place
            // (it has the alias and the frequency); one already sent stays sent.
            if (!start)
                for (auto it = calls_.rbegin(); it != calls_.rend() && it - calls_.rbegin() < 64; ++it)
                    if (it->seq == seq && it->end) {
                        it->payload = monitor::to_text(payload);
                        break;
                    }
            return;
        }
        while (ended_.size() > 4096) ended_.erase(ended_.begin());
        if (seq > last_started_) {
            // Every call that ends has started: one first heard whole (it began and
            // ended between two looks) gets its start too.
            last_started_ = seq;
            if (!start) {
                monitor::Json begun = payload;
                begun["end"] = nullptr;
                begun["duration_s"] = nullptr;
                begun["state"] = "start";
                queue_call({"call", monitor::to_text(begun), false, seq, false});
            }
        }
        queue_call({"call", monitor::to_text(payload), false, seq, !start});
    } else if (u.kind == "channels") {
        // In order with the calls, so a subscriber sees each call's table however
        // fast a file is read; tables nothing came between go as the newest alone.
        channels_latest_ = monitor::to_text(u.data);
        if (!calls_.empty() && calls_.back().topic_suffix == "channels") calls_.back().payload = channels_latest_;
        else queue_call({"channels", channels_latest_, true});
    } else if (u.kind == "conversation") {
        queue_call({"conversation", monitor::to_text(u.data), false});
    } else if (u.kind == "figures") {
        figures_ = u.data;
        figures_.erase("occupancy");
    }
    wake_.notify_one();
}

void Publisher::queue_call(Message m)
{
    calls_.push_back(std::move(m));
    if (calls_.size() <= settings_.queue_bound) return;
    calls_.pop_front();
    ++dropped_;
    if (!drop_warned_) {
        drop_warned_ = true;
        warnings_.push_back("The MQTT queue is full (" + std::to_string(settings_.queue_bound) +
                            " calls): the oldest are dropped until the broker takes them again.");
    }
}

// The caller must hold mutex_, as this reads figures_, calls_ and dropped_. Fields set here
// replace those of the same name in figures_.
Publisher::Message Publisher::status_message()
{
    monitor::Json j = figures_.is_object() ? figures_ : monitor::Json::object();
    j["site"] = site_;
    j["sysid"] = sysid_;
    j["queued"] = calls_.size();
    j["mqtt_dropped"] = dropped_;
    j["updated"] = monitor::iso_time(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    return {"status", monitor::to_text(j), true};
}

bool Publisher::send(const Message& m) { return send_to(topic(m.topic_suffix), m.payload, m.retain); }

bool Publisher::send_to(const std::string& full_topic, const std::string& payload, bool retain)
{
    int mid = 0;
    if (!broker_->publish(full_topic, payload, retain, &mid)) return false;
    std::lock_guard lock(mutex_);
    ++in_flight_;
    return true;
}

void Publisher::pump(bool status_now, std::chrono::steady_clock::time_point& last_status)
{
    // Whatever can go now, in order; what cannot stays queued.
    while (broker_->connected()) {
        std::unique_lock lock(mutex_);
        if (say_online_) {
            say_online_ = false;
            lock.unlock();
            if (!send({"online", "online", true})) return;
            continue;
        }
        if (announce_) {
            announce_ = false;
            lock.unlock();
            for (const auto& d : discovery_messages(*settings_.home_assistant, settings_.prefix, site_))
                if (!send_to(d.topic, d.payload, true)) {
                    std::lock_guard again(mutex_);
                    announce_ = true;
                    return;
                }
            continue;
        }
        if (in_flight_ >= max_in_flight) return;
        if (!calls_.empty()) {
            // Off the queue while it goes, so nothing is merged into a message already sent.
            Message m = std::move(calls_.front());
            calls_.pop_front();
            lock.unlock();
            if (!send(m)) {
                std::lock_guard again(mutex_);
                calls_.push_front(std::move(m));
                return;
            }
            lock.lock();
            if (calls_.empty()) drop_warned_ = false;
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - last_status >= settings_.status_every || status_now) {
            Message m = status_message();
            lock.unlock();
            if (send(m)) last_status = now;
        }
        return;
    }
}

void Publisher::run()
{
    auto last_status = std::chrono::steady_clock::time_point{};
    bool connecting = false;
    for (;;) {
        bool stopping;
        {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(100));
            stopping = stopping_;
            if (site_.empty()) {
                if (stopping) return;
                continue;   // the will's topic needs the site's name
            }
        }
        if (!connecting) {
            connecting = true;
            if (!broker_->start(Broker::Will{topic("online"), "offline"})) {
                std::lock_guard lock(mutex_);
                warnings_.push_back(broker_->error());
                return;
            }
        }
        pump(false, last_status);
        if (stopping) {
            // What is queued goes before "offline", if the broker takes it within 2 s.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            for (;;) {
                {
                    std::lock_guard lock(mutex_);
                    if (broker_->connected() && calls_.empty() && in_flight_ == 0) break;
                }
                // A broker known to be down is not waited for; one still connecting is.
                if (std::chrono::steady_clock::now() > until || broker_->known_down()) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                pump(false, last_status);
            }
            if (broker_->connected()) {
                pump(true, last_status);
                send({"online", "offline", true});
                for (int k = 0; k < 50 && broker_->connected(); ++k) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    std::lock_guard lock(mutex_);
                    if (in_flight_ == 0) break;
                }
            }
            broker_->stop();
            return;
        }
    }
}

} // namespace mqtt

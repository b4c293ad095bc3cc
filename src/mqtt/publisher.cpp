#include "mqtt/publisher.hpp"

#include "monitor/event_model.hpp"

#include <unistd.h>

namespace mqtt {

namespace {
constexpr int max_in_flight = 20;
}

Publisher::Publisher(const PublisherSettings& settings, monitor::Hub& hub) : settings_(settings), hub_(hub)
{
    site_ = settings_.site;
    listener_ = hub_.listen([this](const monitor::Update& u) {
        if (u.site == monitor::EventModel::key) take(u);
    });
}

Publisher::~Publisher()
{
    hub_.unlisten(listener_);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

bool Publisher::start()
{
    thread_ = std::thread([this] { run(); });
    return true;
}

std::vector<std::string> Publisher::take_warnings()
{
    std::vector<std::string> out;
    {
        std::lock_guard lock(mutex_);
        out.swap(warnings_);
    }
    if (broker_) {
        auto more = broker_->take_warnings();
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

std::uint64_t Publisher::dropped() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

void Publisher::take(const monitor::Update& u)
{
    std::lock_guard lock(mutex_);
    if (u.kind == "site") {
        if (site_.empty() && u.data.contains("name") && u.data["name"].is_string())
            site_ = u.data["name"].get<std::string>();
        sysid_ = u.data.value("sysid", monitor::Json(nullptr));
    } else if (u.kind == "call") {
        monitor::Json payload = u.data;
        payload["state"] = u.data["end"].is_null() ? "start" : "end";
        calls_.push_back({"call", payload.dump(), false});
        if (calls_.size() > queue_bound) {
            calls_.pop_front();
            ++dropped_;
            if (!drop_warned_) {
                drop_warned_ = true;
                warnings_.push_back("The MQTT queue is full (" + std::to_string(queue_bound) +
                                    " calls): the oldest are dropped until the broker takes them again.");
            }
        }
    } else if (u.kind == "channels") {
        channels_ = Message{"channels", u.data.dump(), true};
    } else if (u.kind == "figures") {
        figures_ = u.data;
        figures_.erase("occupancy");
    }
    wake_.notify_one();
}

Publisher::Message Publisher::status_message()
{
    monitor::Json j = figures_.is_object() ? figures_ : monitor::Json::object();
    j["site"] = site_;
    j["sysid"] = sysid_;
    j["queued"] = calls_.size();
    j["mqtt_dropped"] = dropped_;
    j["updated"] = monitor::iso_time(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    return {"status", j.dump(), true};
}

bool Publisher::send(const Message& m)
{
    int mid = 0;
    if (!broker_->publish(topic(m.topic_suffix), m.payload, m.retain, &mid)) return false;
    std::lock_guard lock(mutex_);
    ++in_flight_;
    return true;
}

void Publisher::run()
{
    auto last_status = std::chrono::steady_clock::time_point{};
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
        if (!broker_) {
            broker_ = std::make_unique<Broker>(settings_.broker, "edacs-follow-" + site_ + "-" + std::to_string(::getpid()));
            broker_->on_connect([this] {
                std::lock_guard lock(mutex_);
                say_online_ = true;
                in_flight_ = 0;   // what was in flight is libmosquitto's to send again
            });
            broker_->on_published([this](int) {
                std::lock_guard lock(mutex_);
                if (in_flight_ > 0) --in_flight_;
            });
            if (!broker_->start(Broker::Will{topic("online"), "offline"})) {
                std::lock_guard lock(mutex_);
                warnings_.push_back(broker_->error());
                broker_.reset();
                return;
            }
        }
        // Whatever can go now, in order; what cannot stays queued.
        while (broker_->connected()) {
            std::unique_lock lock(mutex_);
            if (say_online_) {
                say_online_ = false;
                lock.unlock();
                if (!send({"online", "online", true})) break;
                continue;
            }
            if (in_flight_ >= max_in_flight) break;
            if (!calls_.empty()) {
                Message m = calls_.front();
                lock.unlock();
                if (!send(m)) break;
                lock.lock();
                calls_.pop_front();
                if (calls_.empty()) drop_warned_ = false;
                continue;
            }
            if (channels_) {
                Message m = *channels_;
                channels_.reset();
                lock.unlock();
                if (!send(m)) {
                    std::lock_guard again(mutex_);
                    if (!channels_) channels_ = m;
                    break;
                }
                continue;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now - last_status >= settings_.status_every || stopping) {
                Message m = status_message();
                lock.unlock();
                if (send(m)) last_status = now;
            }
            break;
        }
        if (stopping) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            for (;;) {
                {
                    std::lock_guard lock(mutex_);
                    if ((calls_.empty() && in_flight_ == 0) || std::chrono::steady_clock::now() > until ||
                        !broker_->connected())
                        break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                // More may go as acknowledgements come in.
                std::unique_lock lock(mutex_);
                while (!calls_.empty() && in_flight_ < max_in_flight && broker_->connected()) {
                    Message m = calls_.front();
                    lock.unlock();
                    if (!send(m)) break;
                    lock.lock();
                    calls_.pop_front();
                }
            }
            if (broker_->connected()) {
                send({"online", "offline", true});
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            broker_->stop();
            return;
        }
    }
}

} // namespace mqtt

// mqtt/: publishing to a broker and the viewer of the sites on one.
// Includes, of ours, only monitor/.
//
// Publishes the local site to the broker: every call as it starts and ends,
// the channel table and the figures (retained), and the program's presence
// with a last will. Fed by the hub's updates; a broker that is down or slow
// only fills a bounded queue, never holds anyone up.
#pragma once

#include "monitor/event_model.hpp"

#include "monitor/hub.hpp"
#include "mqtt/broker.hpp"
#include "mqtt/home_assistant.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mqtt {

struct PublisherSettings {
    BrokerSettings broker;
    std::string prefix = "edacs";
    std::string site;                                  // empty: the system ID, once it is heard
    std::string hub_key = monitor::EventModel::key;    // the site's updates in the hub
    std::chrono::milliseconds status_every = std::chrono::seconds(10);
    std::size_t queue_bound = 10000;                   // call messages waiting for the broker
    std::optional<HomeAssistantSettings> home_assistant;   // announce the site to Home Assistant
};

class Publisher {
public:
    Publisher(const PublisherSettings& settings, monitor::Hub& hub);
    // Sends what is queued and "offline" (waiting at most 2 s), then disconnects.
    ~Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    // Starts the thread that connects once the site's name is known and sends.
    void start();
    std::vector<std::string> take_warnings();   // broker gone and back, messages dropped
    // Sends what it can as the destructor says, and stops.
    void stop();
    // After stop: how many messages never went out and why, as a sentence; "" when none.
    std::string never_published() const;
    std::uint64_t dropped() const;
    std::uint64_t queued() const;   // call messages waiting for the broker

private:
    struct Message {
        std::string topic_suffix, payload;
        bool retain = false;
        std::uint64_t seq = 0;   // calls: which, and whether it is the end
        bool end = false;
    };
    void take(const monitor::Update& u);
    void queue_call(Message m);   // under the lock
    void run();
    void pump(bool status_now, std::chrono::steady_clock::time_point& last_status);
    bool send(const Message& m);
    bool send_to(const std::string& full_topic, const std::string& payload, bool retain);
    std::string topic(const std::string& suffix) const { return settings_.prefix + "/" + site_ + "/" + suffix; }
    Message status_message();

    PublisherSettings settings_;
    monitor::Hub& hub_;
    int listener_ = 0;
    std::unique_ptr<Broker> broker_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Message> calls_;          // calls and channel tables, in order
    std::string channels_latest_ = "[]";
    monitor::Json figures_;
    monitor::Json sysid_;
    std::string site_;                 // the topics' site level, empty until known
    std::uint64_t dropped_ = 0;
    std::uint64_t last_started_ = 0;   // seq of the newest call whose start went out
    std::set<std::uint64_t> ended_;    // seqs whose end went out, the newest few thousand
    bool drop_warned_ = false;
    std::vector<std::string> warnings_;
    int in_flight_ = 0;
    std::set<int> unacked_;
    bool connected_once_ = false;
    bool say_online_ = false;
    bool announce_ = false;            // Home Assistant's discovery is due
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace mqtt

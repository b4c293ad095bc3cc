// The many-site view: every site that publishes to the broker under the
// prefix becomes a site in the hub, from its call, channels, status and
// online topics.
#pragma once

#include "monitor/hub.hpp"
#include "mqtt/broker.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace mqtt {

class Subscriber {
public:
    // Anyone on the broker may publish under the prefix: what is beyond these
    // is dropped and counted, so the viewer's memory has a bound.
    static constexpr std::size_t max_sites = 64;
    static constexpr std::size_t max_payload = 16 * 1024;   // bytes of one message
    static constexpr std::size_t max_text = 256;            // bytes of a site's name or any text field

    Subscriber(const BrokerSettings& broker, std::string prefix, monitor::Hub& hub);
    bool start();
    const std::string& error() const { return broker_->error(); }
    std::vector<std::string> take_warnings();
    std::uint64_t dropped() const;   // messages beyond the bounds

    // One message, as the broker delivered it (public for tests).
    void apply(const std::string& topic, const std::string& payload);

private:
    bool admit(const std::string& site, const std::string& payload);
    void drop(const char* why);

    std::string prefix_;
    std::set<std::string> sites_;   // the libmosquitto thread's
    mutable std::mutex mutex_;
    std::uint64_t dropped_ = 0;
    std::set<std::string> said_;    // each reason once
    std::vector<std::string> warnings_;
    monitor::Hub& hub_;
    std::unique_ptr<Broker> broker_;
};

} // namespace mqtt

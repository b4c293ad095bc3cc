// The many-site view: every site that publishes to the broker under the
// prefix becomes a site in the hub, from its call, channels, status and
// online topics.
#pragma once

#include "monitor/hub.hpp"
#include "mqtt/broker.hpp"

#include <memory>
#include <string>
#include <vector>

namespace mqtt {

class Subscriber {
public:
    Subscriber(const BrokerSettings& broker, std::string prefix, monitor::Hub& hub);
    bool start();
    const std::string& error() const { return broker_->error(); }
    std::vector<std::string> take_warnings() { return broker_->take_warnings(); }

    // One message, as the broker delivered it (public for tests).
    void apply(const std::string& topic, const std::string& payload);

private:
    std::string prefix_;
    monitor::Hub& hub_;
    std::unique_ptr<Broker> broker_;
};

} // namespace mqtt

// Home Assistant's MQTT discovery: one device per site, whose entities read
// the topics the publisher sends anyway (the channel table, the figures, the
// calls) through templates, and share its presence topic for availability.
#pragma once

#include <string>
#include <vector>

namespace mqtt {

struct HomeAssistantSettings {
    std::string discovery_prefix = "homeassistant";   // as set in Home Assistant's MQTT integration
    std::string version;                              // the program's, for the device page
};

struct Discovery {
    std::string topic, payload;   // retained config topic and its JSON
};

// The config messages of one site, whose topics are `prefix`/`site`/...
std::vector<Discovery> discovery_messages(const HomeAssistantSettings& settings, const std::string& prefix,
                                          const std::string& site);
// Where Home Assistant says "online" when it (re)starts: discovery is sent again then.
inline std::string home_assistant_status_topic(const HomeAssistantSettings& s) { return s.discovery_prefix + "/status"; }

} // namespace mqtt

/*
 * Builds the JSON configs through which Home Assistant shows one site as a device with its
 * entities. The site's name is first made into a topic-safe id, which goes into the device
 * identifier, the config topics and the unique ids; the state topics keep the raw name, because
 * that is where the publisher sends. Each entity's own fields are merged into a block common to
 * them all. Nothing is kept between calls, so the same input gives the same topics and a repeated
 * announcement replaces the earlier one.
 */
#include "mqtt/home_assistant.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>

namespace mqtt {

namespace {

using Json = nlohmann::ordered_json;

// Discovery topics take only [A-Za-z0-9_-] for their node and object levels,
// while a site's name may be any topic level. Others become _, and a name that
// had any gets a hash of itself, so "north site" and "north_site" stay apart.
std::string node_id(const std::string& prefix, const std::string& site)
{
    const std::string name = prefix + "_" + site;
    std::string out;
    bool changed = false;
    // Works on bytes, not letters: a two-byte UTF-8 letter becomes two underscores.
    for (unsigned char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        out += plain ? static_cast<char>(c) : '_';
        changed |= !plain;
    }
    if (changed) {
        std::uint32_t h = 2166136261u;   // FNV-1a
        // The original name is hashed, not `out`, which is already the same for names that clash.
        // Unsigned bytes keep values above 127 from being sign-extended.
        for (unsigned char c : name) h = (h ^ c) * 16777619u;
        // Exactly one underscore, eight hex digits and the terminating null.
        char tail[10];
        std::snprintf(tail, sizeof tail, "_%08x", h);
        out += tail;
    }
    return out;
}

// The channel table's row the scanner is on, if any.
constexpr const char* followed_row = "{% set f = value_json | selectattr('followed') | list %}";

} // namespace

std::vector<Discovery> discovery_messages(const HomeAssistantSettings& settings, const std::string& prefix,
                                          const std::string& site)
{
    const std::string base = prefix + "/" + site + "/";
    const std::string node = node_id(prefix, site);
    Json device;
    device["identifiers"] = Json::array({"edacs-follow_" + node});
    device["name"] = "EDACS " + site;
    device["manufacturer"] = "edacs-follow";
    device["model"] = "EDACS control channel";
    if (!settings.version.empty()) device["sw_version"] = settings.version;
    Json origin;
    origin["name"] = "edacs-follow";
    if (!settings.version.empty()) origin["sw_version"] = settings.version;

    std::vector<Discovery> out;
    const auto add = [&](const char* component, const char* object, const char* name, Json config) {
        Json j;
        j["name"] = name;
        j["unique_id"] = node + "_" + object;
        j["device"] = device;
        j["origin"] = origin;
        j["availability_topic"] = base + "online";
        j["payload_available"] = "online";
        j["payload_not_available"] = "offline";
        // Written last, so an entity's own field would win over a common one of the same name.
        for (auto& [key, value] : config.items()) j[key] = value;
        // For prefix "edacs" and site "north" the first topic is
        // homeassistant/sensor/edacs_north/busy_channels/config, with the default discovery
        // prefix.
        out.push_back({settings.discovery_prefix + "/" + component + "/" + node + "/" + object + "/config", j.dump()});
    };
    add("sensor", "busy_channels", "Busy channels",
        {{"state_topic", base + "channels"},
         {"value_template", "{{ value_json | length }}"},
         {"state_class", "measurement"},
         {"icon", "mdi:radio-tower"}});
    add("sensor", "message_rate", "Message rate",
        {{"state_topic", base + "status"},
         {"value_template", "{{ value_json.rate }}"},
         {"unit_of_measurement", "msg/s"},
         {"state_class", "measurement"},
         {"icon", "mdi:pulse"}});
    // The talkgroup's name when the talkgroups file has one, else its decimal; "idle" when parked.
    add("sensor", "followed_talkgroup", "Followed talkgroup",
        {{"state_topic", base + "channels"},
         {"value_template", std::string(followed_row) + "{{ (f[0].alias or f[0].talkgroup) if f else 'idle' }}"},
         {"json_attributes_topic", base + "channels"},
         {"json_attributes_template", std::string(followed_row) + "{{ (f[0] if f else {}) | tojson }}"},
         {"icon", "mdi:radio-handheld"}});
    // Any sync other than "locked", a missing one included, reads as OFF.
    add("binary_sensor", "control_channel", "Control channel",
        {{"state_topic", base + "status"},
         {"value_template", "{{ 'ON' if value_json.sync == 'locked' else 'OFF' }}"},
         {"device_class", "connectivity"}});
    // The publisher's `state` is "start" or "end", so it serves as the event type unchanged; a new
    // state there must also be listed in `event_types`.
    add("event", "call", "Call",
        {{"state_topic", base + "call"},
         {"event_types", Json::array({"start", "end"})},
         {"value_template", "{{ {'event_type': value_json.state, 'talkgroup': value_json.talkgroup, 'id': value_json.id, "
                            "'afs': value_json.afs, 'alias': value_json.alias, 'lcn': value_json.lcn, "
                            "'freq': value_json.freq, 'followed': value_json.followed, "
                            "'duration_s': value_json.duration_s} | tojson }}"},
         {"icon", "mdi:phone-in-talk"}});
    return out;
}

} // namespace mqtt

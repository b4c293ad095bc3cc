// Home Assistant's MQTT discovery on a real broker: the config topics carry
// what Home Assistant requires, name topics the program publishes, and their
// templates, rendered as Home Assistant renders them, give values each
// entity takes.
#include "broker_fixture.hpp"

#include "mqtt/home_assistant.hpp"

#include <map>
#include <set>

namespace {

using mqtttest::Broker;
using mqtttest::Json;

struct Entity {
    std::string component, topic;
    Json config;
};

std::vector<Entity> configs_of(const std::vector<std::pair<std::string, std::string>>& received)
{
    std::vector<Entity> out;
    for (const auto& [topic, payload] : received) {
        const auto first = topic.find('/');
        out.push_back({topic.substr(first + 1, topic.find('/', first + 1) - first - 1), topic, Json::parse(payload, nullptr, false)});
    }
    return out;
}

// Each template rendered on each payload, as Home Assistant's Jinja2 does; empty when it is not installed.
std::vector<Json> render(const test_support::Scratch& scratch, const std::string& tmpl, const std::vector<std::string>& payloads)
{
    Json cases = Json::array();
    for (const auto& p : payloads) cases.push_back({{"template", tmpl}, {"payload", p}});
    test_support::write_file(scratch / "cases.json", cases.dump());
    const std::string cmd = "/usr/bin/python3 " EDACS_SOURCE_DIR "/tests/mqtt/render_templates.py " + scratch / "cases.json" +
                            " >" + scratch / "rendered.json";
    if (test_support::run_shell(cmd) != 0) return {};
    return Json::parse(test_support::read_file(scratch / "rendered.json"));
}

bool jinja_installed() { return test_support::run_shell("/usr/bin/python3 -c 'import jinja2' 2>/dev/null") == 0; }

TEST_F(Broker, HomeAssistantFindsTheSiteAsADeviceWhoseEntitiesReadTopicsThatArePublished)
{
    if (!jinja_installed()) GTEST_SKIP() << "python3-jinja2 is not installed: Home Assistant's templates cannot be rendered.";
    start_broker();
    auto sub = subscribe("all.txt", "", "#");
    const auto edges = generate(e2e::small_site);
    test_support::write_file(scratch / "talkgroups.csv", "Decimal,Alpha Tag\n419,Fire Dispatch\n");
    ASSERT_EQ(test_support::run_shell(follow_command("--replay " + edges + " --talkgroups " + scratch / "talkgroups.csv" +
                                                     " --mqtt " + url() + " --homeassistant")),
              0)
        << test_support::read_file(scratch / "stderr.txt");
    ASSERT_TRUE(wait_until([&] { return received("all.txt", "/online").size() >= 2; }, std::chrono::seconds(5)));

    const auto entities = configs_of(received("all.txt", "/config"));
    std::map<std::string, std::string> kinds;   // unique_id: component
    std::set<std::string> devices;
    for (const auto& e : entities) {
        ASSERT_TRUE(e.config.is_object()) << e.topic;
        EXPECT_EQ(e.topic.rfind("homeassistant/", 0), 0u) << e.topic;
        for (const char* f : {"name", "unique_id", "state_topic", "availability_topic", "device"})
            EXPECT_TRUE(e.config.contains(f)) << f << " missing in " << e.topic;
        EXPECT_TRUE(kinds.emplace(e.config.value("unique_id", ""), e.component).second) << "two entities share " << e.topic;
        EXPECT_FALSE(e.config["device"]["identifiers"].empty()) << e.topic;
        devices.insert(e.config["device"]["identifiers"].dump());
        EXPECT_EQ(e.config["availability_topic"], "edacs/2B7/online");
        // Every topic it reads is one the program published.
        for (const char* t : {"state_topic", "json_attributes_topic", "availability_topic"})
            if (e.config.contains(t)) {
                const std::string topic = e.config[t];
                EXPECT_FALSE(received("all.txt", topic).empty()) << e.topic << " reads " << topic << ", never published";
            }
    }
    ASSERT_EQ(entities.size(), 5u);
    EXPECT_EQ(devices.size(), 1u);   // one device for the site

    // Each template on every payload its topic carried, as the entity takes it.
    std::map<std::string, std::vector<Json>> values;   // the config topic's object level: rendered values
    for (const auto& e : entities) {
        std::vector<std::string> payloads;
        for (const auto& [topic, payload] : received("all.txt", e.config["state_topic"].get<std::string>())) payloads.push_back(payload);
        const std::string object = e.topic.substr(0, e.topic.rfind('/'));
        auto& v = values[object.substr(object.rfind('/') + 1)];
        v = render(scratch, e.config["value_template"], payloads);
        ASSERT_EQ(v.size(), payloads.size()) << e.topic;
        for (const auto& r : v) ASSERT_TRUE(r.is_string()) << e.topic << ": " << r;
        if (e.component == "event") {
            for (const auto& r : v) {
                const Json ev = Json::parse(r.get<std::string>(), nullptr, false);
                ASSERT_TRUE(ev.is_object()) << r;
                EXPECT_NE(std::find(e.config["event_types"].begin(), e.config["event_types"].end(), ev["event_type"]),
                          e.config["event_types"].end()) << r;
                EXPECT_TRUE(ev["talkgroup"].is_number()) << r;
            }
        }
        if (e.config.contains("json_attributes_template")) {
            for (const auto& r : render(scratch, e.config["json_attributes_template"], payloads))
                EXPECT_TRUE(Json::parse(r.get<std::string>(), nullptr, false).is_object()) << r;
        }
    }
    std::set<int> busy;
    for (const auto& r : values["busy_channels"]) busy.insert(std::stoi(r.get<std::string>()));
    EXPECT_EQ(*busy.begin(), 0);
    EXPECT_GE(*busy.rbegin(), 2);   // calls overlap on the small site
    for (const auto& r : values["message_rate"]) EXPECT_GE(std::stod(r.get<std::string>()), 0.0) << r;
    for (const auto& r : values["control_channel"]) EXPECT_TRUE(r == "ON" || r == "OFF") << r;
    std::set<std::string> followed;
    for (const auto& r : values["followed_talkgroup"]) followed.insert(r);
    EXPECT_EQ(followed, (std::set<std::string>{"Fire Dispatch", "idle"}));
    std::multiset<std::string> events;
    for (const auto& r : values["call"]) events.insert(Json::parse(r.get<std::string>())["event_type"]);
    EXPECT_EQ(events.count("start"), 4u);
    EXPECT_EQ(events.count("end"), 4u);

    // Retained: a Home Assistant that starts later finds the device.
    auto late = subscribe("late.txt", "", "homeassistant/#");
    EXPECT_TRUE(wait_until([&] { return received("late.txt", "/config").size() == 5; }, std::chrono::seconds(5)));
}

TEST_F(Broker, HomeAssistantStartingAgainIsToldOfTheSiteAgain)
{
    start_broker();
    auto sub = subscribe("ha.txt", "", "ha/#");
    const auto edges = generate(e2e::small_site);
    // A live pipe that stays open: the program runs until it is ended.
    test_support::BackgroundProgram run("(cat " + edges + "; sleep 120) | " +
                                        follow_command("--replay - --site 'north site' --mqtt " + url() +
                                                       " --homeassistant --homeassistant-prefix ha"));
    ASSERT_TRUE(wait_until([&] { return received("ha.txt", "/config").size() == 5; }, std::chrono::seconds(20)))
        << test_support::read_file(scratch / "stderr.txt");
    const auto first = configs_of(received("ha.txt", "/config"));
    EXPECT_EQ(first[0].config["availability_topic"], "edacs/north site/online");
    // Discovery levels take no space; the name stays in the device's.
    EXPECT_EQ(first[0].topic.find(' '), std::string::npos) << first[0].topic;
    EXPECT_EQ(first[0].config["device"]["name"], "EDACS north site");

    ASSERT_EQ(test_support::run_shell("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(port) + " -t ha/status -m online"), 0);
    EXPECT_TRUE(wait_until([&] { return received("ha.txt", "/config").size() == 10; }, std::chrono::seconds(10)));
    // Anything else said there is no restart of Home Assistant.
    ASSERT_EQ(test_support::run_shell("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(port) + " -t ha/status -m offline"), 0);
    run.stop(SIGTERM, std::chrono::seconds(10));   // the pipe's shell's status, not the program's
    EXPECT_EQ(received("ha.txt", "/config").size(), 10u);
}

// Names that are one topic level but no discovery level keep their devices apart.
TEST(HomeAssistantDiscovery, SiteNamesThatDifferOnlyInOddCharactersAreTwoDevices)
{
    const mqtt::HomeAssistantSettings s{"homeassistant", "1.0"};
    std::set<std::string> topics, ids;
    for (const char* site : {"north site", "north_site", "north+", "nörth", "2B7"})
        for (const auto& d : mqtt::discovery_messages(s, "edacs", site)) {
            EXPECT_TRUE(topics.insert(d.topic).second) << d.topic;
            const std::string levels = d.topic.substr(0, d.topic.rfind('/'));
            for (unsigned char c : levels.substr(levels.find('/') + 1))
                EXPECT_TRUE(std::isalnum(c) || c == '_' || c == '-' || c == '/') << d.topic;
            EXPECT_TRUE(ids.insert(Json::parse(d.payload)["unique_id"].get<std::string>()).second) << d.payload;
        }
    EXPECT_EQ(topics.size(), 25u);
}

} // namespace

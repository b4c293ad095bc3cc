// The ID in decimal (`talkgroup`) beside its hex `id` in every machine
// interface: the events, the call log, the page's JSON and MQTT.
#include "broker_fixture.hpp"

#include <httplib.h>

#include <thread>

namespace {

using mqtttest::Broker;
using mqtttest::Json;

// Every object in `j` (nested too) that has an `id` of a talkgroup has the same ID as `talkgroup`.
int check_ids(const Json& j, const std::string& where)
{
    int seen = 0;
    if (j.is_array())
        for (const auto& e : j) seen += check_ids(e, where);
    if (!j.is_object()) return seen;
    if (j.contains("id") && j["id"].is_string()) {
        EXPECT_TRUE(j.contains("talkgroup")) << where << ": " << j.dump();
        if (j.contains("talkgroup")) {
            EXPECT_EQ(j["talkgroup"].get<int>(), std::stoi(j["id"].get<std::string>(), nullptr, 16)) << where;
        }
        ++seen;
    }
    for (const auto& [k, v] : j.items()) seen += check_ids(v, where);
    return seen;
}

TEST_F(Broker, EveryInterfaceGivesTheTalkgroupInDecimalBesideItsHex)
{
    start_broker();
    auto sub = subscribe("live.txt");
    const auto edges = generate(e2e::small_site);
    const int http = test_support::free_port();
    test_support::BackgroundProgram program("(cat " + edges + "; sleep 60) | exec " +
                                            follow_command("--replay - --speed 0 --mqtt " + url() + " --calls " + scratch / "calls.csv" +
                                                           " --http 127.0.0.1:" + std::to_string(http)));
    ASSERT_TRUE(wait_until([&] { return calls("live.txt").size() >= 8; }, std::chrono::seconds(10)))
        << test_support::read_file(scratch / "stderr.txt");
    httplib::Client page("127.0.0.1", http);
    for (const char* path : {"/api/state", "/api/calls", "/api/talkgroups"}) {
        auto r = page.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_GT(check_ids(Json::parse(r->body), path), 0) << path;
    }
    program.stop();
    // The signal ends the pipeline's shell at once; the program writes its end a moment later.
    ASSERT_TRUE(wait_until([&] { return test_support::read_file(scratch / "events.jsonl").find("\"ev\":\"end\"") != std::string::npos; },
                           std::chrono::seconds(5)));
    for (const auto& c : calls("live.txt")) check_ids(c, "MQTT");
    const auto channels = received("live.txt", "/channels");
    int busy = 0;
    for (const auto& [topic, payload] : channels) busy += check_ids(Json::parse(payload), "MQTT channels");
    EXPECT_GT(busy, 0);
    // Events: the call's own ones; not the system ID (no talkgroup) nor msg (a raw field).
    int events = 0;
    for (const auto& l : test_support::lines_of(test_support::read_file(scratch / "events.jsonl"))) {
        const Json j = Json::parse(l);
        const std::string ev = j["ev"];
        if (ev == "active" || ev == "inactive" || ev == "logged" || ev == "call") events += check_ids(j, ev);
        if (ev == "sysid" || ev == "msg") {
            EXPECT_FALSE(j.contains("talkgroup")) << l;
        }
    }
    EXPECT_GT(events, 12);
    // The call log: a last column, so a log begun before it keeps its columns.
    const auto rows = test_support::lines_of(test_support::read_file(scratch / "calls.csv"));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_TRUE(rows[0].ends_with(",file,talkgroup"));
    EXPECT_TRUE(rows[1].ends_with(",419")) << rows[1];   // 1A3
}

} // namespace

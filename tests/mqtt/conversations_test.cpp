// A talkgroup's calls that follow each other within the gap are one
// conversation: told as an event, on MQTT and on the page, while the call
// log keeps a row per call.
#include "broker_fixture.hpp"

#include <httplib.h>

#include <map>
#include <set>

namespace {

using mqtttest::Broker;
using mqtttest::Json;

// 1A3 hands over from LCN 3 to 7 within a second, then talks again after a
// pause longer than the default gap; 2B4 talks once in between.
// The site runs on well past the last call, so its end is over in stream time.
const char* const hand_over = R"(site 2B7
duration 20
call id=1A3 lcn=3 start=1.0 end=4.0
call id=2B4 lcn=5 start=1.5 end=6.0
call id=1A3 lcn=7 start=4.5 end=8.0
call id=1A3 lcn=4 start=12.5 end=14.0
)";

std::vector<Json> conversations_in(const std::string& events)
{
    std::vector<Json> out;
    for (const auto& l : test_support::lines_of(events)) {
        const Json j = Json::parse(l);
        if (j["ev"] == "conversation") out.push_back(j);
    }
    return out;
}

TEST_F(Broker, AHandOverIsOneConversationOnEveryInterfaceAndTheGapDecides)
{
    start_broker();
    auto sub = subscribe("live.txt");
    const auto edges = generate(hand_over);
    const int http = test_support::free_port();
    test_support::BackgroundProgram program("(cat " + edges + "; sleep 60) | exec " +
                                            follow_command("--replay - --speed 0 --conversations --mqtt " + url() + " --calls " +
                                                           scratch / "calls.csv --http 127.0.0.1:" + std::to_string(http)));
    ASSERT_TRUE(wait_until([&] { return received("live.txt", "/conversation").size() >= 3; }, std::chrono::seconds(15)))
        << test_support::read_file(scratch / "stderr.txt");
    httplib::Client page("127.0.0.1", http);
    auto r = page.Get("/api/conversations");
    ASSERT_TRUE(r);
    const Json on_page = Json::parse(r->body);
    program.stop();
    ASSERT_TRUE(wait_until([&] { return test_support::read_file(scratch / "events.jsonl").find("\"ev\":\"end\"") != std::string::npos; },
                           std::chrono::seconds(5)));

    const auto told = conversations_in(test_support::read_file(scratch / "events.jsonl"));
    ASSERT_EQ(told.size(), 3u);
    std::map<std::string, std::vector<Json>> by_id;
    for (const Json& c : told) by_id[c["id"]].push_back(c);
    ASSERT_EQ(by_id["1A3"].size(), 2u);
    EXPECT_EQ(by_id["1A3"][0]["calls"], 2);
    EXPECT_EQ(by_id["1A3"][0]["lcns"], Json::parse("[3,7]"));
    EXPECT_EQ(by_id["1A3"][0]["talkgroup"], 0x1A3);
    EXPECT_EQ(by_id["1A3"][1]["lcns"], Json::parse("[4]"));
    EXPECT_EQ(by_id["2B4"].size(), 1u);
    // The call log keeps its row per call.
    EXPECT_EQ(test_support::lines_of(test_support::read_file(scratch / "calls.csv")).size(), 1u + 4u);
    // The same on MQTT and the page.
    const auto published = received("live.txt", "/conversation");
    ASSERT_EQ(published.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        Json j = told[k];
        for (const char* key : {"t", "wall", "ev"}) j.erase(key);
        EXPECT_EQ(Json::parse(published[k].second), j);
    }
    ASSERT_EQ(on_page.size(), 1u);
    EXPECT_EQ(on_page.begin().value().size(), 3u) << on_page.dump();

    // A wider gap joins the pause too; --conversation-gap alone turns them on.
    ASSERT_EQ(test_support::run_shell(follow_command("--replay " + edges + " --conversation-gap 5")), 0);
    const auto wide = conversations_in(test_support::read_file(scratch / "events.jsonl"));
    ASSERT_EQ(wide.size(), 2u);
    EXPECT_EQ(wide[0]["calls"], 3);
    EXPECT_EQ(wide[0]["lcns"], Json::parse("[3,4,7]"));
    // A file keeps its own time: from the first call's start to the last one's end, the pause not airtime.
    EXPECT_GT(wide[0]["duration_s"].get<double>(), 13.0);
    EXPECT_LT(wide[0]["airtime_s"].get<double>(), wide[0]["duration_s"].get<double>() - 3.0);
}

// On a busy site every call belongs to exactly one conversation of its ID,
// and one ID's conversations lie more than the gap apart.
TEST_F(Broker, EveryCallOfABusySiteIsInOneConversation)
{
    test_support::write_file(scratch / "Edacs.dat", e2e::frequency_table(25));
    ASSERT_EQ(test_support::run_shell(std::string(EDACS_SYNTH_BIN) + " --busy 12 --minutes 3 --seed 8 --edges " +
                                      scratch / "busy.edge"),
              0);
    ASSERT_EQ(test_support::run_shell(follow_command("--replay " + scratch / "busy.edge --conversations")), 0);
    std::map<int, int> calls_of;
    std::map<int, std::vector<Json>> talks;
    for (const auto& l : test_support::lines_of(test_support::read_file(scratch / "events.jsonl"))) {
        const Json j = Json::parse(l);
        if (j["ev"] == "call") ++calls_of[j["talkgroup"].get<int>()];
        if (j["ev"] == "conversation") talks[j["talkgroup"].get<int>()].push_back(j);
    }
    ASSERT_GT(calls_of.size(), 20u);
    int joined = 0;
    for (const auto& [id, n] : calls_of) {
        int in_talks = 0;
        for (const Json& c : talks[id]) in_talks += c["calls"].get<int>();
        EXPECT_EQ(in_talks, n) << "talkgroup " << id;
        auto& list = talks[id];
        std::sort(list.begin(), list.end(), [](const Json& a, const Json& b) { return a["start"] < b["start"]; });
        for (std::size_t k = 1; k < list.size(); ++k) EXPECT_GT(list[k]["start"], list[k - 1]["end"]) << id;
        for (const Json& c : list) joined += c["calls"].get<int>() > 1;
    }
    EXPECT_GT(joined, 0);
}

} // namespace

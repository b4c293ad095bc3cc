// The site state the page and MQTT show, built from the site's events
// (written here as the lines --events gives them).
#include "monitor/event_model.hpp"

#include "support/site_events.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using monitor::Json;

constexpr double run_start = 1798070400.0;   // 2026-12-24T00:00:00Z

struct Model : ::testing::Test {
    std::vector<monitor::Update> updates;

    // A fresh hub and model each time.
    Json feed(const std::vector<std::string>& lines, const std::string& site = "", tracking::AfsSplit split = {})
    {
        monitor::Hub hub;
        updates.clear();
        hub.listen([this](const monitor::Update& u) { updates.push_back(u); });
        monitor::EventModel model(hub, site, run_start, split);
        model.hold_until_flush();   // one look at them all, wherever the scheduler stops this thread
        for (const auto& l : lines) {
            const Json j = Json::parse(l, nullptr, false);
            if (j.is_object() && j.contains("follow_list")) model.set_follow_list(j["follow_list"], j["lockout_list"]);
            else if (const auto e = test_support::event_of_line(l)) model.event(e->e);
        }
        model.flush();
        return hub.state_json()["sites"]["local"];
    }
};

TEST_F(Model, AfsFollowsTheSitesSplit)
{
    const std::vector<std::string> lines = {R"({"t":1.0,"ev":"active","lcn":3,"id":"1A3","stat":0,"cmd":238})"};
    EXPECT_EQ(feed(lines)["channels"][0]["afs"], "03-043");
    const Json s = feed(lines, "", *tracking::parse_afs_split("3:5:3"));
    EXPECT_EQ(s["channels"][0]["afs"], tracking::format_afs(0x1A3, *tracking::parse_afs_split("3:5:3")));
    EXPECT_NE(s["channels"][0]["afs"], "03-043");
    EXPECT_EQ(s["calls"][0]["afs"], s["channels"][0]["afs"]);
}

TEST_F(Model, CallsFromActiveAndInactiveInEitherIdForm)
{
    // Older streams carry IDs as numbers, newer as the screen's hex.
    for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{{"419", "240"}, {"\"1A3\"", "\"0F0\""}}) {
        const Json s = feed({
            R"({"t":0.5,"ev":"sysid","id":)" + std::string(a == "419" ? "695" : "\"2B7\"") + "}",
            R"({"t":1.0,"ev":"active","lcn":3,"id":)" + a + R"(,"stat":0,"cmd":238})",
            R"({"t":1.0,"ev":"tune","lcn":3,"freq":"851.0625"})",
            R"({"t":1.5,"ev":"active","lcn":4,"id":)" + b + R"(,"stat":0,"cmd":238})",
            R"({"t":3.25,"ev":"inactive","lcn":3})",
            R"({"t":3.25,"ev":"park","freq":"810.0000"})",
        });
        EXPECT_EQ(s["sysid"], "2B7");
        EXPECT_EQ(s["name"], "2B7");
        ASSERT_EQ(s["calls"].size(), 2u) << a;
        const Json& first = s["calls"][0];
        EXPECT_EQ(first["id"], "1A3");
        EXPECT_EQ(first["afs"], "03-043");
        EXPECT_EQ(first["start"], "2026-12-24T00:00:01.000Z");
        EXPECT_EQ(first["end"], "2026-12-24T00:00:03.250Z");
        EXPECT_EQ(first["duration_s"], 2.25);
        EXPECT_EQ(first["followed"], true);
        EXPECT_EQ(first["freq"], "851.0625");
        EXPECT_TRUE(s["calls"][1]["end"].is_null());
        ASSERT_EQ(s["channels"].size(), 1u);
        EXPECT_EQ(s["channels"][0]["lcn"], 4);
        EXPECT_EQ(s["tuned_lcn"], 0);
    }
}

TEST_F(Model, AnotherIdTakingTheChannelEndsTheCallAndTheEndClosesTheRest)
{
    const Json s = feed({
        R"({"t":1.0,"ev":"active","lcn":3,"id":"1A3","stat":0,"cmd":238})",
        R"({"t":2.0,"ev":"active","lcn":3,"id":"0F0","stat":0,"cmd":238})",
        R"({"t":2.5,"ev":"active","lcn":9,"id":"2C1","stat":0,"cmd":238})",
        R"({"t":4.0,"ev":"end","records":10,"bits":10,"syncs":1,"messages":99,"bad":2,"lost":0})",
    });
    ASSERT_EQ(s["calls"].size(), 3u);
    EXPECT_EQ(s["calls"][0]["duration_s"], 1.0);
    EXPECT_EQ(s["calls"][1]["start"], "2026-12-24T00:00:02.000Z");
    EXPECT_EQ(s["calls"][1]["end"], "2026-12-24T00:00:04.000Z");
    EXPECT_EQ(s["calls"][2]["end"], "2026-12-24T00:00:04.000Z");
    EXPECT_TRUE(s["channels"].empty());
    EXPECT_EQ(s["figures"]["messages"], 99);
    EXPECT_EQ(s["figures"]["sync"], "ended");
}

TEST_F(Model, ACallRecordCompletesTheCallInsteadOfAddingOne)
{
    const Json s = feed({
        R"({"t":1.0,"ev":"active","lcn":3,"id":"1A3","stat":0,"cmd":238})",
        R"({"t":3.0,"ev":"inactive","lcn":3,"id":"1A3"})",
        R"({"t":3.0,"ev":"call","start":"2026-12-24T00:00:01.000+00:00","end":"2026-12-24T00:00:03.000+00:00","duration_s":2.0,)"
        R"("site":"2B7","lcn":3,"freq":"851.0625","id":"1A3","afs":"03-043","alias":"Fire Dispatch","followed":1})",
    });
    ASSERT_EQ(s["calls"].size(), 1u);
    EXPECT_EQ(s["calls"][0]["alias"], "Fire Dispatch");
    EXPECT_EQ(s["calls"][0]["freq"], "851.0625");
    ASSERT_EQ(s["talkgroups"].size(), 1u);
    EXPECT_EQ(s["talkgroups"][0]["calls"], 1);
    EXPECT_EQ(s["talkgroups"][0]["alias"], "Fire Dispatch");
    EXPECT_EQ(s["talkgroups"][0]["airtime_s"], 2.0);
}

TEST_F(Model, TalkgroupHoursAndChannelOccupancy)
{
    // 1A3 at 00:10 and twice at 02:00; LCN 3 busy for the first 30 s of minute 0.
    const Json s = feed({
        R"({"t":0.0,"ev":"active","lcn":3,"id":"1A3","stat":0,"cmd":238})",
        R"({"t":30.0,"ev":"inactive","lcn":3})",
        R"({"t":600.0,"ev":"active","lcn":4,"id":"1A3","stat":0,"cmd":238})",
        R"({"t":601.0,"ev":"inactive","lcn":4})",
        R"({"t":7200.0,"ev":"active","lcn":4,"id":"1A3","stat":0,"cmd":238})",
        R"({"t":7201.0,"ev":"active","lcn":4,"id":"0F0","stat":0,"cmd":238})",
        R"({"t":7230.0,"ev":"figures","records":1,"syncs":1,"messages":1,"bad":0,"lost":0,"sync":"locked"})",
    });
    const auto& tg = s["talkgroups"];
    ASSERT_EQ(tg.size(), 2u);
    const Json& t1a3 = tg[1]["id"] == "1A3" ? tg[1] : tg[0];
    EXPECT_EQ(t1a3["calls"], 2 + 1);
    EXPECT_EQ(t1a3["newest_hour"], "2026-12-24T02:00:00.000Z");
    EXPECT_EQ(t1a3["hourly"][23], 1);   // 02:00
    EXPECT_EQ(t1a3["hourly"][22], 0);   // 01:00
    EXPECT_EQ(t1a3["hourly"][21], 2);   // 00:00
    // Minute 02:00 is the newest: LCN 4 busy all 30 s of it so far; minute 00:00 is over an hour old.
    const auto& occ = s["occupancy"];
    EXPECT_EQ(occ["newest_minute"], "2026-12-24T02:00:00.000Z");
    EXPECT_EQ(occ["lcns"]["4"][59], 0.5);
    EXPECT_FALSE(occ["lcns"].contains("3"));
}

TEST_F(Model, LinesItCannotUseAreSkipped)
{
    const Json s = feed({
        "not json",
        R"({"t":1.0,"ev":"active","lcn":99,"id":"1A3"})",
        R"({"t":1.0,"ev":"active","lcn":-1,"id":"1A3"})",
        R"({"t":1.0,"ev":"inactive","lcn":"x"})",
        R"({"t":1.0,"ev":"call","start":"yesterday","lcn":3,"id":"1A3"})",
        R"([1,2,3])",
        R"({"t":1e300,"ev":"active","lcn":6,"id":"1A3","stat":0,"cmd":238})",
        R"({"t":2.0,"ev":"active","lcn":5,"id":"2C1","stat":0,"cmd":238})",
        R"({"t":2.0,"ev":"figures","messages":7,"bad":1})",
        R"({"t":3.0,"ev":"call","start":"2026-12-24T00:00:03.000Z","lcn":"7","id":"1A3"})",
    });
    ASSERT_EQ(s["calls"].size(), 1u);
    EXPECT_EQ(s["calls"][0]["lcn"], 5);
    EXPECT_EQ(s["figures"]["bad"], 1);
}

TEST_F(Model, UpdatesGoOutInOrderAndTheSiteIsNamedAsAsked)
{
    const Json s = feed({R"({"t":0.5,"ev":"sysid","id":"2B7"})", R"({"t":1.0,"ev":"active","lcn":3,"id":"1A3","stat":0,"cmd":238})",
                         R"({"t":2.0,"ev":"inactive","lcn":3})"},
                        "north");
    EXPECT_EQ(s["name"], "north");
    std::vector<std::string> kinds;
    for (const auto& u : updates) kinds.push_back(u.kind + (u.kind == "call" ? (u.data["end"].is_null() ? "+" : "-") : ""));
    // A call that began and ended between two looks goes out once, ended.
    EXPECT_EQ(kinds, (std::vector<std::string>{"site", "call-", "site"}));
}

} // namespace

namespace {

TEST_F(Model, ARedrawKeepsTheCallsAndAHandOverIsOneCallEach)
{
    // After a set-up the lines are drawn again with the same IDs; 0F0 then takes
    // LCN 3 from 1A3 with no idle line between, and the call log's records follow.
    const Json s = feed({
        R"({"t":1.0,"ev":"active","lcn":3,"id":"1A3","stat":0,"cmd":238})",
        R"({"t":1.0,"ev":"tune","lcn":3,"freq":"851.0625"})",
        R"({"t":1.2,"ev":"active","lcn":4,"id":"2C1","stat":0,"cmd":238})",
        R"({"follow_list":"1A3","lockout_list":""})",
        R"({"t":1.5,"ev":"active","lcn":3,"id":"1A3","stat":0,"cmd":238})",
        R"({"t":1.6,"ev":"active","lcn":4,"id":"2C1","stat":0,"cmd":238})",
        R"({"t":2.0,"ev":"active","lcn":3,"id":"0F0","stat":0,"cmd":238})",
        R"({"t":2.0,"ev":"call","start":"2026-12-24T00:00:01.000Z","end":"2026-12-24T00:00:02.000Z","lcn":3,"freq":"851.0625","id":"1A3","followed":1})",
        R"({"t":3.0,"ev":"inactive","lcn":3})",
        R"({"t":3.0,"ev":"call","start":"2026-12-24T00:00:02.000Z","end":"2026-12-24T00:00:03.000Z","lcn":3,"freq":"851.0625","id":"0F0","followed":0})",
    });
    ASSERT_EQ(s["calls"].size(), 3u) << s["calls"];
    EXPECT_EQ(s["calls"][0]["id"], "1A3");
    EXPECT_EQ(s["calls"][0]["duration_s"], 1.0);
    EXPECT_EQ(s["calls"][0]["followed"], true);
    EXPECT_EQ(s["calls"][1]["id"], "2C1");
    EXPECT_EQ(s["calls"][1]["start"], "2026-12-24T00:00:01.200Z");
    EXPECT_EQ(s["calls"][2]["id"], "0F0");
    EXPECT_EQ(s["calls"][2]["followed"], false);
    std::uint64_t counted = 0;
    for (const auto& tg : s["talkgroups"]) counted += tg["calls"].get<std::uint64_t>();
    EXPECT_EQ(counted, 3u);
    // Every call goes out begun before it ends, each state once.
    std::map<std::uint64_t, std::string> seen;
    for (const auto& u : updates)
        if (u.kind == "call") seen[u.data["seq"].get<std::uint64_t>()] += u.data["end"].is_null() ? "+" : "-";
    for (const auto& [seq, states] : seen) EXPECT_TRUE(states == "+" || states == "+-" || states == "+--" || states == "-") << seq << states;
}

TEST_F(Model, TheFollowedCallIsShownWithAListAndTheTuningOutlivesTheCall)
{
    const Json on_air = feed({
        R"({"follow_list":"1A3,0F0","lockout_list":""})",
        R"({"t":1.0,"ev":"active","lcn":3,"id":"0F0","stat":0,"cmd":238})",
        R"({"t":1.0,"ev":"tune","lcn":3,"freq":"851.0625"})",
        R"({"t":1.1,"ev":"active","lcn":4,"id":"2C1","stat":0,"cmd":238})",
    });
    ASSERT_EQ(on_air["channels"].size(), 2u);
    EXPECT_EQ(on_air["channels"][0]["followed"], true);
    EXPECT_EQ(on_air["channels"][1]["followed"], false);
    // The start goes out with the tuning that came right after it.
    for (const auto& u : updates)
        if (u.kind == "call" && u.data["id"] == "0F0") {
            EXPECT_EQ(u.data["followed"], true);
            EXPECT_EQ(u.data["freq"], "851.0625");
        }
    // With a hold and no park frequency the scanner stays where it was.
    const Json held = feed({
        R"({"t":1.0,"ev":"active","lcn":15,"id":"1A3","stat":0,"cmd":238})",
        R"({"t":1.0,"ev":"tune","lcn":15,"freq":"851.3625"})",
        R"({"t":3.0,"ev":"inactive","lcn":15})",
        R"({"t":9.0,"ev":"active","lcn":15,"id":"2C1","stat":0,"cmd":238})",
    });
    EXPECT_EQ(held["tuned_lcn"], 15);
    EXPECT_EQ(held["tuned_freq"], "851.3625");
    EXPECT_EQ(held["channels"][0]["followed"], false);   // another ID's call there is not followed
}

TEST_F(Model, ACallThatTakesTheTunedChannelOverIsFollowedAsTheCallLogHasIt)
{
    // The scanner stays on LCN 5 when 155 takes it from 1A3: the call log marks
    // 155 followed, and its end goes out so before the record comes. After the
    // channel falls idle under a hold, the next ID there is not followed.
    const std::vector<std::string> lines{
        R"({"t":1.0,"ev":"active","lcn":5,"id":"1A3","stat":0,"cmd":238})",
        R"({"t":1.0,"ev":"tune","lcn":5,"freq":"851.1125"})",
        R"({"t":1.1,"ev":"msg","cmd":238,"lcn":5,"stat":0,"id":"1A3"})",
        R"({"t":2.0,"ev":"active","lcn":5,"id":"155","stat":0,"cmd":238})",
        R"({"t":2.0,"ev":"call","start":"2026-12-24T00:00:01.000Z","end":"2026-12-24T00:00:02.000Z","lcn":5,"freq":"851.1125","id":"1A3","followed":1})",
        R"({"t":2.1,"ev":"msg","cmd":238,"lcn":5,"stat":0,"id":"155"})",
        R"({"t":3.0,"ev":"inactive","lcn":5})",
        R"({"t":4.0,"ev":"active","lcn":5,"id":"2C1","stat":0,"cmd":238})",
        R"({"t":4.1,"ev":"msg","cmd":238,"lcn":5,"stat":0,"id":"2C1"})",
        R"({"t":5.0,"ev":"inactive","lcn":5})",
    };
    const Json s = feed(lines);
    ASSERT_EQ(s["calls"].size(), 3u) << s["calls"];
    std::map<std::string, bool> ended_followed;
    for (const auto& u : updates)
        if (u.kind == "call" && !u.data["end"].is_null() && !ended_followed.count(u.data["id"].get<std::string>()))
            ended_followed[u.data["id"].get<std::string>()] = u.data["followed"].get<bool>();
    EXPECT_TRUE(ended_followed["1A3"]);
    EXPECT_TRUE(ended_followed["155"]);
    EXPECT_FALSE(ended_followed["2C1"]);
}

} // namespace

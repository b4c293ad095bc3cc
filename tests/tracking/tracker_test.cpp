#include "console/screen.hpp"
#include "site/output.hpp"
#include "tracking/tracker.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using tracking::Tracker;

namespace {

struct Recorder : tracking::ChannelEvents {
    void show_active(decode::ccdat info) override { calls.push_back("active " + std::to_string(info.lcn)); }
    void show_inactive(std::int16_t lcn) override { calls.push_back("inactive " + std::to_string(lcn)); }
    std::vector<std::string> calls;
};

struct Chain {
    explicit Chain(int nucha = 25) : tracker(screen, events, recorder, nucha) {}
    void msg(int cmd, int lcn, int id)
    {
        decode::ccdat m;
        m.cmd = static_cast<std::int16_t>(cmd);
        m.lcn = static_cast<std::int16_t>(lcn);
        m.id = static_cast<std::int16_t>(id);
        tracker.show(m);
    }
    // The order of these members matters: events is built from clock, and tracker is built from
    // screen, events and recorder, so it comes last and is destroyed first.
    console::Screen screen;
    tracking::StreamClock clock;
    tracking::EventStream events{clock};
    Recorder recorder;
    Tracker tracker;
};

} // namespace

TEST(Tracker, SpinnerMovesEveryTenthMessageInItsOrder)
{
    Chain c;
    std::string drawn;
    // Forty messages must give exactly four changes, one for each character in the expected
    // string; before the tenth the cell is still blank.
    for (int call = 1; call <= 40; ++call) {
        const char before = c.screen.at(73, 1);
        c.msg(0x10, 0, 0);
        if (c.screen.at(73, 1) != before) drawn += c.screen.at(73, 1);
        if (call < 10) {
            EXPECT_EQ(c.screen.at(73, 1), ' ') << call;
        }
    }
    EXPECT_EQ(drawn, "/|\\-");
}

TEST(Tracker, HoldGrowsByFourMessagesPerActiveChannel)
{
    struct Case { int others_active; int falls_idle_after; };
    // The hold is 4 * others + 7, so three others give 4 * 3 + 7 = 19. It is fixed when the
    // channel is named: the others run out sooner, and that does not shorten it.
    for (const Case& k : {Case{0, 7}, Case{1, 11}, Case{3, 19}}) {
        Chain c;
        for (int n = 1; n <= k.others_active; ++n) c.msg(0xEE, n, 0x100 + n);
        c.msg(0xEE, 10, 0x1A3);
        // Both fillers carry LCN 10, yet neither 0x10 nor 0xFC may refresh it. The limit of 200
        // ends the loop if the channel never falls idle.
        int after = 0;
        while (c.tracker.aid(10) != -1 && after < 200) {
            // Messages that name no channel still count down.
            c.msg(after % 2 ? 0xFC : 0x10, 10, 0x555);
            ++after;
        }
        EXPECT_EQ(after, k.falls_idle_after) << k.others_active << " others active";
        EXPECT_EQ(c.tracker.acn(10), 0);
    }
}

TEST(Tracker, OnlyANewIdDrawsAndRefreshesReloadTheCountdown)
{
    Chain c;
    c.msg(0xEE, 5, 0x1A3);
    c.msg(0x10, 0, 0);
    c.msg(0xEE, 5, 0x1A3);  // same ID: countdown only
    // On a refresh the channel counts itself as active, hence 4 * 1; when first named alone it
    // would get just 7.
    EXPECT_EQ(c.tracker.acn(5), 4 * 1 + 7);
    c.msg(0xEE, 5, 0x2B0);  // another ID on a busy channel: redrawn, no drop first
    c.msg(0xEE, 0, 0x300);  // LCN 0 and LCNs above nucha are ignored
    c.msg(0xEE, 26, 0x301);
    c.msg(0x7F, 6, 0x302);  // commands below 0x80 name no channel
    EXPECT_EQ(c.recorder.calls, (std::vector<std::string>{"active 5", "active 5"}));
    EXPECT_EQ(c.tracker.aid(5), 0x2B0);
    EXPECT_EQ(c.tracker.aid(26), -1);

    c.tracker.reset();  // a set-up: the next message draws the line again
    EXPECT_EQ(c.tracker.aid(5), -1);
    c.msg(0xEE, 5, 0x2B0);
    EXPECT_EQ(c.recorder.calls.back(), "active 5");
}

TEST(Tracker, DropsInOneCallGoInIncreasingLcnOrderAfterTheDrawing)
{
    Chain c;
    // LCN 2 is named before LCN 1, yet both run out in message 20.
    const std::map<int, int> named{{0, 5}, {2, 2}, {5, 2}, {9, 1}, {20, 7}};
    // LCN 5 gets 7 and is gone at message 7. LCN 2 is refreshed at 5 with two channels active, 4 *
    // 2 + 7 = 15, so it ends at 20. LCN 1 is named at 9 with only LCN 2 active, 4 + 7 = 11, and
    // also ends at 20.
    for (int t = 0; t <= 20; ++t) {
        if (t == 20) c.recorder.calls.clear();
        const auto it = named.find(t);
        if (it != named.end()) c.msg(0xEE, it->second, 0x100 + it->second);
        else c.msg(0x10, 0, 0);
    }
    EXPECT_EQ(c.recorder.calls, (std::vector<std::string>{"active 7", "inactive 1", "inactive 2"}));
}

TEST(Tracker, SystemIdIsDrawnOnlyWhenItChanges)
{
    Chain c;
    c.msg(0xFD, 0, 0x000);  // 000 is never drawn: nothing was drawn before
    EXPECT_EQ(c.screen.text(42, 1, 12), std::string(12, ' '));
    c.msg(0xFD, 0, 0x123);
    EXPECT_EQ(c.screen.text(42, 1, 11), "SYS ID: 123");
    // Blanks the line so that a redraw of the same ID would show. Unlike the channel IDs, the
    // system ID is remembered across reset().
    c.screen.clrscr();
    c.msg(0xFD, 0, 0x123);
    c.tracker.reset();
    c.msg(0xFD, 0, 0x123);
    EXPECT_EQ(c.screen.text(42, 1, 12), std::string(12, ' ')) << "same ID, also after a set-up";
    EXPECT_TRUE(c.recorder.calls.empty());
}

namespace {

struct Lines : site::Output {
    void event(const site::SiteEvent& e) override { got.emplace_back(e.line); }
    std::vector<std::string> got;
    std::vector<std::string> of(const std::string& ev) const
    {
        std::vector<std::string> out;
        for (const auto& l : got)
            if (l.find("\"ev\":\"" + ev + "\"") != std::string::npos) out.push_back(l.substr(l.find("\"ev\""), l.size() - l.find("\"ev\"") - 1));
        return out;
    }
};

} // namespace

// An assignment to LCN 26..31 above the site's channels is a status told
// once while it repeats, counted, and never a channel; within the site's
// channels it stays a channel, and LCNs below 26 above them stay nothing.
TEST(Tracker, StatusLcnsAboveTheChannelsAreStatusesNeverChannels)
{
    struct Case {
        int nucha, lcn;
        const char* status;   // the event it must give, "" none
        bool channel;         // drawn as a channel
    };
    const Case cases[] = {
        {25, 31, "\"ev\":\"status\",\"code\":\"queued\",\"lcn\":31,\"id\":\"1A3\",\"talkgroup\":419", false},
        {25, 30, "\"ev\":\"status\",\"code\":\"system busy\",\"lcn\":30,\"id\":\"1A3\",\"talkgroup\":419", false},
        {25, 29, "\"ev\":\"status\",\"code\":\"denied\",\"lcn\":29,\"id\":\"1A3\",\"talkgroup\":419", false},
        {25, 28, "\"ev\":\"status\",\"code\":\"convert\",\"lcn\":28,\"id\":\"1A3\",\"talkgroup\":419", false},
        {25, 27, "\"ev\":\"status\",\"code\":\"call end\",\"lcn\":27,\"id\":\"1A3\",\"talkgroup\":419", false},
        {25, 26, "\"ev\":\"status\",\"code\":\"status 26\",\"lcn\":26,\"id\":\"1A3\",\"talkgroup\":419", false},
        {10, 20, "", false},      // above the channels but no status LCN
        {28, 27, "", true},       // a site of 28 channels: LCN 27 is a channel
        {28, 29, "\"ev\":\"status\",\"code\":\"denied\",\"lcn\":29,\"id\":\"1A3\",\"talkgroup\":419", false},
        {31, 31, "", true},
        {25, 0, "", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("nucha " + std::to_string(k.nucha) + " lcn " + std::to_string(k.lcn));
        Chain c(k.nucha);
        Lines lines;
        c.events.add_output(lines);
        for (int n = 0; n < 5; ++n) c.msg(0xEE, k.lcn, 0x1A3);   // a repeated assignment
        const auto statuses = lines.of("status");
        if (*k.status) {
            ASSERT_EQ(statuses.size(), 1u);
            EXPECT_EQ(statuses[0], k.status);
            EXPECT_EQ(c.tracker.statuses().count(k.lcn), 1u);
        } else {
            EXPECT_TRUE(statuses.empty());
        }
        EXPECT_EQ(c.tracker.statuses().total(), *k.status ? 1u : 0u);
        EXPECT_EQ(lines.of("active").size(), k.channel ? 1u : 0u);
        EXPECT_EQ(c.recorder.calls.empty(), !k.channel);
    }
}

// Another ID, or the same once its hold ran out, is a new status; a repeat is not.
TEST(Tracker, StatusIsNewForAnotherIdOrAfterItsHold)
{
    Chain c;
    Lines lines;
    c.events.add_output(lines);
    c.msg(0xEE, 31, 0x1A3);
    c.msg(0xEE, 31, 0x1A3);
    c.msg(0xEE, 31, 0x0F0);
    for (int n = 0; n < 8; ++n) c.msg(0x10, 0, 0);   // the hold of 7 good messages runs out
    c.msg(0xEE, 31, 0x0F0);
    c.msg(0xEE, 30, 0x0F0);
    EXPECT_EQ(lines.of("status").size(), 4u);
    EXPECT_EQ(c.tracker.statuses().count(31), 3u);
    EXPECT_EQ(c.tracker.statuses().json_members(), ",\"statuses\":{\"queued\":3,\"system busy\":1}");
    EXPECT_EQ(c.tracker.statuses().line(), "queued 3  system busy 1");
}

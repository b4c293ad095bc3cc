#include "tools/synth/call_source.hpp"
#include "tools/synth/generator.hpp"
#include "tools/synth/message_scheduler.hpp"
#include "tools/synth/record_encoder.hpp"
#include "tools/synth/scenario.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>

using synth::Call;
using synth::Edge;
using synth::Generator;
using synth::LineOptions;
using synth::Message;

namespace {

synth::Site short_site(double seconds)
{
    synth::Site s;
    s.site_id = 0x2B7;
    s.duration_s = seconds;
    return s;
}

const std::vector<Call> some_calls = {
    {0x1A3, 5, 0xEE, 2, 0.1, 0.9},
    {0x044, 7, 0xEE, 0, 0.3, 1.5},
    {0x1A3, 9, 0xEC, 1, 0.5, 1.2},
};

struct Stream : synth::FrameListener {
    std::vector<std::uint8_t> bits;
    std::vector<Message> messages;
    std::vector<Edge> edges;
    std::vector<std::uint16_t> records;
    int initial_level = 0;
    double period = 0.0;

    void on_frame(const synth::Frame& f) override
    {
        bits.insert(bits.end(), f.bits.begin(), f.bits.end());
        messages.insert(messages.end(), f.messages.begin(), f.messages.end());
    }

    Stream(const LineOptions& line, double seconds = 2.0)
    {
        synth::CallList calls(some_calls);
        Generator gen(short_site(seconds), calls, line, this);
        initial_level = gen.initial_level();
        period = gen.ticks_per_bit();
        synth::RecordEncoder enc;
        for (Edge e; gen.next(e);) {
            edges.push_back(e);
            records.push_back(enc.record(e));
        }
    }
};

} // namespace

TEST(RecordEncoder, WholeTicksSincePreviousEdgeWrappedAndMasked)
{
    struct Case { double at; int level; std::uint16_t record; };
    const Case cases[] = {
        {124.9, 1, 0x807C},                // ticks begun before the edge count
        {497.2, 0, 0x0175},                // 373 ticks later
        {20497.0, 1, 0x8000 | 20000},
        {40497.0, 0, 20000 & 0x3FFF},      // level 0 keeps only 14 bits
        {40497.0 + 32768, 1, 0x8000},
        {40497.0 + 32768 + 70000, 1, 0x8000 | 4464},  // the 16-bit timer wraps
    };
    synth::RecordEncoder enc;
    for (const Case& c : cases)
        EXPECT_EQ(enc.record({c.at, c.level}), c.record) << c.at;
}

// Reading the records back at the true bit period must give every bit sent,
// and the records' ticks must add up to the edge times.
TEST(Generator, RecordsCarryTheBitsSentAtTheTrueRate)
{
    struct Case { const char* name; LineOptions line; };
    LineOptions fast, errors;
    fast.rate_ppm = 2000;
    errors.bit_error_rate = 0.01;
    const Case cases[] = {{"clean", {}}, {"+2000 ppm", fast}, {"bit errors", errors}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Stream run(c.line);
        EXPECT_DOUBLE_EQ(run.period, 1193182.0 / (9600.0 * (1 + c.line.rate_ppm * 1e-6)));
        ASSERT_FALSE(run.edges.empty());
        EXPECT_EQ(run.initial_level, run.bits[0]);

        std::vector<std::uint8_t> read;
        std::uint64_t ticks = 0;
        for (std::size_t k = 0; k < run.records.size(); ++k) {
            const std::uint16_t r = run.records[k];
            const int level = r >> 15;
            ASSERT_EQ(level, run.edges[k].level);
            ASSERT_NE(level, k == 0 ? run.initial_level : run.edges[k - 1].level);
            ticks += r & 0x7FFF;
            ASSERT_EQ(ticks, static_cast<std::uint64_t>(std::floor(run.edges[k].time_ticks)));
            // Clean edges sit on the bit grid.
            const double bits_so_far = run.edges[k].time_ticks / run.period;
            ASSERT_NEAR(bits_so_far, std::round(bits_so_far), 1e-6);
            while (read.size() < std::round(bits_so_far))
                read.push_back(static_cast<std::uint8_t>(level ^ 1));  // the level held before the edge
        }
        ASSERT_GT(read.size(), run.bits.size() - 100);
        EXPECT_TRUE(std::equal(read.begin(), read.end(), run.bits.begin()));
    }
}

TEST(Generator, BitErrorsComeAtTheirRate)
{
    LineOptions line;
    line.bit_error_rate = 0.01;
    const Stream clean({}), spoilt(line);
    ASSERT_EQ(clean.bits.size(), spoilt.bits.size());
    int flipped = 0;
    for (std::size_t k = 0; k < clean.bits.size(); ++k)
        flipped += clean.bits[k] != spoilt.bits[k];
    const double expected = 0.01 * static_cast<double>(clean.bits.size());  // about 192
    EXPECT_NEAR(flipped, expected, 5 * std::sqrt(expected));
    EXPECT_EQ(clean.messages, spoilt.messages);
}

TEST(Generator, JitterIsGaussianWithTheGivenSpread)
{
    LineOptions line;
    line.jitter_ticks = 10;
    const Stream run(line);
    double sum = 0, sum2 = 0, worst = 0;
    for (const Edge& e : run.edges) {
        const double off = e.time_ticks - std::round(e.time_ticks / run.period) * run.period;
        sum += off;
        sum2 += off * off;
        worst = std::max(worst, std::abs(off));
    }
    const double n = static_cast<double>(run.edges.size());
    EXPECT_NEAR(sum / n, 0.0, 0.3);
    EXPECT_NEAR(std::sqrt(sum2 / n), 10.0, 0.3);
    EXPECT_GT(worst, 30.0);  // tails, not a uniform spread
}

TEST(Generator, SameSeedSameRecordsOtherSeedOthers)
{
    LineOptions line;
    line.jitter_ticks = 5;
    line.bit_error_rate = 1e-3;
    line.glitches_per_s = 20;
    line.seed = 42;
    const Stream a(line), b(line);
    EXPECT_EQ(a.records, b.records);
    line.seed = 43;
    EXPECT_NE(a.records, Stream(line).records);

    // A fixed print of the stream: changes only when the signal itself changes.
    std::uint64_t fnv = 14695981039346656037u;
    for (std::uint16_t r : a.records)
        fnv = (fnv ^ r) * 1099511628211u;
    EXPECT_EQ(fnv, 14474127706302755959u) << "records " << a.records.size();
}

TEST(Generator, GlitchesArePulsesOfTheGivenLengthAddedToTheSignal)
{
    LineOptions line;
    line.glitches_per_s = 50;
    line.glitch_ticks = 20;
    const Stream clean({}), glitched(line);
    std::multiset<double> signal;
    for (const Edge& e : clean.edges)
        signal.insert(e.time_ticks);
    std::vector<double> extra;
    for (const Edge& e : glitched.edges)
        if (auto it = signal.find(e.time_ticks); it != signal.end())
            signal.erase(it);
        else
            extra.push_back(e.time_ticks);
    // Every data edge is still there, save where a pulse met one exactly.
    EXPECT_LE(signal.size(), 2u);
    ASSERT_EQ(extra.size() % 2, 0u);
    for (std::size_t k = 0; k + 1 < extra.size(); k += 2)
        EXPECT_NEAR(extra[k + 1] - extra[k], 20.0, 1e-6) << extra[k];
    EXPECT_NEAR(static_cast<double>(extra.size() / 2), 100.0, 40.0);  // 50 a second for 2 s
}

TEST(Generator, PolarityInvertsFromTheStartOrFromAGivenTime)
{
    const Stream normal({});
    LineOptions line;
    line.invert_from_s = 0.0;
    const Stream inverted(line);
    EXPECT_EQ(inverted.initial_level, normal.initial_level ^ 1);
    ASSERT_EQ(inverted.edges.size(), normal.edges.size());
    for (std::size_t k = 0; k < normal.edges.size(); ++k) {
        ASSERT_EQ(inverted.edges[k].time_ticks, normal.edges[k].time_ticks);
        ASSERT_EQ(inverted.edges[k].level, normal.edges[k].level ^ 1);
    }

    const double at = 1.0 * Generator::ticks_per_second + 30.0;  // between two bit edges
    line.invert_from_s = at / Generator::ticks_per_second;
    const Stream later(line);
    ASSERT_EQ(later.edges.size(), normal.edges.size() + 1);
    std::size_t k = 0;
    for (; normal.edges[k].time_ticks < at; ++k)
        ASSERT_EQ(later.edges[k].level, normal.edges[k].level);
    EXPECT_NEAR(later.edges[k].time_ticks, at, 1e-6);
    for (; k < normal.edges.size(); ++k)
        ASSERT_EQ(later.edges[k + 1].level, normal.edges[k].level ^ 1);
}

TEST(Generator, SilenceHoldsTheLineAndTheSignalResumesAfterIt)
{
    LineOptions line;
    line.gaps = {{0.5, 0.1}, {0.55, 0.1}, {1.5, 0.02}};  // the first two merge
    const Stream normal({}), gapped(line);
    const double tps = Generator::ticks_per_second;
    auto in_gap = [&](double t) { return (t >= 0.5 * tps && t < 0.65 * tps) || (t >= 1.5 * tps && t < 1.52 * tps); };
    std::vector<Edge> outside;
    for (const Edge& e : normal.edges)
        if (!in_gap(e.time_ticks))
            outside.push_back(e);
    std::size_t k = 0;
    for (const Edge& e : gapped.edges) {
        ASSERT_FALSE(in_gap(e.time_ticks)) << e.time_ticks;
        if (k < outside.size() && e.time_ticks == outside[k].time_ticks) {
            ++k;
            continue;
        }
        // The only other edges put the line back to the signal as a gap ends.
        EXPECT_TRUE(std::abs(e.time_ticks - 0.65 * tps) < 1e-6 || std::abs(e.time_ticks - 1.52 * tps) < 1e-6)
            << e.time_ticks;
    }
    EXPECT_EQ(k, outside.size());
}

TEST(MessageScheduler, SystemIdNowAndThenCallsInTurnFillerWhenIdle)
{
    synth::Site site = short_site(10);
    site.sysid_every = 4;
    synth::CallList calls({{0x1A3, 5, 0xEE, 2, 1.0, 2.0}, {0x044, 7, 0xEC, 0, 1.5, 3.0}});
    synth::MessageScheduler sched(site, calls);
    const Message sysid{0xFD, 0, 0, 0x2B7}, filler{0xFC, 0, 0, 0};
    const Message a{0xEE, 5, 2, 0x1A3}, b{0xEC, 7, 0, 0x044};
    struct Slot { double t; Message m; };
    const Slot slots[] = {
        {0.0, sysid}, {0.5, filler}, {1.0, a}, {1.2, a},
        {1.5, sysid}, {1.6, b}, {1.7, a}, {1.8, b},
        {2.0, sysid}, {2.1, b}, {3.0, filler},  // a has ended at 2.0, b at 3.0
    };
    for (const Slot& s : slots)
        EXPECT_EQ(sched.next(s.t), s.m) << "t " << s.t;
}

TEST(BusySite, CallsInStartOrderOneAtATimePerChannelAndTheFollowedIdOnSeveral)
{
    synth::BusySite site(25, 3.0, 5);
    EXPECT_EQ(site.site().duration_s, 180.0);
    std::array<double, 32> lcn_free{};
    std::set<int> followed_lcns;
    double last_start = 0;
    int count = 0;
    while (auto c = site.next()) {
        ++count;
        ASSERT_GE(c->start_s, last_start);
        ASSERT_LT(c->start_s, 180.0);
        ASSERT_GE(c->lcn, 1);
        ASSERT_LE(c->lcn, 25);
        ASSERT_GE(c->start_s, lcn_free[c->lcn]);
        lcn_free[c->lcn] = c->end_s;
        last_start = c->start_s;
        if (c->id == synth::BusySite::followed_id)
            followed_lcns.insert(c->lcn);
    }
    EXPECT_GT(count, 25 * 5);
    EXPECT_GT(followed_lcns.size(), 3u);
}

// The control channel's LCN carries no call, wherever it lies; the other
// channels get the very calls they get when no LCN is kept free.
TEST(BusySite, NeverAssignsTheControlChannel)
{
    for (const int control : {1, 13, 25}) {
        SCOPED_TRACE(control);
        synth::BusySite all(25, 2.0, 5), kept(25, 2.0, 5, control);
        std::vector<Call> want, got;
        while (auto c = all.next())
            if (c->lcn != control) want.push_back(*c);
        while (auto c = kept.next())
            got.push_back(*c);
        EXPECT_EQ(got, want);
        EXPECT_GT(got.size(), 24u * 3);
    }
}

TEST(Scenario, ReadsSettingsAndCallsAndWritesThemBack)
{
    std::istringstream text(
        "# a small site\n"
        "site 2B7\n"
        "sysid-every 6   # often\n"
        "\n"
        "call id=1A3 lcn=5 start=10 end=42.5 cmd=EE stat=2\n"
        "\tcall end=3 start=1 lcn=31 id=7FF\n");
    const synth::ScenarioParse p = synth::parse_scenario(text);
    ASSERT_TRUE(p.ok()) << p.error;
    EXPECT_EQ(p.scenario.site.site_id, 0x2B7);
    EXPECT_EQ(p.scenario.site.sysid_every, 6);
    EXPECT_EQ(p.scenario.site.duration_s, 44.5);  // last end + 2 when not given
    const std::vector<Call> want = {{0x1A3, 5, 0xEE, 2, 10.0, 42.5}, {0x7FF, 31, 0xEE, 0, 1.0, 3.0}};
    EXPECT_EQ(p.scenario.calls, want);

    std::ostringstream out;
    synth::CallList list(p.scenario.calls);
    synth::write_scenario(out, p.scenario.site, list);
    std::istringstream back(out.str());
    const synth::ScenarioParse q = synth::parse_scenario(back);
    ASSERT_TRUE(q.ok()) << q.error;
    EXPECT_EQ(q.scenario.site.duration_s, 44.5);
    EXPECT_EQ(q.scenario.calls, (std::vector<Call>{want[1], want[0]}));  // in start order
}

TEST(Scenario, BadLinesAreNamed)
{
    struct Case { const char* text; const char* error_start; };
    const Case cases[] = {
        {"call id=1 lcn=1 start=0 end=1\n", "the scenario has no site line"},
        {"site 800\n", "line 1: site takes"},
        {"site 1\nduration 0\n", "line 2: duration takes"},
        {"site 1\nsysid-every 3 4\n", "line 2: sysid-every takes"},
        {"site 1\n\ncall id=1 lcn=32 start=0 end=1\n", "line 3: \"lcn=32\" is out of range"},
        {"site 1\ncall id=1G lcn=1 start=0 end=1\n", "line 2: \"id=1G\" is out of range"},
        {"site 1\ncall id=1 lcn=1 start=-1 end=1\n", "line 2: \"start=-1\" is out of range"},
        {"site 1\ncall id=1 lcn=1 start=2 end=1\n", "line 2: the call ends before it starts"},
        {"site 1\ncall id=1 lcn=1 start=0\n", "line 2: a call needs"},
        {"site 1\ncall id=1 lcn=1 start=0 end=1 colour=2\n", "line 2: unknown call key"},
        {"site 1\ncall id 1\n", "line 2: \"id\" is not key=value"},
        {"site 1\nchannel 4\n", "line 2: unknown statement"},
    };
    for (const Case& c : cases) {
        std::istringstream text(c.text);
        const synth::ScenarioParse p = synth::parse_scenario(text);
        EXPECT_EQ(p.error.rfind(c.error_start, 0), 0u) << c.text << " gave: " << p.error;
    }
}

/*
 * Checks the JSON lines of the event stream, field by field and in order. One test sends each kind
 * of event straight to the writer with the stream clock stopped, then splits the lines into a
 * fixed head, a wall time and a tail. The wall time cannot be known beforehand, so it is parsed
 * and held against the system clock read before and after. The other test drives the tracker to
 * see which ID an inactive event carries.
 */
#include "tracking_fixture.hpp"

#include <cctype>
#include <chrono>
#include <ctime>

namespace {

// "2026-12-24T03:37:35.123Z" as milliseconds since the epoch, or -1 when the
// text is not exactly that shape.
long long wall_ms(const std::string& w)
{
    const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
    // The lengths must match first: the loop below indexes both strings by the same position.
    if (w.size() != shape.size()) return -1;
    for (std::size_t k = 0; k < w.size(); ++k)
        if (shape[k] == 'd' ? !std::isdigit(static_cast<unsigned char>(w[k])) : w[k] != shape[k]) return -1;
    std::tm tm{};
    // Parsing stops after the seconds; strptime() leaves the fraction and the Z unread, and the
    // shape check has already covered them.
    if (!strptime(w.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) return -1;
    // timegm() reads the fields as UTC whatever the local zone. The milliseconds start at position
    // 20, just after "2026-12-24T03:37:35.".
    return static_cast<long long>(timegm(&tm)) * 1000 + std::stoi(w.substr(20, 3));
}

} // namespace

TEST_F(TrackingChain, EveryEventHasStreamTimeWallTimeAndIdsAsTheScreenShowsThem)
{
    using namespace std::chrono;
    // Cut to whole milliseconds like the stamps themselves, so an event in the same millisecond
    // still passes the inclusive comparison.
    const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    clock_.ticks = 1193182 * 3 / 2;  // 1.5 s
    decode::ccdat m;
    m.cmd = 0xEE;
    m.lcn = 5;
    m.stat = 2;
    m.id = 0x1A3;
    events_.msg(m);
    events_.sysid(0x2B7);
    events_.active(5, 0x00F, 2, 0xEE);
    events_.inactive(5, 0x00F);
    events_.tune(7, "851.0125");
    events_.park("810.0000");
    events_.logged(0x7FF);
    events_.polarity(true);
    // A real tab and real quotes go in; the raw string expected below holds a backslash and a t,
    // so the writer has to escape them.
    events_.warning("Line 2 of \"Edacs.dat\"\tis bad");
    events_.end({1, 2, 3, 4, 5, 6});
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();

    const std::vector<std::string> want = {
        R"("ev":"msg","cmd":238,"lcn":5,"stat":2,"id":"1A3"})",
        R"("ev":"sysid","id":"2B7"})",
        R"("ev":"active","lcn":5,"id":"00F","talkgroup":15,"stat":2,"cmd":238})",
        R"("ev":"inactive","lcn":5,"id":"00F","talkgroup":15})",
        R"("ev":"tune","lcn":7,"freq":"851.0125"})",
        R"("ev":"park","freq":"810.0000"})",
        R"("ev":"logged","id":"7FF","talkgroup":2047})",
        R"("ev":"polarity","invert":true})",
        R"("ev":"warning","text":"Line 2 of \"Edacs.dat\"\tis bad"})",
        R"("ev":"end","records":1,"bits":2,"syncs":3,"messages":4,"bad":5,"lost":6})",
    };
    // Read straight after end() with no flush() in between, so end() itself has to bring the
    // buffered lines to the file.
    const auto lines = test_support::lines_of(test_support::read_file(dir_ + "/events.jsonl"));
    ASSERT_EQ(lines.size(), want.size());
    // The clock does not move between the events, so they all share t = 1.5, that is 1789773 ticks
    // of 1193182 a second.
    const std::string head = R"({"t":1.500000,"wall":")";
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::string& l = lines[k];
        ASSERT_EQ(l.compare(0, head.size(), head), 0) << l;
        const std::size_t wall_end = l.find("\",", head.size());
        ASSERT_NE(wall_end, std::string::npos) << l;
        const long long ms = wall_ms(l.substr(head.size(), wall_end - head.size()));
        EXPECT_GE(ms, before) << l;
        EXPECT_LE(ms, after) << l;
        // The 2 skips the closing quote and the comma of the wall time; what remains is compared
        // whole, closing brace included.
        EXPECT_EQ(l.substr(wall_end + 2), want[k]);
    }
}

// The inactive event names the ID that left, even though the line is
// blanked and the channel forgotten right after.
TEST_F(TrackingChain, InactiveCarriesTheIdThatLeftTheChannel)
{
    write_freqs();
    chain().show_setup();
    voice(3, 0x1A3);
    voice(3, 0x2C1);  // a new ID on the same channel
    while (chain().channels().aid(3) != -1) idle(1);
    EXPECT_EQ(events("active").back(), R"("ev":"active","lcn":3,"id":"2C1","talkgroup":705,"stat":2,"cmd":238})");
    // Only one inactive event: 1A3 was replaced on a busy channel, which is no idle channel, so
    // its departure is not reported.
    EXPECT_EQ(events("inactive"), std::vector<std::string>{R"("ev":"inactive","lcn":3,"id":"2C1","talkgroup":705})"});
}

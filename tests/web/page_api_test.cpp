// The page's JSON and its update stream, on a generated site.
#include "web_fixture.hpp"

#include <poll.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace {

using webtest::Json;
using webtest::LivePage;

TEST_F(LivePage, StateCallsAndTalkgroupsShowWhatTheSiteSent)
{
    generate(e2e::small_site);
    run_held();

    const Json state = get("/api/state");
    // No --site is given here: the site is found under the key local, while its sysid and name
    // both read 2B7.
    const Json& site = state["sites"]["local"];
    EXPECT_EQ(site["sysid"], "2B7");
    EXPECT_EQ(site["name"], "2B7");
    EXPECT_EQ(site["followed"], "1A3");
    EXPECT_TRUE(site["channels"].empty()) << site["channels"];   // every call is over

    const Json calls = get("/api/calls");
    ASSERT_EQ(calls.size(), 4u) << calls.dump(1);
    // In start order, with the fields of the call log.
    const std::vector<std::pair<int, std::string>> expected{{3, "1A3"}, {4, "0F0"}, {12, "2C1"}, {5, "1A3"}};
    // Runs in step with expected: 4.5 belongs to 0F0 on channel 4, which may last from 4.4 to 6.0
    // s.
    const std::vector<double> lengths{2.0, 4.5, 1.5, 2.0};
    // The ASSERT on four calls above keeps k inside both tables.
    for (std::size_t k = 0; k < calls.size(); ++k) {
        const Json& c = calls[k];
        EXPECT_EQ(c["lcn"], expected[k].first) << c;
        EXPECT_EQ(c["id"], expected[k].second) << c;
        EXPECT_EQ(c["site"], "2B7");
        // The channel falls idle a countdown after its last message: a little after the call's end.
        EXPECT_GE(c["duration_s"].get<double>(), lengths[k] - 0.1) << c;
        EXPECT_LE(c["duration_s"].get<double>(), lengths[k] + 1.5) << c;
        for (const char* field : {"start", "end", "freq", "afs", "alias", "followed", "seq"}) EXPECT_TRUE(c.contains(field)) << field;
    }
    // 1A3 is 419, or 3 × 128 + 4 × 8 + 3: agency 3, fleet 4, subfleet 3.
    EXPECT_EQ(calls[0]["afs"], "03-043");
    EXPECT_EQ(calls[0]["followed"], true);
    EXPECT_EQ(calls[1]["followed"], false);

    // since: by the seq of the last call seen, or by time.
    const Json later = get("/api/calls?since=" + calls[1]["seq"].dump());
    // The call named by its seq is left out, so the second call's seq leaves the third and fourth.
    // A time equal to the last call's end, below, still returns one call.
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0]["seq"], calls[2]["seq"]);
    EXPECT_EQ(get("/api/calls?since=" + calls[3]["end"].get<std::string>()).size(), 1u);
    EXPECT_EQ(get("/api/calls?limit=1").size(), 1u);

    const Json talkgroups = get("/api/talkgroups")["local"];
    // A map makes the comparison independent of the order in which the talkgroups are listed.
    std::map<std::string, int> counts;
    for (const auto& t : talkgroups) counts[t["id"]] = t["calls"];
    EXPECT_EQ(counts, (std::map<std::string, int>{{"0F0", 1}, {"1A3", 2}, {"2C1", 1}}));
}

TEST_F(LivePage, BadQueriesAndUnknownPathsGetASentence)
{
    generate(e2e::small_site);
    run_held();
    // In turn: a since that is neither a seq nor a time, a limit below one, and a limit that isn't
    // a number.
    for (const char* path : {"/api/calls?since=yesterday", "/api/calls?limit=0", "/api/calls?limit=x"}) {
        auto r = client().Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 400) << path;
        EXPECT_TRUE(Json::parse(r->body)["error"].is_string()) << r->body;
    }
}

// Reads a server-sent event stream, noting when each event arrived.
struct StreamReader {
    struct Seen {
        std::string kind;
        Json data;
        std::chrono::steady_clock::time_point at;
    };
    // Guards seen, which the reader thread fills while the test looks at it; stop is atomic and
    // needs no lock.
    std::mutex mutex;
    std::vector<Seen> seen;
    std::atomic<bool> stop{false};
    // Started in the constructor's body, when the members it uses already exist.
    std::thread thread;

    explicit StreamReader(int port)
    {
        thread = std::thread([this, port] {
            const int fd = test_support::connect_loopback(port);
            const std::string req = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
            ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
            // Holds bytes that don't yet make a whole event, since one event may arrive over
            // several reads.
            std::string buf;
            char chunk[4096];
            while (!stop) {
                pollfd p{fd, POLLIN, 0};
                // The 50 ms limit brings the loop back to look at stop even when the stream is
                // quiet; a blocking recv could hold up the destructor's join.
                if (::poll(&p, 1, 50) <= 0) continue;
                const auto n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                // Taken before parsing, so that parsing doesn't count as delay; events that arrive
                // in one read share this time.
                const auto now = std::chrono::steady_clock::now();
                buf.append(chunk, static_cast<std::size_t>(n));
                // Events are "event: K\ndata: J\n\n" inside the chunked body; J is one line.
                for (std::size_t at; (at = buf.find("event: ")) != std::string::npos;) {
                    const auto data = buf.find("\ndata: ", at);
                    // Both "event: " and "\ndata: " are 7 characters. For "event: call\ndata:
                    // {}\n", at is 0, data 11 and end 20, which gives the kind "call" and the JSON
                    // "{}".
                    const auto end = data == std::string::npos ? data : buf.find('\n', data + 7);
                    // The data line hasn't ended yet: the part stays in buf until the next read
                    // adds to it.
                    if (end == std::string::npos) break;
                    // Parsing is told not to throw, because an exception leaving this thread would
                    // end the whole test program.
                    Seen s{buf.substr(at + 7, data - at - 7), Json::parse(buf.substr(data + 7, end - data - 7), nullptr, false), now};
                    {
                        std::lock_guard lock(mutex);
                        seen.push_back(std::move(s));
                    }
                    // Drops everything up to the end of this event, chunk sizes included;
                    // otherwise find would return the same event again.
                    buf.erase(0, end);
                }
            }
            ::close(fd);
        });
    }
    ~StreamReader()
    {
        // Must come before join, or the thread would go on reading for as long as the server keeps
        // the stream open.
        stop = true;
        thread.join();
    }
    // A call event with a null end is a call still on the air. This takes the mutex itself, so a
    // caller must not already hold it, and it returns copies that can be read without the lock.
    std::vector<Seen> calls_started()
    {
        std::lock_guard lock(mutex);
        std::vector<Seen> out;
        for (const auto& s : seen)
            if (s.kind == "call" && s.data["data"]["end"].is_null()) out.push_back(s);
        return out;
    }
};

TEST_F(LivePage, StreamStartsFromTheStateAndEachCallArrivesWithin100Milliseconds)
{
    generate(e2e::small_site);
    run_live();
    StreamReader stream(port);
    // The events file is written at the same moment the model is given the line.
    std::vector<std::chrono::steady_clock::time_point> written;
    // The whole file is read again on each pass; this count skips the lines already timed, so a
    // line keeps the time of the pass that first saw it.
    std::size_t lines_seen = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (std::chrono::steady_clock::now() < until && written.size() < 4) {
        const auto lines = test_support::lines_of(test_support::read_file(scratch / "events.jsonl"));
        const auto now = std::chrono::steady_clock::now();
        for (; lines_seen < lines.size(); ++lines_seen)
            if (lines[lines_seen].find("\"ev\":\"active\"") != std::string::npos) written.push_back(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(written.size(), 4u);
    // Four entries in both lists keep the index below in range, and entry k of each is taken as
    // the same call, so order matters.
    ASSERT_TRUE(wait_until([&] { return stream.calls_started().size() >= 4; }, std::chrono::seconds(2)));
    const auto started = stream.calls_started();
    for (std::size_t k = 0; k < 4; ++k) {
        // The file is looked at only every 2 ms or so, so the stream may win; the difference is
        // then negative and passes.
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(started[k].at - written[k]).count();
        EXPECT_LT(late, 100) << "call " << k;
    }
    // Locked only now because calls_started() takes the same mutex. Declared after stream, the
    // lock is released before the reader's destructor joins its thread.
    std::lock_guard lock(stream.mutex);
    ASSERT_FALSE(stream.seen.empty());
    EXPECT_EQ(stream.seen.front().kind, "state");
}

TEST_F(LivePage, APageOpenedLateGetsTheCallsSoFar)
{
    generate(e2e::small_site);
    run_held();
    StreamReader stream(port);
    // Locks anew for each look, leaving the reader free to add events in between.
    ASSERT_TRUE(wait_until([&] { std::lock_guard l(stream.mutex); return !stream.seen.empty(); }, std::chrono::seconds(3)));
    std::lock_guard lock(stream.mutex);
    // The reference stays valid because the lock is held: a push_back by the reader could move the
    // vector's contents.
    const auto& first = stream.seen.front();
    EXPECT_EQ(first.kind, "state");
    EXPECT_EQ(first.data["sites"]["local"]["calls"].size(), 4u);
}

} // namespace

// While a call is followed the header names its ID, whichever way the
// follow was given: one ID, or a list that names it or takes any call.
TEST_F(LivePage, HeaderNamesTheFollowedIdWithAnIdOrAFollowList)
{
    // The input stops while 1A3 talks, so its call stays on the air.
    generate("site 2B7\nduration 6\ncall id=0F0 lcn=4 start=1 end=20\ncall id=1A3 lcn=3 start=2 end=20\n");
    // No 2C1 call is in the input, so the last list falls to any, which takes 0F0, on the air a
    // second before 1A3.
    for (const char* way : {"--id 1A3", "--follow 1A3", "--follow 2C1,any"}) {
        following = way;
        // The sleep holds the pipe open after the samples run out, so the program doesn't meet the
        // end of its input while the page is being asked.
        program = std::make_unique<test_support::BackgroundProgram>("(cat " + scratch / "edges.bin; sleep 120) | " +
                                                                    follow_command("--replay - --speed 0"));
        wait_for_page();
        Json site;
        const bool tuned = wait_until(
            [&] {
                site = get("/api/state")["sites"]["local"];
                // tuned_lcn is 0 until a call is followed; site keeps the state that ended the
                // wait for the checks below.
                return site["tuned_lcn"] != 0;
            },
            std::chrono::seconds(10));
        ASSERT_TRUE(tuned) << way << ": " << site.dump();
        const std::string expected = std::string(way) == "--follow 2C1,any" ? "0F0" : "1A3";
        EXPECT_EQ(site["followed"], expected) << way << ": " << site.dump();
        // Ends this program before the next round: make_unique would otherwise start the new one
        // before the assignment destroyed the old.
        program.reset();
    }
}

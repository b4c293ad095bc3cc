// The page, /api/calls, MQTT and the call log tell the same calls, one for
// one, on the bundled sample and on channels handed from ID to ID, with one
// ID and with a follow list, across a follow change from the page.
#include "broker_fixture.hpp"

#include "monitor/site_state.hpp"

#include <httplib.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

using mqtttest::Broker;
using mqtttest::Json;

// One call as every output can give it, times read back to seconds since the epoch.
struct Told {
    int lcn;
    std::string id;
    double start, end;   // end NaN: open
    // An int because the call log writes a digit where the JSON may hold a boolean; told() brings
    // both to 0 or 1.
    int followed;
};

// Commas split only outside double quotes, and the quotes themselves are dropped: `"a,b",c` gives
// `a,b` and `c`. The list starts with one empty cell, so an empty line still gives one.
std::vector<std::string> csv_cells(const std::string& line)
{
    std::vector<std::string> out(1);
    bool quoted = false;
    for (char c : line) {
        if (c == '"') quoted = !quoted;
        else if (c == ',' && !quoted) out.emplace_back();
        else out.back().push_back(c);
    }
    return out;
}

// An open call's end is no string and becomes NaN; a string that does not parse becomes NaN too,
// so the two look alike from here on.
double time_of(const Json& v)
{
    if (!v.is_string()) return NAN;
    return monitor::parse_iso_time(v.get<std::string>()).value_or(NAN);
}

Told told(const Json& c)
{
    return {c["lcn"].get<int>(), c["id"].get<std::string>(), time_of(c["start"]), time_of(c["end"]),
            c["followed"].is_boolean() ? int(c["followed"].get<bool>()) : c["followed"].get<int>()};
}

bool same(const Told& a, const Told& b)
{
    // NaN never equals itself, so two open ends need their own test. Otherwise times may differ by
    // less than 2.5 ms: 2 ms apart is the same call, 3 ms is not.
    const auto near = [](double x, double y) { return (std::isnan(x) && std::isnan(y)) || std::abs(x - y) < 0.0025; };
    return a.lcn == b.lcn && a.id == b.id && near(a.start, b.start) && near(a.end, b.end) && a.followed == b.followed;
}

std::string show(const Told& c)
{
    return "LCN " + std::to_string(c.lcn) + " " + c.id + " " + std::to_string(c.start) + ".." + std::to_string(c.end) +
           (c.followed ? " followed" : "");
}

// Every call of `want` in `got` once, in any order.
void expect_same_calls(std::vector<Told> got, const std::vector<Told>& want, const std::string& what)
{
    // Not fatal, so a wrong count is still followed by the names of the calls that are lacking or
    // left over.
    EXPECT_EQ(got.size(), want.size()) << what;
    for (const auto& w : want) {
        const auto it = std::find_if(got.begin(), got.end(), [&](const Told& g) { return same(g, w); });
        if (it == got.end()) {
            ADD_FAILURE() << what << " lacks " << show(w);
            continue;
        }
        // Each match is used up, so two equal calls in `want` need two in `got`. `got` is a copy,
        // which leaves the caller's list whole.
        got.erase(it);
    }
    for (const auto& g : got) ADD_FAILURE() << what << " has a call the call log does not: " << show(g);
}

// 1A3's channel goes to 0F0 and 0F0's to 2C1, each with no idle line between.
const char* const handover_site = R"(site 2B7
duration 12
call id=1A3 lcn=3 start=1 end=3
call id=0F0 lcn=3 start=3 end=5
call id=0F0 lcn=4 start=1.5 end=4
call id=2C1 lcn=4 start=4 end=6
call id=1A3 lcn=5 start=6.5 end=8
call id=155 lcn=5 start=8 end=9.5
call id=1A3 lcn=7 start=9 end=10.5
)";

struct Agreement : Broker {
    struct Case {
        const char* what;
        // `following` goes on the command line as it stands; `follow_body` is the JSON posted to
        // the page halfway through the input.
        std::string edges, freqs, following, follow_body;
    };

    // Feeds the first half of the input, changes the follow over HTTP, feeds the rest, and reads
    // the page while the program still runs. Only then is it stopped, and MQTT and the page are
    // held against the finished call log.
    void check(const Case& c)
    {
        SCOPED_TRACE(c.what);
        test_support::write_file(scratch / "token", "tok-agree\n");
        const auto size = std::filesystem::file_size(c.edges);
        // A record is two bytes. Dividing before multiplying keeps the half even: 1002 bytes give
        // 500, where size / 2 would give 501 and cut a record in two.
        const auto half = size / 4 * 2;   // whole records in the first part
        // tail counts bytes from 1, so half + 1 is the first byte that head left out.
        ASSERT_EQ(test_support::run_shell("head -c " + std::to_string(half) + " " + c.edges + " >" + scratch / "part1 && tail -c +" +
                                          std::to_string(half + 1) + " " + c.edges + " >" + scratch / "part2"),
                  0);
        // The cases share one scratch directory. A `go` left by the case before would let the
        // second half through before the follow change, and old messages would count as this
        // run's.
        std::filesystem::remove(scratch / "go");
        std::filesystem::remove(scratch / "calls.csv");
        std::filesystem::remove(scratch / "live.txt");
        auto sub = subscribe("live.txt", "", "edacs/2B7/#");
        const int http_port = test_support::free_port();
        // The input from a FIFO, so the signal at the end reaches the program alone.
        const std::string fifo = scratch / "in.fifo";
        std::filesystem::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Opening a FIFO for writing waits for a reader, so the feeder can start first. It holds
        // part2 back until `go` exists, and its last sleep keeps the pipe open so that the input
        // does not end while the page is being asked.
        test_support::BackgroundProgram feeder("(cat " + scratch / "part1" + "; while [ ! -e " + scratch / "go" +
                                               " ]; do sleep 0.02; done; cat " + scratch / "part2" + "; sleep 60) >" + fifo);
        // exec puts the program in the shell's place, so the SIGTERM and the exit status checked
        // below are the program's own.
        test_support::BackgroundProgram program(
            "exec " + std::string(EDACS_FOLLOW_BIN) + " --replay " + fifo + " --speed 0 --headless " + c.following + " --freqs " + c.freqs +
            " --scanner none --log " + scratch / "Edacs.txt" + " --events " + scratch / "events.jsonl --calls " +
            scratch / "calls.csv --site 2B7 --http 127.0.0.1:" + std::to_string(http_port) + " --http-token " + scratch / "token" +
            " --mqtt " + url() + " 2>>" + scratch / "stderr.txt");
        httplib::Client page("127.0.0.1", http_port);
        // Polls until the page counts exactly the records in `bytes`. No answer, another status or
        // a body that is not JSON only means another try, which also covers the time the server
        // takes to start.
        const auto records_in = [&](std::uintmax_t bytes) {
            return wait_until([&] {
                const auto r = page.Get("/api/state");
                if (!r || r->status != 200) return false;
                const auto s = Json::parse(r->body, nullptr, false);
                return s.is_object() && s["sites"]["local"]["figures"]["records"] == bytes / 2;
            }, std::chrono::seconds(20));
        };
        ASSERT_TRUE(records_in(half)) << test_support::read_file(scratch / "stderr.txt");
        // The page changes what is followed halfway: the screen is set up again.
        httplib::Headers auth{{"Authorization", "Bearer tok-agree"}};
        const auto posted = page.Post("/api/follow", auth, c.follow_body, "application/json");
        ASSERT_TRUE(posted);
        ASSERT_EQ(posted->status, 200) << posted->body;
        // Written only after the page has accepted the change, so the whole second half is read
        // under the new follow.
        test_support::write_file(scratch / "go", "");
        ASSERT_TRUE(records_in(size)) << test_support::read_file(scratch / "stderr.txt");
        // Asked before the stop, since the page goes away with the program. The limit has to
        // exceed the calls of every case, because the number listed is compared with the log's.
        const auto listed = page.Get("/api/calls?limit=5000");
        ASSERT_TRUE(listed);
        const Json page_calls = Json::parse(listed->body);
        const auto figures = page.Get("/api/talkgroups");
        ASSERT_TRUE(figures);
        std::uint64_t counted = 0;
        const Json talkgroups = Json::parse(figures->body);
        for (const auto& tg : talkgroups["local"]) counted += tg["calls"].get<std::uint64_t>();
        ASSERT_EQ(program.stop(SIGTERM), 0) << test_support::read_file(scratch / "stderr.txt");

        std::vector<Told> logged;
        const auto rows = test_support::lines_of(test_support::read_file(scratch / "calls.csv"));
        // Row 0 is the header.
        for (std::size_t k = 1; k < rows.size(); ++k) {
            const auto f = csv_cells(rows[k]);
            // Columns 0 and 1 are start and end, 4 the LCN, 6 the ID and 9 the followed flag. at()
            // throws on a short row rather than reading past it.
            logged.push_back({std::stoi(f.at(4)), f.at(6), time_of(f.at(0)), time_of(f.at(1)), std::stoi(f.at(9))});
        }
        // The hand-over site alone has seven calls; this keeps the comparisons below from passing
        // on an empty log, and logged.back() valid.
        ASSERT_GT(logged.size(), 6u);

        // MQTT: each call starts once and ends once, as the call log has it.
        ASSERT_TRUE(wait_until([&] { return received("live.txt", "/online").size() >= 2; }, std::chrono::seconds(5)));
        std::map<int, int> starts, ends;
        std::vector<Told> ended;
        for (const auto& m : calls("live.txt")) {
            const int seq = m["seq"].get<int>();
            if (m["state"] == "start") {
                EXPECT_EQ(++starts[seq], 1) << m;
                EXPECT_EQ(ends.count(seq), 0u) << "start after end: " << m;
            } else {
                // Any state but "start" counts as an end. Messages are taken in the order
                // received, so an end ahead of its start fails on the next line.
                EXPECT_EQ(++ends[seq], 1) << m;
                EXPECT_EQ(starts.count(seq), 1u) << "end without a start: " << m;
                ended.push_back(told(m));
            }
        }
        expect_same_calls(ended, logged, "MQTT");

        // The page: the calls it listed at the end of the input are the call
        // log's, the open ones closed at the shutdown.
        std::vector<Told> listed_calls;
        // An open call has no end to compare, so it is remembered by channel and ID alone.
        std::set<std::pair<int, std::string>> open;
        for (const auto& j : page_calls) {
            Told t = told(j);
            if (std::isnan(t.end)) open.insert({t.lcn, t.id});
            else listed_calls.push_back(t);
        }
        std::vector<Told> closed_before_end;
        // The same ID may have had an earlier call on that channel, which the page lists as
        // closed. Only rows ending within half a second of the log's last row are taken for the
        // open one: with a last end at 100.0, a row ending at 99.8 is left out and one at 80.0
        // stays.
        for (const auto& l : logged)
            if (!open.count({l.lcn, l.id}) || l.end < logged.back().end - 0.5) closed_before_end.push_back(l);
        // The open calls left out of the comparison below are still covered by this count.
        EXPECT_EQ(page_calls.size(), logged.size());
        EXPECT_EQ(counted, logged.size()) << "calls in the talkgroup figures";
        expect_same_calls(listed_calls, closed_before_end, "/api/calls");

        // The followed calls were shown as followed on the air.
        bool shown_followed = false;
        for (const auto& [topic, payload] : received("live.txt", "/channels"))
            for (const auto& row : Json::parse(payload)) shown_followed |= row["followed"] == true;
        EXPECT_TRUE(shown_followed);
        // Without a followed call in the log, the followed flags could agree by all being 0.
        EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const Told& t) { return t.followed == 1; }));
    }
};

TEST_F(Agreement, PageApiCallsMqttAndTheCallLogTellTheSameCalls)
{
    start_broker();
    e2e::generate(scratch, handover_site, "--edges " + scratch / "handover.bin");
    const std::string sample = std::string(EDACS_BINARY_DIR) + "/samples/";
    // Two cases post the ID already followed and two post another, each with --id or --follow at
    // the start.
    const std::vector<Case> cases{
        {"hand-over, one ID", scratch / "handover.bin", scratch / "Edacs.dat", "--id 1A3", R"({"id":"1A3"})"},
        {"hand-over, a follow list", scratch / "handover.bin", scratch / "Edacs.dat", "--follow 1A3", R"({"id":"155"})"},
        {"the sample, one ID", sample + "busy-site.edge", sample + "Edacs.dat", "--id 1A3", R"({"id":"1A3"})"},
        {"the sample, a follow list", sample + "busy-site.edge", sample + "Edacs.dat", "--follow 1A3,118", R"({"id":"256"})"},
    };
    // A failed ASSERT leaves only check(), so the remaining cases still run.
    for (const auto& c : cases) check(c);
}

} // namespace

// GET /metrics: the site's figures in Prometheus's text format, read by a
// real Prometheus from Debian scraping the program on loopback.
#include "web_fixture.hpp"

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

namespace {

using webtest::Json;
using webtest::LivePage;

// "name{labels}" → value, for every sample line of an exposition.
std::map<std::string, double> samples(const std::string& text)
{
    // Callers look series up with operator[], which makes a missing key and reads it as 0, so a
    // test that expects 0 and cares that the series is there checks count() first.
    std::map<std::string, double> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        // The last space ends the name, because a label value may hold spaces itself:
        // edacs_sync{site="north",state="no signal"} 1 splits into the whole labelled name and 1.
        const auto space = line.rfind(' ');
        // With no space in the line, npos + 1 wraps to 0 and std::stod gets the whole line, so a
        // bare name such as edacs_calls_total throws.
        out[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return out;
}

struct Metrics : LivePage {
    std::string scrape()
    {
        auto r = client().Get("/metrics");
        // ASSERT_ would return without a value, which a function returning a string can't do. The
        // failure is recorded here and the caller gets empty text, which samples() turns into an
        // empty map.
        EXPECT_TRUE(r);
        if (!r) return {};
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
        return r->body;
    }
};

TEST_F(Metrics, CountTheSitesCallsAndFiguresWithOnlyTheSiteAsLabel)
{
    generate(e2e::small_site);
    run_held("--site north");
    // The raw text is kept beside the map because samples() drops the # lines that the TYPE check
    // at the end looks for.
    const std::string text = scrape();
    auto m = samples(text);
    // Four calls, two of them 1A3's (followed); 2 + 4.5 + 1.5 + 2 s on the air, a little more as
    // each channel falls idle a countdown after its call.
    EXPECT_EQ(m["edacs_calls_total{site=\"north\"}"], 4) << text;
    EXPECT_EQ(m["edacs_followed_calls_total{site=\"north\"}"], 2) << text;
    EXPECT_EQ(m["edacs_busy_channels{site=\"north\"}"], 0) << text;
    // A site that held still: its health is there, and says so.
    for (const char* held : {"edacs_control_moves_total", "edacs_sync_losses_total", "edacs_longest_queue_seconds"}) {
        ASSERT_EQ(m.count(std::string(held) + "{site=\"north\"}"), 1u) << held << "\n" << text;
        EXPECT_EQ(m[std::string(held) + "{site=\"north\"}"], 0) << held;
    }
    const double airtime = m["edacs_airtime_seconds_total{site=\"north\"}"];
    // The four lengths add up to 10 s. Allowing each call 0.1 s short and 1.5 s long gives 9.6 to
    // 16 s.
    EXPECT_GE(airtime, 10.0 - 0.4) << text;
    EXPECT_LE(airtime, 10.0 + 6.0) << text;
    // Each try scrapes afresh, and m is filled again afterwards, so the zero counts below are
    // judged once more than 100 messages have been counted.
    ASSERT_TRUE(wait_until([&] { return samples(scrape())["edacs_messages_total{site=\"north\"}"] > 100; }, std::chrono::seconds(5)));
    m = samples(scrape());
    EXPECT_EQ(m["edacs_bad_messages_total{site=\"north\"}"], 0);
    EXPECT_EQ(m["edacs_lost_records_total{site=\"north\"}"], 0);
    EXPECT_GT(m["edacs_records_total{site=\"north\"}"], 0);
    // One state at 1 and the others at 0 add up to 1; two set at once would give 2, and none 0.
    double states = 0;
    for (const char* s : {"locked", "searching", "no signal"}) states += m["edacs_sync{site=\"north\",state=\"" + std::string(s) + "\"}"];
    EXPECT_EQ(states, 1) << "one sync state at a time";
    // No series per talkgroup unless asked for: a site's talkgroups would be thousands of series.
    EXPECT_EQ(text.find("talkgroup="), std::string::npos) << text;
    // The space after the family name keeps a longer name with the same beginning from matching.
    for (const char* family : {"edacs_output_queued", "edacs_output_dropped_total", "edacs_control_ppm"})
        EXPECT_NE(text.find(std::string("# TYPE ") + family + " "), std::string::npos) << family;
}

TEST_F(Metrics, ATalkgroupSeriesEachInDecimalWhenAskedFor)
{
    generate(e2e::small_site);
    // The site is the same as in the test above; there, without the flag, the text must not hold
    // talkgroup= at all.
    run_held("--site north --metrics-talkgroups");
    auto m = samples(scrape());
    // 1A3 = 419, 0F0 = 240, 2C1 = 705.
    EXPECT_EQ(m["edacs_talkgroup_calls_total{site=\"north\",talkgroup=\"419\"}"], 2);
    EXPECT_EQ(m["edacs_talkgroup_calls_total{site=\"north\",talkgroup=\"240\"}"], 1);
    EXPECT_EQ(m["edacs_talkgroup_calls_total{site=\"north\",talkgroup=\"705\"}"], 1);
    // The one call of 0F0 lasts 4.5 s, and the idle countdown can only lengthen it.
    EXPECT_GT(m["edacs_talkgroup_airtime_seconds_total{site=\"north\",talkgroup=\"240\"}"], 4.0);
}

TEST_F(Metrics, APrometheusScrapesTheProgramAndAnswersAQuery)
{
    // GTEST_SKIP leaves the test at once, so this stands before anything is generated or started.
    if (!std::filesystem::exists("/usr/bin/prometheus")) GTEST_SKIP() << "prometheus is not installed (scripts/install-deps.sh installs it).";
    generate(e2e::small_site);
    run_held("--site north");
    const int prometheus_port = test_support::free_port();
    // Prometheus scrapes once a minute by default, longer than the 30 s waited below, so the
    // interval is cut to a second.
    test_support::write_file(scratch / "prometheus.yml", "global:\n  scrape_interval: 1s\n"
                                                     "scrape_configs:\n  - job_name: edacs\n    static_configs:\n"
                                                     "      - targets: ['127.0.0.1:" + std::to_string(port) + "']\n");
    test_support::BackgroundProgram prometheus("exec prometheus --config.file=" + scratch / "prometheus.yml" +
                                               " --storage.tsdb.path=" + scratch / "tsdb" + " --web.listen-address=127.0.0.1:" +
                                               std::to_string(prometheus_port) + " 2>" + scratch / "prometheus.log");
    httplib::Client query("127.0.0.1", prometheus_port);
    query.set_connection_timeout(1, 0);
    // Declared outside the lambda so that the checks after the wait, and the failure message, see
    // the last answer.
    Json answer;
    const bool answered = wait_until(
        [&] {
            // Decoded, the query is edacs_calls_total{site="north"}.
            auto r = query.Get("/api/v1/query?query=edacs_calls_total%7Bsite%3D%22north%22%7D");
            if (!r || r->status != 200) return false;
            answer = Json::parse(r->body, nullptr, false);
            // Prometheus answers 200 with an empty result until it has stored a first scrape, so
            // the status alone doesn't end the wait.
            return answer["data"]["result"].size() == 1;
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(answered) << answer.dump() << "\n" << test_support::read_file(scratch / "prometheus.log");
    // A sample is a pair of time and value, with the value as a string, hence index 1 and "4" in
    // quotes.
    EXPECT_EQ(answer["data"]["result"][0]["value"][1], "4") << answer.dump();
    EXPECT_EQ(answer["data"]["result"][0]["metric"]["job"], "edacs");
    // The scrape itself was healthy: Prometheus took every line it was given.
    auto up = query.Get("/api/v1/query?query=up%7Bjob%3D%22edacs%22%7D");
    ASSERT_TRUE(up);
    EXPECT_EQ(Json::parse(up->body)["data"]["result"][0]["value"][1], "1") << up->body;
}

} // namespace

// The call history (--db) through the real binary: every call kept across
// runs, paged and searched through the page server, recordings served with
// Range requests, a database that fails warned once with the call log
// complete, and nothing lost to kill -9.
#include "e2e/e2e_support.hpp"
#include "history/call_history.hpp"
#include "web/http_server.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <thread>

namespace {

using Json = nlohmann::json;

// Three talkgroups; 1A3 (419) twice, each call alone on its LCN.
const char* site = R"(site 2B7
duration 12
call id=1A3 lcn=3 start=1.0 end=4.0
call id=2B4 lcn=5 start=1.5 end=6.0
call id=1A3 lcn=7 start=5.0 end=8.0
call id=0C1 lcn=2 start=6.5 end=10.0
)";

struct History : ::testing::Test {
    test_support::Scratch scratch;
    History() { e2e::write_site(scratch, site, 10); }
    std::string db() const { return scratch / "calls.db"; }
    int follow(const std::string& options) const
    {
        return test_support::run_shell(std::string(EDACS_FOLLOW_BIN) + " --headless --id 1A3 --freqs " + scratch / "Edacs.dat" +
                                       " --scanner none --log " + scratch / "Edacs.txt --calls " + scratch / "log.jsonl " +
                                       options + " 2>" + scratch / "stderr.txt");
    }
    void synth(const std::string& options) const
    {
        const std::string cmd = std::string(EDACS_SYNTH_BIN) + " --scenario " + scratch / "site.scenario" + " --freqs " +
                                scratch / "Edacs.dat " + options;
        ASSERT_EQ(test_support::run_shell(cmd), 0) << cmd;
    }
    std::vector<Json> call_log() const
    {
        std::vector<Json> out;
        for (const auto& l : test_support::lines_of(test_support::read_file(scratch / "log.jsonl"))) out.push_back(Json::parse(l));
        return out;
    }
    // The page server of a program reading this history, as the binary serves it.
    struct Server {
        history::CallHistory history;
        monitor::Hub hub;
        std::unique_ptr<web::HttpServer> http;
        explicit Server(const std::string& path) : history({path, 0})
        {
            web::HttpSettings s;
            s.history = &history;
            http = web::HttpServer::start(s, hub).server;
        }
        httplib::Client client() const { return httplib::Client("127.0.0.1", http->port()); }
        Json get(const std::string& path) const
        {
            auto r = client().Get(path.c_str());
            EXPECT_TRUE(r && r->status == 200) << path << ": " << (r ? r->body : "no answer");
            return r ? Json::parse(r->body, nullptr, false) : Json();
        }
    };
};

TEST_F(History, RecordedCallsAgreeWithTheCallLogAndPlayWithRangeRequests)
{
    synth("--iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.1 --control 851.0125 --cnr 12");
    ASSERT_EQ(follow("--iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.1 --control 851.0125 --speed 0 --record-calls " +
                     scratch / "rec --record-calls-all --db " + db()),
              0)
        << test_support::read_file(scratch / "stderr.txt");
    const auto log = call_log();
    ASSERT_EQ(log.size(), 4u);
    Server server(db());
    const Json rows = server.get("/api/calls?before=");
    ASSERT_EQ(rows.size(), log.size()) << rows.dump(1);
    // Newest first; the same fields as the call log, the ID in decimal beside its hex.
    for (std::size_t k = 0; k < log.size(); ++k) {
        const Json& row = rows[rows.size() - 1 - k];
        const Json& c = log[k];
        SCOPED_TRACE(c.dump());
        EXPECT_EQ(row["id"], c["id"]);
        EXPECT_EQ(row["talkgroup"], std::stoi(c["id"].get<std::string>(), nullptr, 16));
        EXPECT_EQ(row["lcn"], c["lcn"]);
        EXPECT_EQ(row["freq"], c["freq"]);
        EXPECT_EQ(row["followed"], c["followed"].get<bool>() ? 1 : 0);
        EXPECT_NEAR(row["duration_s"].get<double>(), c["duration_s"].get<double>(), 0.002);
        ASSERT_TRUE(row["recording"].is_string()) << "every call in the band was recorded";
        const std::string wav = test_support::read_file(c["file"].get<std::string>());
        ASSERT_GT(wav.size(), 1000u);
        auto whole = server.client().Get(row["recording"].get<std::string>().c_str());
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->status, 200);
        EXPECT_EQ(whole->get_header_value("Content-Type"), "audio/wav");
        EXPECT_TRUE(whole->body == wav) << "the whole recording, byte for byte";
        // A player seeking: part of the file, and the rest of it from an offset.
        auto part = server.client().Get(row["recording"].get<std::string>().c_str(), {{"Range", "bytes=100-1099"}});
        ASSERT_TRUE(part);
        EXPECT_EQ(part->status, 206);
        EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 100-1099/" + std::to_string(wav.size()));
        EXPECT_TRUE(part->body == wav.substr(100, 1000));
        auto tail = server.client().Get(row["recording"].get<std::string>().c_str(), {{"Range", "bytes=500-"}});
        ASSERT_TRUE(tail);
        EXPECT_EQ(tail->status, 206);
        EXPECT_TRUE(tail->body == wav.substr(500));
    }
    for (const char* path : {"/api/recordings/999", "/api/recordings/0", "/api/recordings/..%2F..%2Fetc%2Fpasswd"}) {
        auto r = server.client().Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404) << path;
    }
}

// A compressed recording plays from the page with its own media type.
TEST_F(History, ACompressedRecordingIsServedWithItsOwnType)
{
    synth("--iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.1 --control 851.0125 --cnr 12");
    ASSERT_EQ(follow("--iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.1 --control 851.0125 --speed 0 --record-calls " +
                     scratch / "rec --record-calls-all --record-format opus --db " + db()),
              0)
        << test_support::read_file(scratch / "stderr.txt");
    Server server(db());
    const Json rows = server.get("/api/calls?before=");
    ASSERT_FALSE(rows.empty());
    for (const Json& row : rows) {
        ASSERT_TRUE(row["recording"].is_string());
        auto r = server.client().Get(row["recording"].get<std::string>().c_str());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->get_header_value("Content-Type"), "audio/ogg");
        EXPECT_EQ(r->body.substr(0, 4), "OggS");
    }
}

TEST_F(History, TwoRunsAreKeptAndThePageServerPagesAndSearchesThroughThem)
{
    synth("--edges " + scratch / "site.edge");
    for (int run = 0; run < 2; ++run)
        ASSERT_EQ(follow("--replay " + scratch / "site.edge --site north --db " + db()), 0)
            << test_support::read_file(scratch / "stderr.txt");
    Server server(db());
    const Json all = server.get("/api/calls?before=&limit=100");
    ASSERT_EQ(all.size(), 8u) << all.dump(1);
    for (std::size_t k = 1; k < all.size(); ++k) EXPECT_LE(all[k]["start"], all[k - 1]["start"]) << "newest first";
    // A page of three, then the next three from where it ended.
    const Json first = server.get("/api/calls?before=&limit=3");
    const Json next = server.get("/api/calls?before=" + first[2]["call_id"].dump() + "&limit=3");
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(next.size(), 3u);
    EXPECT_EQ(next[0]["call_id"], all[3]["call_id"]);
    // Search by hex, decimal or AFS; by site.
    const struct {
        std::string query;
        std::size_t calls;
    } searches[] = {{"q=1A3", 4}, {"q=1a3", 4}, {"q=419", 4}, {"q=" + all[0]["afs"].get<std::string>(), 2}, {"q=7FF", 0},
                    {"site=north", 8}, {"site=south", 0}, {"q=%27%20OR%201%3D1%20--", 0}};
    for (const auto& s : searches) EXPECT_EQ(server.get("/api/calls?" + s.query).size(), s.calls) << s.query;
    for (const char* bad : {"/api/calls?before=x", "/api/calls?before=-1", "/api/calls?q=1A3&limit=0"}) {
        auto r = server.client().Get(bad);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << bad;
    }
}

// --keep-days deletes the calls that started longer ago, at start and hourly; the rest stay.
TEST_F(History, KeepDaysDeletesOnlyTheOldCalls)
{
    synth("--edges " + scratch / "site.edge");
    ASSERT_EQ(follow("--replay " + scratch / "site.edge --db " + db()), 0);
    {
        SQLite::Database w(db(), SQLite::OPEN_READWRITE);
        w.exec("UPDATE calls SET start = start - 10 * 86400, end = end - 10 * 86400 WHERE lcn = 3");   // 1A3's first call
    }
    ASSERT_EQ(follow("--replay " + scratch / "site.edge --db " + db() + " --keep-days 5"), 0)
        << test_support::read_file(scratch / "stderr.txt");
    SQLite::Database check(db(), SQLite::OPEN_READONLY);
    EXPECT_EQ(check.execAndGet("SELECT count(*) FROM calls").getInt(), 7);
    EXPECT_EQ(check.execAndGet("SELECT count(*) FROM calls WHERE lcn = 3").getInt(), 1) << "the new run's call stays";
}

// Full, not a database: one warning, the run goes on, the call log has every
// call, and the end says what the history lost (status 3).
TEST_F(History, ADatabaseThatCannotBeWrittenIsOneWarningAndTheCallLogKeepsEveryCall)
{
    synth("--edges " + scratch / "site.edge");
    test_support::write_file(scratch / "junk.db", std::string(8192, 'x'));
    const struct {
        std::string path, reason;
    } cases[] = {{"/dev/full", "database or disk is full"}, {scratch / "junk.db", "file is not a database"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::filesystem::remove(scratch / "log.jsonl");
        EXPECT_EQ(follow("--replay " + scratch / "site.edge --db " + c.path), 3);
        const std::string err = test_support::read_file(scratch / "stderr.txt");
        std::size_t warnings = 0;
        for (auto at = err.find("Cannot write the call history"); at != std::string::npos; at = err.find("Cannot write the call history", at + 1))
            ++warnings;
        EXPECT_EQ(warnings, 1u) << err;
        EXPECT_NE(err.find("(" + c.reason + ")"), std::string::npos) << err;
        EXPECT_NE(err.find("--db " + c.path + " lost 4 calls"), std::string::npos) << err;
        EXPECT_EQ(call_log().size(), 4u);
    }
}

// Another program holds the database locked: the calls wait, and go in once it lets go.
TEST_F(History, ALockedDatabaseTakesTheCallsOnceItIsFree)
{
    synth("--edges " + scratch / "site.edge");
    auto holder = std::make_unique<SQLite::Database>(db(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    holder->setBusyTimeout(5000);
    ASSERT_NO_THROW(holder->exec("BEGIN EXCLUSIVE"));
    test_support::BackgroundProgram program("(cat " + scratch / "site.edge; sleep 60) | exec " + EDACS_FOLLOW_BIN +
                                            " --headless --id 1A3 --freqs " + scratch / "Edacs.dat --scanner none --log " +
                                            scratch / "Edacs.txt --calls " + scratch / "log.jsonl --replay - --speed 0 --db " + db() +
                                            " 2>" + scratch / "stderr.txt");
    const auto said = [&](const std::string& text) {
        return test_support::read_file(scratch / "stderr.txt").find(text) != std::string::npos;
    };
    ASSERT_TRUE(test_support::wait_until([&] { return said("Cannot write the call history") && call_log().size() == 4; },
                                         std::chrono::seconds(10)))
        << test_support::read_file(scratch / "stderr.txt");
    EXPECT_TRUE(said("(database is locked)"));
    ASSERT_NO_THROW(holder->exec("COMMIT"));
    holder.reset();
    ASSERT_TRUE(test_support::wait_until([&] { return said("is written again"); }, std::chrono::seconds(15)))
        << test_support::read_file(scratch / "stderr.txt");
    const auto stored = [&] {
        try {
            SQLite::Database check(db(), SQLite::OPEN_READONLY);
            return check.execAndGet("SELECT count(*) FROM calls").getInt();
        } catch (const std::exception&) {
            return -1;
        }
    };
    EXPECT_TRUE(test_support::wait_until([&] { return stored() == 4; }, std::chrono::seconds(5))) << stored();
    program.stop(SIGTERM);
    // The signal ends the pipeline's shell at once; the program closes its history a moment later.
    EXPECT_TRUE(test_support::wait_until([&] { return !std::filesystem::exists(db() + "-wal"); }, std::chrono::seconds(5)));
}

// kill -9 in the middle of a run: every call the call log had a second
// before is in the history when it is opened again.
TEST_F(History, KillNineLosesNoCallEndedBeforeTheLastSecond)
{
    const std::string synth_cmd = std::string(EDACS_SYNTH_BIN) + " --busy 25 --minutes 2 --edges " + scratch / "busy.edge";
    test_support::write_file(scratch / "Edacs.dat", e2e::frequency_table(25));
    ASSERT_EQ(test_support::run_shell(synth_cmd), 0);
    test_support::BackgroundProgram program("exec " + std::string(EDACS_FOLLOW_BIN) + " --headless --follow any --freqs " +
                                            scratch / "Edacs.dat --scanner none --log " + scratch / "Edacs.txt --calls " +
                                            scratch / "log.jsonl --replay " + scratch / "busy.edge --speed 20 --db " + db() +
                                            " 2>" + scratch / "stderr.txt");
    ASSERT_TRUE(test_support::wait_until([&] { return call_log().size() >= 40; }, std::chrono::seconds(20)));
    const auto before = call_log();
    // The second the history may still be writing: what the call log had then must survive.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(program.running());
    EXPECT_EQ(program.stop(SIGKILL), 128 + SIGKILL);
    SQLite::Database check(db(), SQLite::OPEN_READONLY);
    SQLite::Statement q(check, "SELECT count(*) FROM calls WHERE lcn = ? AND talkgroup = ? AND abs(start - ?) < 0.002");
    std::size_t missing = 0;
    for (const Json& c : before) {
        q.bind(1, c["lcn"].get<int>());
        q.bind(2, std::stoi(c["id"].get<std::string>(), nullptr, 16));
        q.bind(3, monitor::parse_iso_time(c["start"].get<std::string>()).value_or(0));
        q.executeStep();
        if (q.getColumn(0).getInt() == 0) {
            ++missing;
            ADD_FAILURE() << "not in the history after kill -9: " << c.dump();
        }
        q.reset();
    }
    EXPECT_EQ(missing, 0u) << before.size() << " calls checked";
}

} // namespace

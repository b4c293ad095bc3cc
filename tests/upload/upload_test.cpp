// Uploads to a call server and the --on-call hook, through the real binary
// on IQ with recordings: a test server that checks every field as the
// call server reads them, the server away and back, the queue's bound.
#include "e2e/e2e_support.hpp"
#include "monitor/site_state.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

namespace {

using Json = nlohmann::json;

// Four calls that overlap in time but start and end in the same order (ends at 4, 6, 8 and 10 s),
// so the order of recordings is unambiguous. The counts below rest on them: four logged per run,
// three once 0C1 is denied, eight after two runs. 1A3 comes twice to show that a repeated
// talkgroup gives separate calls.
const char* site = R"(site 2B7
duration 12
call id=1A3 lcn=3 start=1.0 end=4.0
call id=2B4 lcn=5 start=1.5 end=6.0
call id=1A3 lcn=7 start=5.0 end=8.0
call id=0C1 lcn=2 start=6.5 end=10.0
)";

// Answers as the call server does: the key checked, every field there.
struct CallServer {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Guards calls and problems, which the handler fills on the server's threads while the test
    // reads them.
    std::mutex mutex;
    std::vector<std::map<std::string, std::string>> calls;   // field → value; "audio" the file's bytes
    std::vector<std::string> problems;
    // With 0 the system picks a free port; otherwise the given one is bound, and port becomes -1
    // when that fails, which a test must check before it goes on.
    explicit CallServer(int want = 0)
    {
        server.Post("/api/call-upload", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            // The key file ends in a line break and this comparison has none, so the program must
            // strip it. A wrong key is answered before anything is stored and shows up as a
            // missing call.
            if (!req.has_file("key") || req.get_file_value("key").content != "s3cret") {
                res.status = 401;
                res.set_content("Invalid API key", "text/plain");
                return;
            }
            std::map<std::string, std::string> call;
            for (const char* f : {"audio", "audioName", "audioType", "timestamp", "frequency", "frequencies", "key", "system",
                                  "systemLabel", "talkgroup", "talkgroupLabel", "talkgroupTag", "talkgroupGroup", "site",
                                  "source", "units", "patches"}) {
                // A missing field is noted, yet the call is still stored and accepted, so one
                // fault does not also upset the counts.
                if (!req.has_file(f)) problems.push_back(std::string("no field ") + f);
                else call[f] = req.get_file_value(f).content;
            }
            if (req.has_file("audio")) call["audio.filename"] = req.get_file_value("audio").filename;
            calls.push_back(call);
            res.set_content("Call imported successfully.", "text/plain");
        });
        // Binding happens here and not in the thread, so port is settled when the constructor
        // returns and can go straight into a command line.
        port = want ? (server.bind_to_port("127.0.0.1", want) ? want : -1) : server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    ~CallServer()
    {
        // The thread sits in listen_after_bind until stop is called, so joining first would wait
        // forever.
        server.stop();
        thread.join();
    }
    std::size_t count()
    {
        // Takes the lock itself, and std::mutex is not recursive: a test must not call this while
        // it holds the mutex.
        std::lock_guard lock(mutex);
        return calls.size();
    }
};

struct Upload : ::testing::Test {
    test_support::Scratch scratch;
    Upload()
    {
        e2e::write_site(scratch, site, 10);
        test_support::write_file(scratch / "key", "s3cret\n");
        // The / binds tighter than +, so each literal after scratch / holds a file name and also
        // the options that follow it.
        const std::string cmd = std::string(EDACS_SYNTH_BIN) + " --scenario " + scratch / "site.scenario" + " --freqs " +
                                scratch / "Edacs.dat --iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.1 --control 851.0125 --cnr 12";
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // synthesis is reported here and the test body still runs.
        EXPECT_EQ(test_support::run_shell(cmd), 0) << cmd;
    }
    // The options go last, before the redirection. stderr is appended, so after two runs err()
    // holds the words of both.
    std::string follow_command(const std::string& options) const
    {
        return std::string(EDACS_FOLLOW_BIN) + " --headless --follow any --freqs " + scratch / "Edacs.dat" +
               " --scanner none --log " + scratch / "Edacs.txt --calls " + scratch / "log.jsonl --iq " + scratch / "site.cu8" +
               " --iq-rate 240000 --center 851.1 --control 851.0125 --record-calls " + scratch / "rec --record-calls-all " +
               options + " 2>>" + scratch / "stderr.txt";
    }
    int follow(const std::string& options) const { return test_support::run_shell(follow_command(options)); }
    std::vector<Json> call_log() const
    {
        std::vector<Json> out;
        for (const auto& l : test_support::lines_of(test_support::read_file(scratch / "log.jsonl"))) out.push_back(Json::parse(l));
        return out;
    }
    std::string err() const { return test_support::read_file(scratch / "stderr.txt"); }
};

TEST_F(Upload, EachRecordedCallArrivesOnceWithEveryFieldTheCallServerReads)
{
    CallServer server;
    // The file lists talkgroups in decimal: 419 is 0x1A3. 2B4 is left out on purpose, to exercise
    // the fallback label.
    test_support::write_file(scratch / "talkgroups.csv", "Decimal,Alpha Tag,Tag,Category\n419,Fire Disp,Fire-Tac,County Fire\n");
    ASSERT_EQ(follow("--site north --upload-rdio http://127.0.0.1:" + std::to_string(server.port) + " --upload-key " +
                     scratch / "key --upload-deny 0C1 --talkgroups " + scratch / "talkgroups.csv"),
              0)
        << err();
    const auto log = call_log();
    ASSERT_EQ(log.size(), 4u);
    std::lock_guard lock(server.mutex);
    // The streamed text is evaluated only on failure, so front() is never reached on an empty
    // list.
    EXPECT_TRUE(server.problems.empty()) << server.problems.front();
    ASSERT_EQ(server.calls.size(), 3u) << "0C1 is denied";
    // Counts the server's calls apart from the log's, because the denied call is in the log but
    // never arrives.
    std::size_t k = 0;
    for (const Json& c : log) {
        if (c["id"] == "0C1") continue;
        SCOPED_TRACE(c.dump());
        auto& got = server.calls[k++];
        const std::string file = c["file"];
        // EXPECT_TRUE instead of EXPECT_EQ, which would print both recordings in full when they
        // differ.
        EXPECT_TRUE(got["audio"] == test_support::read_file(file)) << "the recording, byte for byte";
        EXPECT_EQ(got["audio.filename"], std::filesystem::path(file).filename().string());
        EXPECT_EQ(got["audioName"], std::filesystem::path(file).filename().string());
        EXPECT_EQ(got["audioType"], "audio/wav");
        EXPECT_EQ(got["timestamp"], std::to_string(std::llround(*monitor::parse_iso_time(c["start"]) * 1000)));
        // The log gives MHz as text and the server wants whole Hz: 851.0125 becomes 851012500.
        // Rounding matters, as such fractions are not exact in binary and truncation could lose 1
        // Hz.
        EXPECT_EQ(got["frequency"], std::to_string(std::llround(std::stod(c["freq"].get<std::string>()) * 1e6)));
        const Json freqs = Json::parse(got["frequencies"]);
        EXPECT_EQ(freqs.at(0)["freq"].dump(), got["frequency"]);
        EXPECT_NEAR(freqs.at(0)["len"].get<double>(), c["duration_s"].get<double>(), 0.002);
        EXPECT_EQ(got["key"], "s3cret");
        // The server takes decimal numbers where the log has hex: site 2B7 is sent as 695, and
        // below talkgroup 2B4 as 692.
        EXPECT_EQ(got["system"], std::to_string(0x2B7));
        EXPECT_EQ(got["systemLabel"], "north");
        EXPECT_EQ(got["site"], "north");
        EXPECT_EQ(got["talkgroup"], std::to_string(std::stoi(c["id"].get<std::string>(), nullptr, 16)));
        // Named from the talkgroups file; a talkgroup it lacks by its AFS.
        const bool named = c["id"] == "1A3";
        EXPECT_EQ(got["talkgroupLabel"], named ? "Fire Disp" : c["afs"].get<std::string>());
        EXPECT_EQ(got["talkgroupTag"], named ? "Fire-Tac" : "");
        EXPECT_EQ(got["talkgroupGroup"], named ? "County Fire" : "");
        EXPECT_EQ(got["source"], "") << "a message names no radio";
        EXPECT_EQ(got["units"], "[]");
        EXPECT_EQ(got["patches"], "[]");
    }
    // is_empty throws for a path that does not exist, so the queue's directory must still be
    // there, with no entry in it.
    EXPECT_TRUE(std::filesystem::is_empty(scratch / "rec/.upload-queue")) << "nothing left waiting";
}

// A compressed recording goes with its own name and media type, byte for byte.
TEST_F(Upload, ACompressedRecordingGoesWithItsOwnNameAndType)
{
    CallServer server;
    for (const auto& [format, type] : {std::pair{"mp3", "audio/mpeg"}, std::pair{"opus", "audio/ogg"}}) {
        SCOPED_TRACE(format);
        std::filesystem::remove_all(scratch / "rec");
        std::filesystem::remove(scratch / "log.jsonl");
        // One server serves both formats and keeps its calls, while the recordings and the log
        // start afresh; this offset finds the current run's calls.
        const std::size_t before = server.count();
        ASSERT_EQ(follow(std::string("--record-format ") + format + " --upload-rdio http://127.0.0.1:" +
                         std::to_string(server.port) + " --upload-key " + scratch / "key"),
                  0)
            << err();
        const auto log = call_log();
        ASSERT_EQ(server.count() - before, log.size());
        // Locked only after the last count(), which needs the same mutex.
        std::lock_guard lock(server.mutex);
        for (std::size_t k = 0; k < log.size(); ++k) {
            auto& got = server.calls[before + k];
            const std::string file = log[k]["file"];
            EXPECT_EQ(std::filesystem::path(file).extension(), std::string(".") + format);
            EXPECT_EQ(got["audioName"], std::filesystem::path(file).filename().string());
            EXPECT_EQ(got["audioType"], type);
            EXPECT_TRUE(got["audio"] == test_support::read_file(file));
        }
    }
}

// The server is away for the first run: its calls wait on disk, the run says
// so; the next run sends them first, then its own, each once and in order.
TEST_F(Upload, CallsWaitOnDiskWhileTheServerIsAwayAndArriveOnceInOrder)
{
    // The port is chosen now but nobody listens on it until the second run, so both runs can name
    // the same address.
    const int port = test_support::free_port();
    const std::string upload = "--upload-rdio http://127.0.0.1:" + std::to_string(port) + " --upload-key " + scratch / "key";
    // Calls that wait are not lost, so the run still ends with 0; losing some gives 3 in the next
    // test.
    EXPECT_EQ(follow(upload), 0) << err();
    EXPECT_NE(err().find("Cannot upload a call to http://127.0.0.1:" + std::to_string(port) + "/api/call-upload"), std::string::npos) << err();
    EXPECT_NE(err().find("4 calls wait in " + scratch / "rec/.upload-queue"), std::string::npos) << err();
    const auto first = call_log();
    CallServer server(port);
    ASSERT_GT(server.port, 0);
    EXPECT_EQ(follow(upload), 0) << err();
    const auto log = call_log();
    // The second run appends to the same log: four calls from each run, the older ones first.
    ASSERT_EQ(log.size(), 8u);
    // The predicate locks through count(), so the lock below must come after the wait.
    ASSERT_TRUE(test_support::wait_until([&] { return server.count() == 8; }, std::chrono::seconds(5))) << server.count() << err();
    std::lock_guard lock(server.mutex);
    // Matching by position checks both things at once: a call sent twice or out of turn would
    // shift the names.
    for (std::size_t k = 0; k < log.size(); ++k)
        EXPECT_EQ(server.calls[k]["audioName"], std::filesystem::path(log[k]["file"].get<std::string>()).filename().string()) << k;
}

TEST_F(Upload, BeyondTheQueuesBoundTheOldestAreDroppedWarnedAndCounted)
{
    const int port = test_support::free_port();
    // Four calls against a bound of two: two are dropped, two stay on disk, and the loss makes the
    // exit status 3.
    EXPECT_EQ(follow("--upload-rdio http://127.0.0.1:" + std::to_string(port) + " --upload-key " + scratch / "key --upload-queue-max 2"), 3)
        << err();
    EXPECT_NE(err().find("The upload queue in " + scratch / "rec/.upload-queue is full (2 calls)"), std::string::npos) << err();
    EXPECT_NE(err().find("lost 2 calls"), std::string::npos) << err();
    std::size_t waiting = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(scratch / "rec/.upload-queue")) ++waiting;
    EXPECT_EQ(waiting, 2u);
}

// The hook: no shell, the recording and its JSON last; a failing command is
// warned with its status and what it said.
TEST_F(Upload, OnCallRunsTheCommandPerCallWithoutAShellAndWarnsItsFailures)
{
    // The script writes its first four arguments with bars between them, so wrong word splitting
    // becomes visible. It fails only for a recording with LCN02 in its path, which is the 0C1
    // call.
    test_support::write_file(scratch / "hook.sh", "#!/bin/sh\necho \"$1|$2|$3|$4\" >> " + scratch / "hook.txt" +
                                                 "\ncase \"$3\" in *LCN02*) echo 'no space left' >&2; exit 4;; esac\n");
    std::filesystem::permissions(scratch / "hook.sh", std::filesystem::perms::owner_all);
    // The single quotes keep the test's own shell from running the $(touch ...), so the program
    // receives it literally. A failing hook does not change the exit status.
    EXPECT_EQ(follow("--on-call '" + scratch / "hook.sh $(touch " + scratch / "pwned)'"), 0) << err();
    const auto log = call_log();
    const auto ran = test_support::lines_of(test_support::read_file(scratch / "hook.txt"));
    ASSERT_EQ(ran.size(), log.size());
    for (std::size_t k = 0; k < log.size(); ++k) {
        const std::string wav = log[k]["file"];
        const std::string json = std::filesystem::path(wav).replace_extension(".json").string();
        // Splitting at spaces alone breaks the substitution into two plain words, "$(touch" and
        // the path with its closing bracket; $3 and $4 are then the recording and its JSON.
        EXPECT_EQ(ran[k], "$(touch|" + scratch / "pwned)|" + wav + "|" + json) << "the words as given, then the two paths";
        EXPECT_EQ(Json::parse(test_support::read_file(json))["id"], log[k]["id"]);
    }
    EXPECT_FALSE(std::filesystem::exists(scratch / "pwned")) << "no shell ran the command";
    EXPECT_NE(err().find("ended with status 4, saying: no space left."), std::string::npos) << err();
}

} // namespace

// The monitoring outputs of the real program on generated sites: the call
// log against what the generator sent, the summary, and a follow list with
// priorities, lockouts and a hold on the scanner and on rigctld.
#include "e2e_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <map>
#include <spawn.h>
#include <thread>

namespace {

constexpr double frame_s = 288.0 / 9600.0;
constexpr double sync_s = 48.0 / 9600.0;

// The value of "key" in a flat JSON object line, quotes taken off.
std::string field(const std::string& line, const std::string& key)
{
    const auto at = line.find("\"" + key + "\":");
    if (at == std::string::npos) return "<none>";
    auto v = line.substr(at + key.size() + 3);
    if (v[0] == '"') return v.substr(1, v.find('"', 1) - 1);
    return v.substr(0, v.find_first_of(",}"));
}

std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == ',') out.emplace_back();
        else out.back().push_back(c);
    }
    return out;
}

// The frequencies the scanner was sent, in order, from its frequency-set frames.
std::vector<std::string> scanner_tunes(const std::string& bytes)
{
    std::vector<std::string> out;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    for (std::size_t i = 0; i + 11 <= bytes.size(); ++i) {
        if (b(i) != 0xFE || b(i + 1) != 0xFE || b(i + 4) != 0x05) continue;
        char f[16];
        std::snprintf(f, sizeof f, "%d%02X.%02X%02X", b(i + 9) & 0x0F, b(i + 8), b(i + 7), b(i + 6));
        out.push_back(f);
        i += 10;
    }
    return out;
}

std::string freq_of(int lcn)   // in e2e::frequency_table
{
    const int f = 8510125 + (lcn - 1) * 250;
    char s[16];
    std::snprintf(s, sizeof s, "%03d.%04d", f / 10000, f % 10000);
    return s;
}

struct Monitoring : ::testing::Test {
    test_support::Scratch scratch;

    std::string synth(const std::string& scenario)
    {
        e2e::generate(scratch, scenario, "--edges " + scratch / "edges.bin --messages " + scratch / "sent.jsonl");
        return std::string(EDACS_FOLLOW_BIN) + " --freqs " + scratch / "Edacs.dat" + " --log " + scratch / "ids.txt" +
               " --events " + scratch / "events.jsonl ";
    }
    std::vector<std::string> events(const std::string& kind)
    {
        std::vector<std::string> out;
        for (const auto& l : test_support::lines_of(test_support::read_file(scratch / "events.jsonl")))
            if (field(l, "ev") == kind) out.push_back(l);
        return out;
    }
};

// The follow tests' site and one more call.
const std::string busy_site = std::string(e2e::busy_site) + "call id=155 lcn=4 start=9.2 end=11\n";

const char* recorder_talkgroups = "Decimal,Hex,Alpha Tag,Mode,Description,Tag,Category,Priority\n"
                                  "419,1A3,Fire Disp,D,Fire Dispatch,Fire,County,2\n"
                                  "240,0F0,EMS,D,EMS Dispatch,EMS,County,1\n";

} // namespace

TEST_F(Monitoring, CallLogHoldsEveryCallSentOnceWithItsFields)
{
    const std::string follow = synth(busy_site);
    test_support::write_file(scratch / "tg.csv", recorder_talkgroups);
    ASSERT_EQ(test_support::run_shell("TZ=CET-1 " + follow + "--replay " + scratch / "edges.bin" + " --headless --id 1A3 --scanner none" +
                       " --talkgroups " + scratch / "tg.csv --calls " + scratch / "calls.csv --summary >" +
                       scratch / "summary.txt 2>" + scratch / "stderr.txt"),
              0)
        << test_support::read_file(scratch / "stderr.txt");

    // The first message that names each call, as the generator sent it.
    std::map<std::pair<int, int>, std::vector<double>> first_sent;   // (id, lcn) -> start of each run of messages
    std::map<std::pair<int, int>, double> last_sent;
    for (const auto& m : test_support::lines_of(test_support::read_file(scratch / "sent.jsonl"))) {
        const int cmd = std::stoi(field(m, "cmd"));
        if (cmd < 0x80 || cmd == 0xFC || cmd == 0xFD) continue;
        const auto key = std::make_pair(std::stoi(field(m, "id")), std::stoi(field(m, "lcn")));
        const double t = std::stod(field(m, "t"));
        if (!last_sent.count(key) || t - last_sent[key] > 1.0) first_sent[key].push_back(t);
        last_sent[key] = t;
    }

    const auto rows = test_support::lines_of(test_support::read_file(scratch / "calls.csv"));
    ASSERT_EQ(rows.at(0), "start,end,duration_s,site,lcn,freq,id,afs,alias,followed,file,talkgroup");
    const auto call_events = events("call");
    const auto inactive = events("inactive"), active = events("active");
    ASSERT_EQ(rows.size() - 1, 8u);
    ASSERT_EQ(call_events.size(), 8u);
    std::map<std::pair<int, int>, int> seen;
    double offset = NAN;   // wall clock minus stream time: the run's start, the same for every call
    for (std::size_t k = 1; k < rows.size(); ++k) {
        const auto f = split(rows[k]);
        ASSERT_EQ(f.size(), 12u) << rows[k];
        const int id = std::stoi(f[6], nullptr, 16), lcn = std::stoi(f[4]);
        const auto key = std::make_pair(id, lcn);
        SCOPED_TRACE(rows[k]);
        ASSERT_TRUE(first_sent.count(key));
        const int nth = seen[key]++;
        ASSERT_LT(nth, static_cast<int>(first_sent[key].size())) << "logged more often than sent";
        EXPECT_EQ(f[3], "2B7");
        EXPECT_EQ(f[5], freq_of(lcn));
        char afs[32];
        std::snprintf(afs, sizeof afs, "%02d-%02d%d", id >> 7, (id >> 3) & 15, id & 7);
        EXPECT_EQ(f[7], afs);
        EXPECT_EQ(f[8], id == 0x1A3 ? "Fire Disp" : id == 0x0F0 ? "EMS" : "");
        EXPECT_EQ(f[0].substr(f[0].size() - 6), "+01:00");

        // Its end is the moment the channel fell idle or was taken: the
        // call event comes then, and its stream time dates the line.
        const auto& ev = call_events[k - 1];
        EXPECT_EQ(field(ev, "id"), f[6]);
        const double end_t = std::stod(field(ev, "t"));
        const bool idle = std::any_of(inactive.begin(), inactive.end(), [&](const std::string& e) {
            return std::stoi(field(e, "lcn")) == lcn && std::fabs(std::stod(field(e, "t")) - end_t) < 1e-6;
        });
        const bool taken = std::any_of(active.begin(), active.end(), [&](const std::string& e) {
            return std::stoi(field(e, "lcn")) == lcn && std::fabs(std::stod(field(e, "t")) - end_t) < 1e-6;
        });
        EXPECT_TRUE(idle || taken);
        // The start: decoded at most one frame after the earliest moment the
        // frame that first named it could be (its end and the next sync).
        const double start_t = end_t - std::stod(f[2]);
        const double earliest = first_sent[key][nth] + frame_s + sync_s;
        EXPECT_GE(start_t, earliest - 0.002);
        EXPECT_LE(start_t, earliest + frame_s + 0.002);
        EXPECT_GT(start_t, 0.0);
        // A file's calls are dated by the run's start plus stream time.
        std::tm tm{};
        strptime(f[1].c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
        const double end_wall = static_cast<double>(timegm(&tm)) - 3600 + std::stod(f[1].substr(20, 3)) / 1000.0;
        if (std::isnan(offset)) offset = end_wall - end_t;
        EXPECT_NEAR(end_wall - end_t, offset, 0.002);
    }
    // The followed ID was tuned on LCN 3 and, after the park, on LCN 5; LCN 7 came while busy.
    EXPECT_NE(test_support::read_file(scratch / "calls.csv").find(",3,851.0625,1A3,03-043,Fire Disp,1,,419\n"), std::string::npos);
    EXPECT_NE(test_support::read_file(scratch / "calls.csv").find(",7,851.1625,1A3,03-043,Fire Disp,0,,419\n"), std::string::npos);
    EXPECT_NE(test_support::read_file(scratch / "calls.csv").find(",5,851.1125,1A3,03-043,Fire Disp,1,,419\n"), std::string::npos);

    // The summary: per ID on standard output and in the end event.
    const auto summary = test_support::read_file(scratch / "summary.txt");
    EXPECT_NE(summary.find("1A3  Fire Disp                 3"), std::string::npos) << summary;
    EXPECT_NE(summary.find("0F0  EMS                       2"), std::string::npos) << summary;
    EXPECT_NE(summary.find("155  02-105                    1"), std::string::npos) << summary;
    const auto end = events("end");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_NE(end[0].find("{\"id\":\"1A3\",\"calls\":3,"), std::string::npos) << end[0];
    EXPECT_NE(end[0].find("{\"lcn\":4,\"busy\":0.60"), std::string::npos) << end[0];
}

TEST_F(Monitoring, IdAloneTellsNoCallsAndACallLogChangesNoScannerByte)
{
    const std::string follow = synth(busy_site);
    const std::string base = follow + "--replay " + scratch / "edges.bin" + " --headless --id 1A3 --scanner " +
                             scratch / "scanner.bin";
    ASSERT_EQ(test_support::run_shell(base), 0);
    const auto plain = test_support::read_file(scratch / "events.jsonl");
    const auto plain_scanner = test_support::read_file(scratch / "scanner.bin");
    EXPECT_EQ(plain.find("\"ev\":\"call\""), std::string::npos);
    EXPECT_EQ(plain.find("\"ids\":"), std::string::npos);
    // With a call log the scanner hears exactly the same.
    ASSERT_EQ(test_support::run_shell(base + " --calls " + scratch / "calls.jsonl"), 0);
    EXPECT_EQ(test_support::read_file(scratch / "scanner.bin"), plain_scanner);
    EXPECT_EQ(test_support::lines_of(test_support::read_file(scratch / "calls.jsonl")).size(), 8u);
}

TEST_F(Monitoring, ACallLogThatCannotBeWrittenIsWarnedOnceAndEndsWithStatus3)
{
    const std::string follow = synth(busy_site);
    EXPECT_EQ(test_support::run_shell(follow + "--replay " + scratch / "edges.bin" + " --headless --id 1A3 --scanner none" +
                       " --calls /dev/full 2>" + scratch / "stderr.txt"),
              3);
    const auto err = test_support::lines_of(test_support::read_file(scratch / "stderr.txt"));
    ASSERT_EQ(err.size(), 2u) << test_support::read_file(scratch / "stderr.txt");
    EXPECT_EQ(err[0], "edacs-follow: Cannot write the call log /dev/full (No space left on device); calls are kept and "
                      "written when it works again.");
    EXPECT_EQ(err[1], "edacs-follow: --calls /dev/full lost its last 8 calls (No space left on device).");
}

TEST_F(Monitoring, ARunEndedByASignalWritesItsOpenCallsAndSummary)
{
    const std::string follow = synth(busy_site + "call id=3FE lcn=9 start=14 end=30\n");
    // A FIFO held open: the calls still on the air when the data stops stay open.
    const std::string fifo = scratch / "in.fifo";
    const std::string cmd = "mkfifo " + fifo + "; " + follow + "--replay " + fifo +
                            " --headless --id 1A3 --scanner none --summary --calls " + scratch / "calls.csv" + " >" +
                            scratch / "summary.txt 2>" + scratch / "stderr.txt & pid=$!; exec 3>" + fifo + "; cat " +
                            scratch / "edges.bin" + " >&3; for i in $(seq 200); do grep -q 3FE " + scratch / "ids.txt" +
                            " 2>/dev/null && break; sleep 0.05; done; sleep 0.2; " +
                            "kill -TERM $pid; wait $pid";
    EXPECT_EQ(test_support::run_shell("bash -c '" + cmd + "'"), 0) << test_support::read_file(scratch / "stderr.txt");
    const auto rows = test_support::lines_of(test_support::read_file(scratch / "calls.csv"));
    ASSERT_EQ(rows.size() - 1, 9u) << test_support::read_file(scratch / "calls.csv");
    EXPECT_NE(rows.back().find(",9,851.2125,3FE,"), std::string::npos) << rows.back();
    EXPECT_NE(test_support::read_file(scratch / "summary.txt").find("3FF  07-157                    1"), std::string::npos);
    ASSERT_EQ(events("end").size(), 1u);
    EXPECT_NE(events("end")[0].find("\"ids\":[{"), std::string::npos);
}

namespace {

// Priorities from the file (0F0 over 1A3), then the list's own 100, then
// any other call; 2C1 is locked out in the file and 3FF on the command line.
const char* priority_site = R"(site 2B7
duration 17
call id=100 lcn=2 start=1 end=12
call id=1A3 lcn=3 start=2 end=10
call id=2C1 lcn=4 start=2.5 end=8
call id=3FF lcn=6 start=3 end=13
call id=0F0 lcn=5 start=3.5 end=5
call id=0F0 lcn=7 start=5.8 end=6.8
call id=155 lcn=8 start=9 end=14
)";

} // namespace

TEST_F(Monitoring, FollowListTakesPreemptsHoldsAndParksOnTheScannerAndRigctld)
{
    const std::string follow = synth(priority_site);
    test_support::write_file(scratch / "tg.csv", std::string(recorder_talkgroups) + "705,2C1,Works,D,Public Works,Works,City,L\n");
    // rigctld's dummy rig on a free loopback port, its every set frequency in its log. Real-time
    // pace, four times over, so that each tune reaches the radio on its own.
    const std::string cmd =
        "port=$(python3 -c \"import socket; s=socket.socket(); s.bind((\\\"127.0.0.1\\\", 0)); print(s.getsockname()[1])\"); "
        "rigctld -m 1 -T 127.0.0.1 -t $port -vvvvv 2>" + scratch / "rig.log" + " & rig=$!; "
        "for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.05; done; " +
        follow + "--replay " + scratch / "edges.bin" + " --headless --speed 4 --scanner " + scratch / "scanner.bin" +
        " --rigctl 127.0.0.1:$port --talkgroups " + scratch / "tg.csv" +
        " --follow talkgroups,100,any --lockout 3FF --hold 1.5 --calls " + scratch / "calls.csv" + " 2>" +
        scratch / "stderr.txt; rc=$?; sleep 0.3; kill $rig; wait $rig; exit $rc";
    test_support::write_file(scratch / "run.sh", cmd);
    ASSERT_EQ(test_support::run_shell("bash " + scratch / "run.sh"), 0) << test_support::read_file(scratch / "stderr.txt");

    std::vector<std::string> expected;
    for (int lcn : {2, 3, 5, 7, 3, 2, 8}) expected.push_back(freq_of(lcn));
    expected.push_back("810.0000");
    EXPECT_EQ(scanner_tunes(test_support::read_file(scratch / "scanner.bin")), expected);

    std::vector<std::string> radio;
    for (const auto& l : test_support::lines_of(test_support::read_file(scratch / "rig.log"))) {
        const auto at = l.find("dummy_set_freq: curr->freq=");
        if (at == std::string::npos) continue;
        const long hz = std::stol(l.substr(at + 27));
        char f[32];
        std::snprintf(f, sizeof f, "%03ld.%04ld", hz / 1000000, hz / 100 % 10000);
        radio.push_back(f);
    }
    EXPECT_EQ(radio, expected);

    // The calls say which ones the scanner was on; the locked-out ones never.
    const auto calls = test_support::read_file(scratch / "calls.csv");
    for (const char* line : {",2,851.0375,100,02-000,,1", ",4,851.0875,2C1,05-081,Works,0", ",6,851.1375,3FF,07-157,,0",
                             ",7,851.1625,0F0,01-140,EMS,1", ",8,851.1875,155,02-105,,1"})
        EXPECT_NE(calls.find(line), std::string::npos) << line << "\n" << calls;
}

// A call recorder's -1 ("never recorded") is a lockout that keeps its name:
// --follow any does not follow it and its calls carry its alias. Without a
// Priority column, --follow talkgroups says it follows nothing.
TEST_F(Monitoring, TalkgroupsFileLockoutsAndAFollowListThatFollowsNothing)
{
    const std::string follow = synth(e2e::busy_site);
    struct Case {
        const char* file;
        const char* list;
        const char* warning;   // "" none
        std::vector<int> tuned_lcns;
    };
    const Case cases[] = {
        {"Decimal,Hex,Alpha Tag,Mode,Description,Tag,Category,Priority\n419,1A3,Fire Disp,D,,,,-1\n240,0F0,EMS,D,,,,1\n",
         "any", "", {4, 24, 3}},
        {"Decimal,Alpha Tag\n419,Fire Disp\n240,EMS\n", "talkgroups,2C1",
         "--follow talkgroups follows nothing: the talkgroups file ", {12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        test_support::write_file(scratch / "tg.csv", c.file);
        ASSERT_EQ(test_support::run_shell(follow + "--replay " + scratch / "edges.bin" + " --headless --scanner none --talkgroups " +
                                          scratch / "tg.csv --follow " + c.list + " --calls " + scratch / "calls.csv 2>" +
                                          scratch / "stderr.txt"),
                  0)
            << test_support::read_file(scratch / "stderr.txt");
        const std::string err = test_support::read_file(scratch / "stderr.txt");
        if (*c.warning) EXPECT_NE(err.find(c.warning), std::string::npos) << err;
        else EXPECT_EQ(err, "");
        std::vector<int> tuned;
        for (const auto& t : events("tune")) tuned.push_back(std::stoi(field(t, "lcn")));
        EXPECT_EQ(tuned, c.tuned_lcns);
        // The names stay, the locked-out talkgroup's too.
        const std::string calls = test_support::read_file(scratch / "calls.csv");
        EXPECT_NE(calls.find(",1A3,03-043,Fire Disp,0,"), std::string::npos) << calls;
        std::filesystem::remove(scratch / "calls.csv");
    }
}

// Aliases come from shared databases: what goes to a terminal holds no
// control bytes, as the screen shows none.
TEST_F(Monitoring, SummaryAndWarningsCarryNoControlBytes)
{
    const std::string follow = synth(e2e::busy_site);
    test_support::write_file(scratch / "tg.csv", "Decimal,Alpha Tag,Colour\x1b[2J\n"
                                                 "419,\"Fire\x1b]0;pwned\x07 Disp\"\n240,EMS\xc2\x9b" "31m\n");
    ASSERT_EQ(test_support::run_shell(follow + "--replay " + scratch / "edges.bin" + " --headless --id 1A3 --scanner none --talkgroups " +
                                      scratch / "tg.csv --summary >" + scratch / "summary.txt 2>" + scratch / "stderr.txt"),
              0);
    for (const char* out : {"summary.txt", "stderr.txt"}) {
        SCOPED_TRACE(out);
        const std::string text = test_support::read_file(scratch / out);
        ASSERT_FALSE(text.empty());
        for (std::size_t k = 0; k < text.size(); ++k) {
            const auto u = static_cast<unsigned char>(text[k]);
            ASSERT_TRUE((u >= 0x20 && u != 0x7F) || u == '\n') << "byte " << int(u) << " at " << k << ": " << text;
            ASSERT_FALSE(u == 0xC2 && k + 1 < text.size() && static_cast<unsigned char>(text[k + 1]) < 0xA0) << text;
        }
    }
    EXPECT_NE(test_support::read_file(scratch / "summary.txt").find("Fire?]0;pwned? Disp"), std::string::npos)
        << test_support::read_file(scratch / "summary.txt");
}

// A FIFO as the call log is opened once, after its reader comes, and kept:
// a reader that stops at the end of what it reads (cat) gets every call.
TEST_F(Monitoring, ACallLogFifoIsOpenedOnceAndItsReaderGetsEveryCall)
{
    const std::string follow = synth(busy_site);
    const std::string fifo = scratch / "calls.fifo";
    const std::string cmd = "mkfifo " + fifo + "; " + follow + "--replay " + scratch / "edges.bin" +
                            " --headless --id 1A3 --scanner none --calls " + fifo + " 2>" + scratch / "stderr.txt & pid=$!; " +
                            "sleep 0.2; cat " + fifo + " >" + scratch / "got.csv; wait $pid";
    ASSERT_EQ(test_support::run_shell("bash -c '" + cmd + "'"), 0) << test_support::read_file(scratch / "stderr.txt");
    const auto rows = test_support::lines_of(test_support::read_file(scratch / "got.csv"));
    ASSERT_EQ(rows.size(), 9u) << test_support::read_file(scratch / "got.csv");
    EXPECT_EQ(rows[0], "start,end,duration_s,site,lcn,freq,id,afs,alias,followed,file,talkgroup");
    EXPECT_EQ(test_support::read_file(scratch / "stderr.txt"), "");
}

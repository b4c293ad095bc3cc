// A site that moves its control channel mid-file: from IQ the program hunts
// through its list, finds the new one, loses nothing after it, and its call
// log agrees with the generator's truth outside the gap.
#include "e2e_support.hpp"
#include "support/rigctld_process.hpp"
#include "support/tmux_session.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <tuple>

#include <ctime>

namespace {

using nlohmann::json;

constexpr double move_at = 15.0;
constexpr double run_end = 36.0;   // the site's 0.6 minutes
const std::string band = " --iq-rate 240000 --center 851.1";

struct Hunt : ::testing::Test {
    test_support::Scratch scratch;
    Hunt()
    {
        std::filesystem::copy_file(std::string(EDACS_SOURCE_DIR) + "/samples/Edacs.dat", scratch / "Edacs.dat");
    }
    void synth(const std::string& options) const
    {
        const std::string cmd = std::string(EDACS_SYNTH_BIN) + " --busy 8 --minutes 0.6 --seed 3 --freqs " + scratch / "Edacs.dat" +
                                " --messages " + scratch / "sent.jsonl --calls " + scratch / "truth.jsonl --cnr 15 --iq " +
                                scratch / "site.cu8" + band + " --control 851.0125 --move-control 15:851.1625 " + options;
        ASSERT_EQ(test_support::run_shell(cmd), 0) << cmd;
    }
    int follow(const std::string& options) const
    {
        return test_support::run_shell(std::string(EDACS_FOLLOW_BIN) + " --headless --id 1A3 --freqs " + scratch / "Edacs.dat" +
                                       " --scanner none --log " + scratch / "Edacs.txt --events " + scratch / "events.jsonl --calls " +
                                       scratch / "calls.jsonl --iq " + scratch / "site.cu8" + band + " " + options + " 2>" +
                                       scratch / "stderr.txt");
    }
    std::vector<json> lines(const std::string& file) const
    {
        std::vector<json> out;
        for (const auto& l : test_support::lines_of(test_support::read_file(scratch / file))) out.push_back(json::parse(l));
        return out;
    }
    std::vector<json> events(const std::string& kind) const
    {
        std::vector<json> out;
        for (json& j : lines("events.jsonl"))
            if (j["ev"] == kind) out.push_back(std::move(j));
        return out;
    }
};

// "2027-01-02T07:30:56.418+01:00" as seconds since the epoch.
double seconds_of(const std::string& iso)
{
    std::tm tm{};
    const char* rest = ::strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    if (!rest) return -1;
    int ms = 0, oh = 0, om = 0;
    char sign = '+';
    std::sscanf(rest, ".%3d%c%2d:%2d", &ms, &sign, &oh, &om);
    const double offset = (sign == '-' ? -1 : 1) * (oh * 3600.0 + om * 60.0);
    return static_cast<double>(::timegm(&tm)) + ms / 1000.0 - offset;
}

} // namespace

// Two ways to give the list, and the old channel silent or a voice channel
// after the move; with one channel named, today's behaviour: no hunt.
TEST_F(Hunt, FromIqTheNewControlChannelIsFoundAndTheCallLogMatchesTheTruthOutsideTheGap)
{
    struct Case {
        std::string control, old;
        bool hunts;
    };
    for (const Case& c : {Case{"--control 851.0125,851.1625", "silent", true}, Case{"--control all", "silent", true},
                          Case{"--control 851.0125,851.1625", "voice", true}, Case{"--control 851.0125", "silent", false}}) {
        SCOPED_TRACE(c.control + ", old channel " + c.old);
        synth("--old-control " + c.old);
        std::filesystem::remove(scratch / "calls.jsonl");
        ASSERT_EQ(follow(c.control), 0) << test_support::read_file(scratch / "stderr.txt");
        std::vector<json> moved;
        for (const json& e : events("control"))
            if (e.contains("moved_from")) moved.push_back(e);
        const auto decoded = events("msg");
        if (!c.hunts) {
            EXPECT_TRUE(moved.empty());
            ASSERT_FALSE(decoded.empty());
            EXPECT_LT(static_cast<double>(decoded.back()["t"]), move_at + 0.1);   // deaf after the move, as ever
            continue;
        }
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_EQ(moved[0]["freq"], "851.1625");
        EXPECT_EQ(moved[0]["moved_from"], "851.0125");
        const double found = moved[0]["t"];
        EXPECT_GT(found, move_at + 3.0 - 0.1);         // no hunt on a fade shorter than 3 s
        EXPECT_LT(found, move_at + 3.0 + 0.5 + 0.2);   // within 3 s plus the dwell
        EXPECT_NE(test_support::read_file(scratch / "stderr.txt").find("Control channel moved to 851.1625 MHz from 851.0125 MHz"),
                  std::string::npos);
        const json end = events("end").at(0);
        EXPECT_EQ(end["control_moves"], 1);
        EXPECT_EQ(end["sync_losses"], 1);

        // Every message sent from the find on is decoded: sent in a frame
        // that starts after it, decoded one frame later at most.
        using Message = std::tuple<int, int, int, int>;
        std::map<Message, int> sent_after;
        std::size_t sent_count = 0;
        for (const json& m : lines("sent.jsonl"))
            if (m.contains("cmd") && static_cast<double>(m["t"]) > found + 0.05) {
                ++sent_after[{m["cmd"], m["lcn"], m["stat"], m["id"]}];
                ++sent_count;
            }
        std::size_t decoded_after = 0;
        for (const json& m : decoded)
            if (static_cast<double>(m["t"]) > found + 0.2) {
                const Message key{m["cmd"], m["lcn"], m["stat"], std::stoi(m["id"].get<std::string>(), nullptr, 16)};
                EXPECT_GT(sent_after[key]--, 0) << m.dump();
                ++decoded_after;
            }
        EXPECT_GE(decoded_after + 12, sent_count);   // the 0.15 s between the two marks

        // The call log against the truth: calls before the loss and after the
        // find as sent; calls the gap cut short end when the channel was lost.
        const auto logged = lines("calls.jsonl");
        ASSERT_FALSE(logged.empty());
        double run_start = -1;   // the log's wall time of stream time 0
        for (const json& t : lines("truth.jsonl")) {
            if (!t.contains("id")) continue;
            const double start = t["start"], end = t["end"];
            if (start > move_at && start < found) continue;   // assigned in the gap: not heard
            const json* row = nullptr;
            for (const json& l : logged)
                if (l["id"] == t["id"] && l["lcn"] == t["lcn"] &&
                    (run_start < 0 || std::abs(seconds_of(l["start"]) - run_start - start) < 0.2))
                    row = &l;
            ASSERT_NE(row, nullptr) << t.dump();
            if (run_start < 0) run_start = seconds_of((*row)["start"]) - start;
            const double logged_end = seconds_of((*row)["end"]) - run_start;
            if (row->contains("end_reason")) {
                // Only a call still held when the channel went, and not heard again.
                EXPECT_EQ((*row)["end_reason"], "control_lost");
                EXPECT_NEAR(logged_end, move_at, 0.15) << t.dump();   // the last frame decoded before it
                EXPECT_GT(end, move_at - 1.5) << t.dump();
                EXPECT_LT(end, found) << t.dump();
            } else if (end < run_end - 1.5) {
                EXPECT_GE(logged_end, end - 0.1) << t.dump();
                EXPECT_LT(logged_end, end + 1.5) << t.dump();   // the channel's hold after its last message
                EXPECT_TRUE(end <= move_at + 0.1 || end >= found) << t.dump();
            }
        }
    }
}

// With audio the control channel comes from a radio of its own, retuned
// through the list by rigctl; the radio that follows calls is another. The
// test's radio tunes nothing: its audio is the site's, with discriminator
// noise (a dead channel) from the move for 3.2 s, after which the data goes
// on as a radio now on the new channel would hear it. A hunt 3 s into the
// noise tunes the next frequency of the list, where the data comes back.
TEST_F(Hunt, WithAudioTheControlRigIsRetunedToTheNewOneAndTheFollowingRadioLeftAlone)
{
    const std::string exe = test_support::on_path("rigctld");
    ASSERT_FALSE(exe.empty()) << "rigctld is not on PATH; scripts/install-deps.sh installs libhamlib-utils.";
    const std::string s = scratch / "";
    const std::string cmd = std::string(EDACS_SYNTH_BIN) + " --busy 8 --minutes 0.5 --seed 3 --snr 20 --audio " + s + "site.wav" +
                            " && sox " + s + "site.wav " + s + "head.wav trim 0 15" +
                            " && sox -n -r 48000 -b 16 -c 1 " + s + "noise.wav synth 3.2 whitenoise vol 0.5" +
                            " && sox " + s + "site.wav " + s + "tail.wav trim 18.2" +
                            " && sox " + s + "head.wav " + s + "noise.wav " + s + "tail.wav " + s + "moved.wav";
    ASSERT_EQ(test_support::run_shell(cmd), 0) << cmd;
    // Both ways in: the list on the command line, and all the table's frequencies from a configuration.
    test_support::write_file(scratch / "site.toml", "control = \"all\"\n");
    for (const std::string& control : {std::string("--control 851.0125,851.1625,851.3125"), "--config " + s + "site.toml"}) {
        SCOPED_TRACE(control);
        test_support::Rigctld control_rig(exe), follower(exe);
        ASSERT_TRUE(control_rig.accepting() && follower.accepting());
        const std::string before = follower.frequency();
        const std::string run = std::string(EDACS_FOLLOW_BIN) + " --headless --id 1A3 --park none --freqs " + s + "Edacs.dat" +
                                " --scanner none --log " + s + "Edacs.txt --events " + s + "events.jsonl --audio " + s +
                                "moved.wav " + control + " --control-rig " + control_rig.host_port() + " --rigctl " +
                                follower.host_port() + " 2>" + s + "stderr.txt";
        ASSERT_EQ(test_support::run_shell(run), 0) << test_support::read_file(scratch / "stderr.txt");
        std::vector<json> moved;
        for (const json& e : events("control"))
            if (e.contains("moved_from")) moved.push_back(e);
        ASSERT_EQ(moved.size(), 1u) << test_support::read_file(scratch / "stderr.txt");
        EXPECT_EQ(moved[0]["freq"], control.starts_with("--config") ? "851.0375" : "851.1625");
        EXPECT_EQ(moved[0]["moved_from"], "851.0125");
        EXPECT_NEAR(static_cast<double>(moved[0]["t"]), 18.2, 0.1);
        EXPECT_EQ(control_rig.frequency(), control.starts_with("--config") ? "851037500" : "851162500");
        // The followed calls' tunes only: never a control channel tried.
        std::string last_tune = before;
        for (const json& e : events("tune")) last_tune = std::to_string(std::llround(std::stod(e["freq"].get<std::string>()) * 1e6));
        EXPECT_EQ(follower.frequency(), last_tune);
    }
}

// On the terminal the move is row 25's notice, the new frequency first.
TEST_F(Hunt, OnTheTerminalRow25SaysWhereTheControlChannelWent)
{
    synth("");
    const std::string cmd = std::string(EDACS_FOLLOW_BIN) + " --id 1A3 --speed 0 --freqs " + scratch / "Edacs.dat" +
                            " --scanner none --log " + scratch / "Edacs.txt --iq " + scratch / "site.cu8" + band +
                            " --control 851.0125,851.1625";
    test_support::TmuxSession tmux(cmd, 80, 25);
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for("(ended)")) << tmux.screen();
    EXPECT_NE(tmux.row(25).find("warnings: Control channel moved to 851.1625"), std::string::npos) << tmux.screen();
    tmux.key("C-x");
    EXPECT_TRUE(tmux.wait_gone("Control channel moved")) << tmux.screen();
}

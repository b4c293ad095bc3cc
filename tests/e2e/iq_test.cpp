// IQ samples through the real binary: every format, a frequency error of
// +-50 ppm, SigMF, --control auto, the followed calls recorded, bad input.
#include "e2e_support.hpp"
#include "support/decoded_audio.hpp"
#include "support/tone.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>
#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>
#include <tuple>
#include <utility>

#include <sys/stat.h>

namespace {

using nlohmann::json;

// Calls on LCNs 2..7 of a table from 851.0125 MHz in 25 kHz steps; 1A3 is
// followed three times, the others overlap its calls.
const char* site = R"(site 2B7
duration 12
call id=1A3 lcn=3 start=1.0 end=4.0
call id=2B4 lcn=5 start=1.5 end=6.0
call id=1A3 lcn=7 start=5.0 end=8.0
call id=0C1 lcn=2 start=6.5 end=10.0
call id=1A3 lcn=4 start=8.5 end=11.0
)";

// IDs are numbers in some event streams and hex strings in others.
int id_of(const json& j)
{
    return j.is_string() ? std::stoi(j.get<std::string>(), nullptr, 16) : j.get<int>();
}

using Message = std::tuple<int, int, int, int>;   // cmd, lcn, stat, id

struct Iq : ::testing::Test {
    test_support::Scratch scratch;
    Iq()
    {
        e2e::write_site(scratch, site, 10);
    }
    int synth(const std::string& options) const
    {
        return test_support::run_shell(std::string(EDACS_SYNTH_BIN) + " --scenario " + scratch / "site.scenario" + " --freqs " +
                        scratch / "Edacs.dat" + " --messages " + scratch / "sent.jsonl --calls " + scratch / "calls.jsonl " +
                        options);
    }
    // `feed`: a command whose output is piped into the program ("cat FILE |").
    int follow(const std::string& options, const std::string& who = "--id 1A3", const std::string& feed = "") const
    {
        return test_support::run_shell(feed + "PULSE_SERVER=unix:" + scratch / "no-sound-server " + EDACS_FOLLOW_BIN + " --headless " + who + " --freqs " + scratch / "Edacs.dat" +
                        " --scanner none --log " + scratch / "Edacs.txt --events " + scratch / "events.jsonl " + options +
                        " 2>" + scratch / "stderr.txt");
    }
    std::vector<json> events(const std::string& kind) const
    {
        std::vector<json> out;
        for (const auto& l : test_support::lines_of(test_support::read_file(scratch / "events.jsonl"))) {
            json j = json::parse(l);
            if (j["ev"] == kind) out.push_back(j);
        }
        return out;
    }
    std::vector<Message> sent() const
    {
        std::vector<Message> out;
        for (const auto& l : test_support::lines_of(test_support::read_file(scratch / "sent.jsonl"))) {
            const json j = json::parse(l);
            out.emplace_back(j["cmd"], j["lcn"], j["stat"], id_of(j["id"]));
        }
        return out;
    }
    std::vector<Message> decoded() const
    {
        std::vector<Message> out;
        // The decoder's first two frames are empty, all zeros, in every input path: skipped.
        for (const json& j : events("msg")) {
            const Message m(j["cmd"], j["lcn"], j["stat"], id_of(j["id"]));
            if (j["t"] > 0.1 || m != Message{}) out.push_back(m);
        }
        return out;
    }
    // Every message decoded was sent, and at most `missing` were not decoded
    // (the first frame goes to the filters settling; a frame is decoded at the syncs after it, so the last never is).
    void expect_decoded(std::size_t missing) const
    {
        std::map<Message, int> unmatched;
        for (const Message& m : sent()) ++unmatched[m];
        const auto d = decoded();
        ASSERT_FALSE(d.empty()) << test_support::read_file(scratch / "stderr.txt");
        EXPECT_GE(d.size() + missing, sent().size());
        for (const Message& m : d) ASSERT_GT(unmatched[m]--, 0) << "a message that was not sent was decoded";
    }
    double ppm() const { return events("control").at(0)["ppm"]; }
    std::size_t expect_followed_calls_recorded() const;
};

// The first 50 ms and the middle of a recording carry its call's own tone, and no other.
void expect_own_tone(const std::vector<short>& pcm, double own, const std::vector<double>& tones)
{
    for (const std::size_t from : {std::size_t{0}, pcm.size() / 2}) {
        EXPECT_GT(tone::share(pcm, from, 800, own), 0.5);
        for (const double other : tones) {
            if (other == own) continue;
            EXPECT_LT(tone::share(pcm, from, 800, other), 0.02) << other << " Hz";
        }
    }
}

std::vector<short> read_wav(const std::string& path, int& rate)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<short> pcm(static_cast<std::size_t>(info.frames));
    sf_read_short(f, pcm.data(), info.frames);
    sf_close(f);
    rate = info.samplerate;
    return pcm;
}

} // namespace

// Each of 1A3's three calls has its WAV from the assignment to the park, to
// the sample, carrying its own tone and no other; the samples recorded.
std::size_t Iq::expect_followed_calls_recorded() const
{
    std::map<std::string, double> tone_of_freq;   // the generator's tone for each call of 1A3, by channel
    std::vector<double> all_tones;
    for (const auto& l : test_support::lines_of(test_support::read_file(scratch / "calls.jsonl"))) {
        const json j = json::parse(l);
        all_tones.push_back(j["tone"]);
        if (j["id"] == "1A3") tone_of_freq[j["freq"]] = j["tone"];
    }
    const auto calls = events("recording"), tunes = events("tune"), parks = events("park");
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_EQ(tunes.size(), calls.size());
    EXPECT_EQ(parks.size(), calls.size());
    std::size_t samples = 0;
    for (std::size_t k = 0; k < std::min({calls.size(), tunes.size(), parks.size()}); ++k) {
        SCOPED_TRACE(calls[k].dump());
        const std::string file = calls[k]["file"];
        int rate = 0;
        const auto pcm = read_wav(file, rate);
        EXPECT_EQ(rate, 16000);
        samples += pcm.size();
        const double length = static_cast<double>(parks[k]["t"]) - static_cast<double>(tunes[k]["t"]);
        EXPECT_NEAR(static_cast<double>(pcm.size()) / 16000.0, length, 0.01);
        expect_own_tone(pcm, tone_of_freq.at(calls[k]["freq"]), all_tones);
        // The call's own ID and channel, in the name and in the event.
        EXPECT_NE(file.find("_1A3_LCN0" + std::to_string(static_cast<int>(tunes[k]["lcn"]))), std::string::npos);
        EXPECT_EQ(calls[k]["id"], "1A3");
        EXPECT_EQ(calls[k]["lcn"], tunes[k]["lcn"]);
        // Told once the file is complete: after the park that ends it.
        EXPECT_GE(static_cast<double>(calls[k]["t"]), static_cast<double>(parks[k]["t"]));
    }
    return samples;
}

TEST_F(Iq, EveryFormatDecodesAtZeroAndFiftyPpmEitherWay)
{
    for (const char* format : {"cu8", "cs8", "cs16", "cf32"}) {
        for (const double error : {0.0, 50.0, -50.0}) {
            SCOPED_TRACE(std::string(format) + " at " + std::to_string(error) + " ppm");
            const std::string file = scratch / (std::string("site.") + format);
            ASSERT_EQ(synth("--iq " + file + " --iq-format " + format + " --iq-rate 240000 --center 851.05 --control 851.0125" +
                            " --cnr 12 --freq-ppm " + std::to_string(error)), 0);
            ASSERT_EQ(follow("--iq " + file + " --iq-format " + format + " --iq-rate 240000 --center 851.05 --control 851.0125"), 0)
                << test_support::read_file(scratch / "stderr.txt");
            expect_decoded(5);
            EXPECT_NEAR(ppm(), error, 1.0);
            EXPECT_EQ(events("tune").size(), 3u);
        }
    }
}

// The bundled table's LCN 1 is the control channel: a busy site generated
// with it keeps that channel free, so no voice carrier covers the control
// channel and every message is heard.
TEST_F(Iq, BusySiteWithTheBundledTableDecodesEveryMessage)
{
    std::filesystem::copy_file(std::string(EDACS_SOURCE_DIR) + "/samples/Edacs.dat", scratch / "Edacs.dat",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string band = " --iq-rate 240000 --center 851.1 --control 851.0125";
    const std::string synth = std::string(EDACS_SYNTH_BIN) + " --busy 8 --minutes 0.3 --seed 3 --freqs " + scratch / "Edacs.dat" +
                              " --messages " + scratch / "sent.jsonl --calls " + scratch / "calls.jsonl --cnr 15 --iq " +
                              scratch / "site.cu8" + band;
    ASSERT_EQ(test_support::run_shell(synth), 0) << synth;
    for (const Message& m : sent()) ASSERT_NE(std::get<1>(m) == 1 && std::get<0>(m) == 0xEE, true) << "a call on the control channel";
    EXPECT_GT(test_support::lines_of(test_support::read_file(scratch / "calls.jsonl")).size(), 5u);
    ASSERT_EQ(follow("--iq " + scratch / "site.cu8" + band), 0) << test_support::read_file(scratch / "stderr.txt");
    expect_decoded(5);
}

TEST_F(Iq, WideSigmfRecordingNeedsNoOptions)
{
    ASSERT_EQ(synth("--iq " + scratch / "site.sigmf-data --iq-rate 2400000 --center 851.4 --control 851.0125 --cnr 10 "
                    "--freq-ppm -45"), 0);
    ASSERT_EQ(follow("--iq " + scratch / "site.sigmf-meta --control 851.0125"), 0) << test_support::read_file(scratch / "stderr.txt");
    expect_decoded(5);
    EXPECT_NEAR(ppm(), -45.0, 1.0);
}

// Off by more than half a channel spacing, a neighbouring table frequency
// with another error puts its carrier where the control channel is: the
// voice channels must settle which it is, and every call be heard on its own.
// So for auto, for the right channel named, for one named a channel or two
// off and for none named (the centre, between two channels).
TEST_F(Iq, TheVoiceChannelsSettleWhichChannelTheCarrierIsAtAnyErrorWithinSixtyPpm)
{
    const std::string band = " --iq-rate 960000 --center 851.125";
    struct Case {
        double error;
        std::string control;
    };
    std::vector<Case> cases;
    for (const double error : {0.0, 50.0, -50.0, 60.0, -60.0})
        for (const char* control : {"--control auto", "--control 851.1375"}) cases.push_back({error, control});
    cases.push_back({30.0, "--control 851.1125"});
    cases.push_back({-30.0, "--control 851.0875"});
    cases.push_back({30.0, ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.error) + " ppm, " + c.control);
        ASSERT_EQ(synth("--iq " + scratch / "site.cu8" + band + " --control 851.1375 --cnr 12 --freq-ppm " +
                        std::to_string(c.error)), 0);
        std::filesystem::remove_all(scratch / "calls");
        ASSERT_EQ(follow("--iq " + scratch / "site.cu8" + band + " " + c.control + " --record-calls " + scratch / "calls"), 0)
            << test_support::read_file(scratch / "stderr.txt");
        expect_decoded(5);
        // Said at once with how many table frequencies fit the carrier, and
        // again once the first call has settled which it is.
        const auto said = events("control");
        ASSERT_EQ(said.size(), 2u);
        EXPECT_GT(said.front()["fit"], 1);
        EXPECT_EQ(said.back()["freq"], "851.1375");
        EXPECT_EQ(said.back()["fit"], 1);
        EXPECT_NEAR(static_cast<double>(said.back()["ppm"]), c.error, 1.0);
        // The first call waited for the name: its recording too carries its own tone from the assignment.
        expect_followed_calls_recorded();
    }
}

// Without a table nothing can tell a neighbour's carrier from the named
// channel's: a warning says so.
TEST_F(Iq, WithoutATableANamedControlChannelMayBeANeighbour)
{
    const std::string band = " --iq-rate 240000 --center 851.05 --control 851.0125";
    ASSERT_EQ(synth("--iq " + scratch / "site.cu8" + band + " --cnr 12"), 0);
    // The table comes through a FIFO, read only once the tracker starts.
    std::filesystem::rename(scratch / "Edacs.dat", scratch / "table.txt");
    ASSERT_EQ(::mkfifo((scratch / "Edacs.dat").c_str(), 0600), 0);
    ASSERT_EQ(test_support::run_shell("(sleep 0.5; cat " + scratch / "table.txt > " + scratch / "Edacs.dat) & " +
                                      "PULSE_SERVER=unix:" + scratch / "no-sound-server " + EDACS_FOLLOW_BIN +
                                      " --headless --id 1A3 --freqs " + scratch / "Edacs.dat --scanner none --log " +
                                      scratch / "Edacs.txt --events " + scratch / "events.jsonl --iq " + scratch / "site.cu8" +
                                      band + " 2>" + scratch / "stderr.txt; s=$?; wait; exit $s"), 0)
        << test_support::read_file(scratch / "stderr.txt");
    expect_decoded(5);
    EXPECT_NE(test_support::read_file(scratch / "stderr.txt").find("may be a neighbouring channel's"), std::string::npos)
        << test_support::read_file(scratch / "stderr.txt");
}

// At the pace of a live dongle the decoder is right behind the band: the
// first call must wait for the control channel's name, not start in the wrong place.
TEST_F(Iq, AtLivePaceTheFirstCallWaitsForTheControlChannelsName)
{
    test_support::write_file(scratch / "site.scenario", "site 2B7\nduration 2.5\ncall id=1A3 lcn=3 start=1.0 end=2.5\n");
    const std::string band = " --iq-rate 960000 --center 851.125";
    ASSERT_EQ(synth("--iq " + scratch / "site.cu8" + band + " --control 851.1375 --cnr 12 --freq-ppm 50"), 0);
    ASSERT_EQ(follow("--iq " + scratch / "site.cu8" + band + " --control auto --speed 1 --record-calls " + scratch / "calls"), 0)
        << test_support::read_file(scratch / "stderr.txt");
    const auto said = events("control");
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said.back()["freq"], "851.1375");
    const auto calls = events("recording");
    ASSERT_EQ(calls.size(), 1u);
    int rate = 0;
    const auto pcm = read_wav(calls[0]["file"], rate);
    const double tone = json::parse(test_support::lines_of(test_support::read_file(scratch / "calls.jsonl")).at(0))["tone"];
    expect_own_tone(pcm, tone, {tone});
}

TEST_F(Iq, EachFollowedCallIsRecordedWithItsOwnToneFromItsAssignment)
{
    ASSERT_EQ(synth("--iq " + scratch / "site.cs16 --iq-format cs16 --iq-rate 240000 --center 851.1 --control 851.0125 "
                    "--cnr 12 --freq-ppm 30"), 0);
    for (const char* who : {"--id 1A3", "--follow 1A3"}) {
        SCOPED_TRACE(who);
        std::filesystem::remove_all(scratch / "calls");
        ASSERT_EQ(follow("--iq " + scratch / "site.cs16 --iq-format cs16 --iq-rate 240000 --center 851.1 --control 851.0125 "
                         "--record-calls " + scratch / "calls --calls " + scratch / "log.csv --voice - >" + scratch / "voice.raw",
                         who), 0)
            << test_support::read_file(scratch / "stderr.txt");
        const std::size_t samples = expect_followed_calls_recorded();
        const auto calls = events("recording");
        // The call log names each followed call's recording in its last column.
        const auto log = test_support::lines_of(test_support::read_file(scratch / "log.csv"));
        std::size_t named = 0;
        for (const json& c : calls)
            named += static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const std::string& row) {
                return row.find(",1," + c["file"].get<std::string>() + ",") != std::string::npos;
            }));
        EXPECT_EQ(named, calls.size());
        // Each recording is told after its call's own row in the events.
        std::vector<std::string> order;
        for (const auto& l : test_support::lines_of(test_support::read_file(scratch / "events.jsonl"))) {
            const json j = json::parse(l);
            if (j["ev"] == "call" && j["file"].is_string()) order.push_back("call " + j["file"].get<std::string>());
            if (j["ev"] == "recording") order.push_back("recording " + j["file"].get<std::string>());
        }
        for (const json& c : calls) {
            const auto call_at = std::find(order.begin(), order.end(), "call " + c["file"].get<std::string>());
            const auto told_at = std::find(order.begin(), order.end(), "recording " + c["file"].get<std::string>());
            EXPECT_LT(call_at, told_at) << c.dump();
        }
        // Standard output carries the same calls, back to back.
        EXPECT_EQ(test_support::read_file(scratch / "voice.raw").size(), 2 * samples);
    }
}

// When the followed ID takes a channel straight from another ID, each call's
// row names its own recording, and only its own; followed or recording all.
TEST_F(Iq, AHandOverPutsEachRecordingOnItsOwnCallsRow)
{
    test_support::write_file(scratch / "site.scenario", "site 2B7\nduration 6\ncall id=2B4 lcn=3 start=1.0 end=3.0\n"
                                                        "call id=1A3 lcn=3 start=3.0 end=5.0\n");
    ASSERT_EQ(synth("--iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.05 --control 851.0125 --cnr 12"), 0);
    for (const char* all : {"", " --record-calls-all"}) {
        SCOPED_TRACE(all);
        std::filesystem::remove_all(scratch / "calls");
        ASSERT_EQ(follow("--iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.05 --control 851.0125 --record-calls " +
                         scratch / "calls --calls " + scratch / "log.csv" + all), 0)
            << test_support::read_file(scratch / "stderr.txt");
        // Straight from one to the other: no idle between them on LCN 3.
        ASSERT_EQ(events("active").size(), 2u);
        ASSERT_EQ(events("inactive").size(), 1u);
        std::map<std::string, std::string> file_of;   // by ID, from the call log's rows
        for (const json& c : events("call")) file_of[c["id"]] = c["file"].is_string() ? c["file"].get<std::string>() : "";
        std::map<std::string, std::string> recorded;  // by ID, from the recordings told
        for (const json& r : events("recording")) recorded[r["id"]] = r["file"];
        ASSERT_EQ(file_of.size(), 2u);
        EXPECT_NE(file_of["1A3"].find("_1A3_LCN03"), std::string::npos);
        EXPECT_EQ(file_of["1A3"], recorded["1A3"]);
        if (*all) {
            EXPECT_NE(file_of["2B4"].find("_2B4_LCN03"), std::string::npos);
            EXPECT_EQ(file_of["2B4"], recorded["2B4"]);
        } else {
            EXPECT_EQ(file_of["2B4"], "");
            EXPECT_EQ(recorded.count("2B4"), 0u);
        }
        const auto log = test_support::read_file(scratch / "log.csv");
        EXPECT_EQ(log.find(file_of["1A3"]), log.rfind(file_of["1A3"])) << log;   // on one row
    }
}

// A reader of --voice - that never reads loses the audio, counted and said
// once, while the control channel decodes every message of the file.
TEST_F(Iq, AVoiceReaderThatNeverReadsLosesAudioNotMessages)
{
    ASSERT_EQ(synth("--iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.1 --control 851.0125 --cnr 12"), 0);
    // The reader holds the pipe open and never reads; it goes when the run has ended.
    const std::string fifo = scratch / "voice.fifo";
    ASSERT_EQ(test_support::run_shell("mkfifo " + fifo), 0);
    const std::string run = "sleep 60 <" + fifo + " & reader=$!; PULSE_SERVER=unix:" + scratch / "no-sound-server " +
                            EDACS_FOLLOW_BIN + " --headless --id 1A3 --freqs " + scratch / "Edacs.dat" +
                            " --scanner none --log " + scratch / "Edacs.txt --events " + scratch / "events.jsonl --iq " +
                            scratch / "site.cu8 --iq-rate 240000 --center 851.1 --control 851.0125 --voice - >" + fifo +
                            " 2>" + scratch / "stderr.txt; rc=$?; kill $reader; exit $rc";
    ASSERT_EQ(test_support::run_shell(run), 0) << test_support::read_file(scratch / "stderr.txt");
    expect_decoded(5);
    const std::string err = test_support::read_file(scratch / "stderr.txt");
    const std::string said = "The reader of the call audio on standard output is too slow";
    ASSERT_NE(err.find(said), std::string::npos) << err;
    EXPECT_EQ(err.find(said), err.rfind(said)) << "said more than once";
    const auto end = events("end");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_GT(static_cast<double>(end[0]["voice_lost_s"]), 1.0);
}

// Decoded far faster than real time, each recording's name is its call's
// UTC start as the call log has it, not the moment it was decoded; so
// whether 1A3 is followed by --id or by --follow.
TEST_F(Iq, RecordingsAreNamedByTheirCallsStartInTheCallLog)
{
    ASSERT_EQ(synth("--iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.1 --control 851.0125 --cnr 12"), 0);
    // The folder as the README writes it, with a trailing slash, and without.
    for (const auto& [who, dir] : {std::pair<std::string, std::string>{"--id 1A3", "calls"}, std::pair<std::string, std::string>{"--follow 1A3", "calls/"}}) {
        SCOPED_TRACE(who);
        std::filesystem::remove_all(scratch / "calls");
        std::filesystem::remove(scratch / "log.csv");
        ASSERT_EQ(follow("--iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.1 --control 851.0125 --speed 0 --record-calls " +
                             scratch / dir + " --calls " + scratch / "log.csv",
                         "TZ=America/New_York " + who), 0)
            << test_support::read_file(scratch / "stderr.txt");
        std::vector<std::string> starts;
        for (const std::string& line : test_support::lines_of(test_support::read_file(scratch / "log.csv"))) {
            const std::string row = line.substr(0, line.rfind(','));   // the talkgroup column off: the file is last
            if (!row.ends_with(".wav")) continue;
            const std::string file = row.substr(row.rfind(',') + 1);
            const std::string name = std::filesystem::path(file).filename();
            EXPECT_EQ(file, scratch / "calls" + "/" + name) << row;
            // The log's start is local time with its offset; the name is UTC.
            const std::string local = row.substr(0, row.find(','));
            std::tm tm{};
            ASSERT_NE(strptime(local.c_str(), "%Y-%m-%dT%H:%M:%S", &tm), nullptr) << local;
            const int sign = local[23] == '-' ? -1 : 1;
            const long offset = sign * (std::stol(local.substr(24, 2)) * 3600 + std::stol(local.substr(27, 2)) * 60);
            const std::time_t utc = timegm(&tm) - offset;
            std::tm u{};
            gmtime_r(&utc, &u);
            char expected[32];
            std::strftime(expected, sizeof expected, "%Y%m%dT%H%M%S", &u);
            EXPECT_EQ(name.substr(0, 20), std::string(expected) + local.substr(19, 4) + "Z") << row;
            starts.push_back(name.substr(0, 20));
        }
        ASSERT_EQ(starts.size(), 3u);
        // The calls start 4 and 3.5 s of stream apart, decoded in far less.
        EXPECT_NE(starts[0].substr(0, 15), starts[2].substr(0, 15));
    }
}

// A followed call on a channel outside the captured band (LCN 10, 175 kHz
// from the centre) is tuned (the
// scanner may hear it) but neither recorded nor played: the mixer would fold
// another stretch of the band in and save its noise under the call's name.
TEST_F(Iq, AFollowedCallOutsideTheBandIsNeitherRecordedNorPlayed)
{
    test_support::write_file(scratch / "site.scenario",
                             "site 2B7\nduration 8\ncall id=1A3 lcn=10 start=1.0 end=4.0\ncall id=1A3 lcn=3 start=5.0 end=7.0\n");
    ASSERT_EQ(synth("--iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.0625 --control 851.0125 --cnr 15"), 0);
    for (const std::string who : {"--id 1A3", "--follow 1A3"}) {
        SCOPED_TRACE(who);
        std::filesystem::remove_all(scratch / "calls");
        std::filesystem::remove(scratch / "log.csv");
        ASSERT_EQ(follow("--iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.0625 --control 851.0125 --record-calls " +
                             scratch / "calls --calls " + scratch / "log.csv --voice - >" + scratch / "voice.raw",
                         who), 0)
            << test_support::read_file(scratch / "stderr.txt");
        std::vector<int> tuned;
        for (const json& t : events("tune")) tuned.push_back(t["lcn"].get<int>());
        EXPECT_EQ(tuned, (std::vector<int>{10, 3}));
        const auto recordings = events("recording");
        ASSERT_EQ(recordings.size(), 1u);
        EXPECT_EQ(recordings[0]["lcn"], 3);
        int files = 0;
        for (const auto& f : std::filesystem::directory_iterator(scratch / "calls")) files += f.path().extension() == ".wav";
        EXPECT_EQ(files, 1);
        for (const std::string& row : test_support::lines_of(test_support::read_file(scratch / "log.csv"))) {
            if (row.find(",10,851.2375,") != std::string::npos) {
                EXPECT_NE(row.find(",1A3,03-043,,1,"), std::string::npos) << row;
                EXPECT_EQ(row.find(".wav"), std::string::npos) << row;
            }
        }
        // Only the in-band call's 2 s reach --voice, not the 3 s outside.
        EXPECT_LT(std::filesystem::file_size(scratch / "voice.raw"), 2 * 16000 * 2.8);
    }
}

// A disk that fills up: a file-size limit stands in for it, on the
// recordings alone (the events and messages go through a pipe). A recording
// cut short is warned and counted in the end's loss, status 3; one with no
// audio at all is not left behind.
TEST_F(Iq, RecordingsThatCannotBeWrittenWholeAreWarnedCountedAndNeverLeftEmpty)
{
    ASSERT_EQ(synth("--iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.1 --control 851.0125 --cnr 12"), 0);
    for (const int limit_kb : {0, 40}) {
        SCOPED_TRACE(limit_kb);
        std::filesystem::remove_all(scratch / "calls");
        const std::string run = std::string("{ (trap '' XFSZ; ulimit -f ") + std::to_string(limit_kb) + "; exec env PULSE_SERVER=unix:" +
                                scratch / "no-sound-server " + EDACS_FOLLOW_BIN + " --headless --id 1A3 --freqs " + scratch / "Edacs.dat" +
                                " --scanner none --log /dev/null --events - --iq " + scratch / "site.cu8" +
                                " --iq-rate 240000 --center 851.1 --control 851.0125 --record-calls " + scratch / "calls" +
                                ") 2>&1; echo $? >" + scratch / "status.txt; } | cat >" + scratch / "out.txt";
        ASSERT_EQ(test_support::run_shell(run), 0);
        const std::string out = test_support::read_file(scratch / "out.txt");
        EXPECT_EQ(test_support::read_file(scratch / "status.txt"), "3\n") << out;
        EXPECT_NE(out.find("--record-calls " + scratch / "calls lost 3 call recordings"), std::string::npos) << out;
        std::size_t files = 0;
        for (const auto& f : std::filesystem::directory_iterator(scratch / "calls")) {
            ++files;
            int rate = 0;
            const auto pcm = read_wav(f.path(), rate);
            EXPECT_GT(pcm.size(), 0u) << f.path();
            EXPECT_LT(pcm.size() * 2, limit_kb * 1024u) << f.path();
        }
        EXPECT_EQ(files, limit_kb == 0 ? 0u : 3u);
        if (limit_kb > 0) {
            EXPECT_NE(out.find("is cut short"), std::string::npos) << out;
        }
    }
}

// De-emphasis lifts a low tone most: at full deviation (2.5 kHz on 12.5 kHz
// channels, 5 kHz on 25 kHz) the generator's 400 Hz call is the loudest a
// site sends, and neither a recording nor standard output clips it, though
// it stays loud.
TEST_F(Iq, CallAudioAtFullDeviationDoesNotClip)
{
    // The call while its carrier is on: a recording goes on a moment after
    // it ends, until the channel is dropped, and that is noise.
    const auto expect_unclipped = [](std::vector<short> pcm) {
        ASSERT_GT(pcm.size(), 2 * 16000u);
        pcm.resize(pcm.size() - 8000);
        const auto clipped = std::count_if(pcm.begin(), pcm.end(), [](short v) { return v >= 32767 || v <= -32767; });
        EXPECT_EQ(clipped, 0);
        EXPECT_GT(*std::max_element(pcm.begin(), pcm.end()), 32767 / 3);
    };
    const std::string band = " --iq-rate 240000 --center 851.1 --control 851.0125";
    for (const char* width : {"12.5", "25"}) {
        SCOPED_TRACE(std::string("--voice-bw ") + width);
        const std::string deviation = std::string(width) == "25" ? "5000" : "2500";
        ASSERT_EQ(synth("--iq " + scratch / "site.cu8" + band + " --cnr 20 --voice-deviation " + deviation), 0);
        std::filesystem::remove_all(scratch / "calls");
        ASSERT_EQ(follow("--iq " + scratch / "site.cu8" + band + " --voice-bw " + width + " --record-calls " + scratch / "calls" +
                         " --record-calls-all --voice - >" + scratch / "voice.raw"), 0)
            << test_support::read_file(scratch / "stderr.txt");
        const auto calls = events("recording");
        ASSERT_EQ(calls.size(), 5u);
        for (const json& c : calls) {
            SCOPED_TRACE(c.dump());
            int rate = 0;
            expect_unclipped(read_wav(c["file"], rate));
        }
        const std::string raw = test_support::read_file(scratch / "voice.raw");
        std::vector<short> voice(raw.size() / 2);
        std::memcpy(voice.data(), raw.data(), voice.size() * 2);
        voice.resize(std::min<std::size_t>(voice.size(), 40000));   // the first followed call, the 400 Hz one
        SCOPED_TRACE("--voice -");
        expect_unclipped(voice);
    }
}

// --record-json: beside each finished recording a JSON file with its base
// name, in call servers' fields, agreeing with the call's own event.
TEST_F(Iq, EachRecordingHasItsCallsJsonBesideIt)
{
    ASSERT_EQ(synth("--iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.1 --control 851.0125 --cnr 12"), 0);
    test_support::write_file(scratch / "talkgroups.csv",
                             "Decimal,Alpha Tag,Description,Tag,Category\n419,Fire Disp,Fire Dispatch,Fire-Tac,County Fire\n");
    // --id alone tracks no calls otherwise: the JSON files must not depend on another option.
    for (const std::string who : {"--id 1A3", "--follow 1A3"}) {
        SCOPED_TRACE(who);
        std::filesystem::remove_all(scratch / "calls");
        const bool named = who == "--follow 1A3";
        ASSERT_EQ(follow("--iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.1 --control 851.0125 --record-calls " +
                             scratch / "calls --record-json --site north" +
                             (named ? " --talkgroups " + scratch / "talkgroups.csv" : ""),
                         who), 0)
            << test_support::read_file(scratch / "stderr.txt");
        std::size_t checked = 0;
        for (const json& c : events("call")) {
            if (!c["file"].is_string()) continue;
            SCOPED_TRACE(c.dump());
            const std::string wav = c["file"];
            const std::string path = wav.substr(0, wav.size() - 4) + ".json";
            const json j = json::parse(test_support::read_file(path));
            EXPECT_EQ(j["talkgroup"], std::stoi(c["id"].get<std::string>(), nullptr, 16));
            EXPECT_EQ(j["hex"], c["id"]);
            EXPECT_EQ(j["afs"], c["afs"]);
            EXPECT_EQ(j["lcn"], c["lcn"]);
            EXPECT_EQ(j["freq"], std::llround(std::stod(c["freq"].get<std::string>()) * 1e6));
            EXPECT_NEAR(static_cast<double>(j["call_length"]), static_cast<double>(c["duration_s"]), 0.001);
            EXPECT_GE(static_cast<std::int64_t>(j["stop_time"]) - static_cast<std::int64_t>(j["start_time"]),
                      static_cast<std::int64_t>(static_cast<double>(c["duration_s"])));
            EXPECT_EQ(j["audio_type"], "analog");
            EXPECT_EQ(j["short_name"], "north");
            EXPECT_EQ(j["freqList"].size(), 1u);
            // The talkgroups file's columns, as call servers file them.
            EXPECT_EQ(j["talkgroup_tag"], named ? "Fire Disp" : "");
            EXPECT_EQ(j["talkgroup_description"], named ? "Fire Dispatch" : "");
            EXPECT_EQ(j["talkgroup_group_tag"], named ? "Fire-Tac" : "");
            EXPECT_EQ(j["talkgroup_group"], named ? "County Fire" : "");
            ++checked;
        }
        EXPECT_EQ(checked, 3u);
        std::size_t jsons = 0;
        for (const auto& f : std::filesystem::directory_iterator(scratch / "calls")) jsons += f.path().extension() == ".json";
        EXPECT_EQ(jsons, checked);
    }
    // Without a recording folder there is nothing to put them beside.
    EXPECT_EQ(follow("--iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.1 --control 851.0125 --record-json"), 2);
    EXPECT_NE(test_support::read_file(scratch / "stderr.txt").find("--record-json writes beside the recordings"), std::string::npos);
}

// A followed call that a better one takes the scanner from is complete
// before its call ends, and is recorded again when the scanner comes back:
// every recording still gets its JSON.
TEST_F(Iq, ARecordingTheScannerLeftForABetterCallGetsItsJsonToo)
{
    test_support::write_file(scratch / "site.scenario", "site 2B7\nduration 8\ncall id=0F0 lcn=4 start=1 end=6\ncall id=1A3 lcn=3 start=2.5 end=4\n");
    ASSERT_EQ(synth("--iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.1 --control 851.0125 --cnr 12"), 0);
    test_support::write_file(scratch / "talkgroups.csv", "Decimal,Alpha Tag,Priority\n419,Fire Disp,1\n240,Road Ops,2\n");
    ASSERT_EQ(follow("--iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.1 --control 851.0125 --record-calls " +
                         scratch / "calls --record-json --talkgroups " + scratch / "talkgroups.csv",
                     "--follow talkgroups"), 0)
        << test_support::read_file(scratch / "stderr.txt");
    std::size_t wavs = 0;
    for (const auto& f : std::filesystem::directory_iterator(scratch / "calls")) {
        if (f.path().extension() != ".wav") continue;
        ++wavs;
        auto json_path = f.path();
        json_path.replace_extension(".json");
        ASSERT_TRUE(std::filesystem::exists(json_path)) << f.path();
        const json j = json::parse(test_support::read_file(json_path));
        EXPECT_EQ(j["talkgroup"], f.path().filename().string().find("_0F0_") != std::string::npos ? 240 : 419) << f.path();
    }
    EXPECT_EQ(wavs, 3u);   // 0F0, 1A3, 0F0 again
}

// Compressed recordings, however the call is followed: the name with the
// format's ending wherever it goes (the event, the call log, the JSON beside
// it), the file complete when told, and each decoding to its own call's tone.
TEST_F(Iq, CompressedRecordingsAreNamedForTheirFormatAndDecodeToTheirCallsTone)
{
    ASSERT_EQ(synth("--iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.1 --control 851.0125 --cnr 12"), 0);
    std::map<std::string, double> tone_of_freq;
    std::vector<double> all_tones;
    for (const auto& l : test_support::lines_of(test_support::read_file(scratch / "calls.jsonl"))) {
        const json j = json::parse(l);
        all_tones.push_back(j["tone"]);
        if (j["id"] == "1A3") tone_of_freq[j["freq"]] = j["tone"];
    }
    for (const std::string format : {"mp3", "opus"}) {
        for (const char* who : {"--id 1A3", "--follow 1A3"}) {
            SCOPED_TRACE(format + " " + who);
            std::filesystem::remove_all(scratch / "calls");
            std::filesystem::remove(scratch / "log.csv");
            ASSERT_EQ(follow("--iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.1 --control 851.0125 --record-calls " +
                                 scratch / "calls --record-format " + format + " --record-json --calls " + scratch / "log.csv",
                             who), 0)
                << test_support::read_file(scratch / "stderr.txt");
            const auto calls = events("recording"), tunes = events("tune"), parks = events("park");
            ASSERT_EQ(calls.size(), 3u);
            ASSERT_EQ(parks.size(), 3u);
            const std::string log = test_support::read_file(scratch / "log.csv");
            for (std::size_t k = 0; k < calls.size(); ++k) {
                SCOPED_TRACE(calls[k].dump());
                const std::string file = calls[k]["file"];
                EXPECT_EQ(std::filesystem::path(file).extension(), "." + format);
                EXPECT_NE(log.find("," + file + ","), std::string::npos) << log;
                EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(file).replace_extension(".json")));
                EXPECT_GE(static_cast<double>(calls[k]["t"]), static_cast<double>(parks[k]["t"]));
                const auto pcm = test_support::decoded_pcm(file);
                const double length = static_cast<double>(parks[k]["t"]) - static_cast<double>(tunes[k]["t"]);
                // MP3 adds its encoder's delay and a frame's padding; Opus says its own, which players cut.
                EXPECT_NEAR(static_cast<double>(pcm.size()) / 16000.0, length + (format == "mp3" ? 0.1 : 0), 0.02);
                ASSERT_GT(pcm.size(), 16000u);
                const double own = tone_of_freq.at(calls[k]["freq"]);
                for (const std::size_t from : {std::size_t{1600}, pcm.size() / 2}) {
                    EXPECT_GT(tone::share(pcm, from, 800, own), 0.5);
                    for (const double other : all_tones) {
                        if (other == own) continue;
                        EXPECT_LT(tone::share(pcm, from, 800, other), 0.02) << other << " Hz";
                    }
                }
            }
        }
    }
    EXPECT_EQ(follow("--iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.1 --control 851.0125 --record-format mp3"), 2);
    EXPECT_NE(test_support::read_file(scratch / "stderr.txt").find("--record-format is the recordings' format"), std::string::npos);
    EXPECT_EQ(follow("--iq " + scratch / "site.cu8 --record-calls " + scratch / "calls --record-format flac"), 2);
}

// --record-layout call-recorder: SITE/YYYY/M/D/TALKGROUP-EPOCH_HZ-call_N.wav,
// and that real path in the events, the call log, the history, the JSON
// beside it and the hook's arguments; from a file with --id and from a pipe
// with --follow.
TEST_F(Iq, TheCallRecordersLayoutNamesEachRecordingAndEveryOutputCarriesItsPath)
{
    ASSERT_EQ(synth("--iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.1 --control 851.0125 --cnr 12"), 0);
    const std::string band = " --iq-rate 240000 --center 851.1 --control 851.0125";
    for (const auto& [feed, input, who, site] :
         {std::tuple{std::string(), "--iq " + scratch / "site.cu8", std::string("--id 1A3"), std::string("2B7")},
          std::tuple{"cat " + scratch / "site.cu8 | ", std::string("--iq -"), std::string("--follow 1A3"), std::string("north")}}) {
        SCOPED_TRACE(feed + input + " " + who);
        for (const char* d : {"calls", "copies"}) std::filesystem::remove_all(scratch / d);
        std::filesystem::create_directories(scratch / "copies");
        std::filesystem::remove(scratch / "log.csv");
        std::filesystem::remove(scratch / "calls.db");
        ASSERT_EQ(follow(input + band + " --record-calls " + scratch / "calls --record-layout call-recorder --record-json" +
                             " --calls " + scratch / "log.csv --db " + scratch / "calls.db" +
                             " --on-call \"cp --target-directory=" + scratch / "copies\"" + (site == "north" ? " --site north" : ""),
                         who, feed),
                  0)
            << test_support::read_file(scratch / "stderr.txt");
        const auto recordings = events("recording");
        ASSERT_EQ(recordings.size(), 3u);
        const std::string head = scratch / ("calls/" + site + "/");
        std::set<std::string> files;
        for (const json& r : recordings) {
            const std::string file = r["file"];
            SCOPED_TRACE(file);
            int year = 0, month = 0, day = 0, n = 0;
            long long talkgroup = 0, start = 0, hz = 0;
            char ending[8] = "";
            ASSERT_EQ(file.rfind(head, 0), 0u);
            ASSERT_EQ(std::sscanf(file.c_str() + head.size(), "%4d/%2d/%2d/%lld-%lld_%lld-call_%d.%7s", &year, &month, &day,
                                  &talkgroup, &start, &hz, &n, ending), 8);
            EXPECT_EQ(std::string(ending), "wav");
            EXPECT_EQ(file.find(':'), std::string::npos);
            EXPECT_TRUE(files.insert(file).second);
            EXPECT_TRUE(std::filesystem::is_regular_file(file));
            // The folders are the start's local day; the name its talkgroup, Unix second and frequency.
            const std::time_t epoch = start;
            std::tm tm{};
            localtime_r(&epoch, &tm);
            EXPECT_EQ(std::tuple(year, month, day), std::tuple(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday));
            EXPECT_EQ(talkgroup, r["talkgroup"].get<int>());
            EXPECT_EQ(hz, std::llround(std::stod(r["freq"].get<std::string>()) * 1e6));
            const json j = json::parse(test_support::read_file(file.substr(0, file.size() - 4) + ".json"));
            EXPECT_EQ(j["start_time"], epoch);
            EXPECT_EQ(j["talkgroup"], r["talkgroup"]);
            EXPECT_EQ(j["short_name"], site);
            // The hook was given both paths.
            const std::string base = std::filesystem::path(file).stem().string();
            EXPECT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(scratch / ("copies/" + base + ".json")); },
                                                 std::chrono::seconds(5)));
            EXPECT_TRUE(std::filesystem::exists(scratch / ("copies/" + base + ".wav")));
        }
        std::set<std::string> called, logged, kept;
        for (const json& c : events("call"))
            if (c["file"].is_string()) called.insert(c["file"].get<std::string>());
        for (const auto& row : test_support::lines_of(test_support::read_file(scratch / "log.csv")))
            for (const auto& f : files)
                if (row.find("," + f + ",") != std::string::npos) logged.insert(f);
        SQLite::Database db(scratch / "calls.db", SQLite::OPEN_READONLY);
        for (SQLite::Statement q(db, "SELECT file FROM calls WHERE file != ''"); q.executeStep();) kept.insert(q.getColumn(0).getString());
        EXPECT_EQ(called, files);
        EXPECT_EQ(logged, files);
        EXPECT_EQ(kept, files);
    }
    EXPECT_EQ(follow("--iq " + scratch / "site.cu8" + band + " --record-layout call-recorder"), 2);
    EXPECT_NE(test_support::read_file(scratch / "stderr.txt").find("--record-layout names the recordings"), std::string::npos);
}

TEST_F(Iq, RecordingEveryCallGivesEachCallItsOwnFile)
{
    // A chain a call at 240 kHz; at 1.2 MHz one bank splits the band, the dongle's error shifting its grid.
    for (const std::string band : {" --iq-rate 240000 --center 851.1 --freq-ppm 0", " --iq-rate 1200000 --center 851.3 --freq-ppm 40"}) {
        SCOPED_TRACE(band);
        std::filesystem::remove_all(scratch / "calls");
        ASSERT_EQ(synth("--iq " + scratch / "site.cu8 --control 851.0125 --cnr 12" + band), 0);
        ASSERT_EQ(follow("--iq " + scratch / "site.cu8" + band.substr(0, band.find(" --freq-ppm")) +
                         " --control 851.0125 --record-calls " + scratch / "calls --record-calls-all"),
                  0)
            << test_support::read_file(scratch / "stderr.txt");
        std::map<int, double> tone_of_lcn;   // each LCN carries one call in this site
        std::vector<double> all_tones;
        for (const auto& l : test_support::lines_of(test_support::read_file(scratch / "calls.jsonl"))) {
            const json j = json::parse(l);
            tone_of_lcn[j["lcn"]] = j["tone"];
            all_tones.push_back(j["tone"]);
        }
        const auto calls = events("recording");
        ASSERT_EQ(calls.size(), tone_of_lcn.size());
        for (const json& c : calls) {
            SCOPED_TRACE(c.dump());
            int rate = 0;
            const auto pcm = read_wav(c["file"], rate);
            ASSERT_GT(pcm.size(), 16000u);
            expect_own_tone(pcm, tone_of_lcn.at(c["lcn"]), all_tones);
        }
    }
}

// The SigMF error's advice works: what the options give is used, and a
// missing or faulty metadata file is a warning when they leave nothing unknown.
TEST_F(Iq, SigmfMetadataMissingOrFaultyGivesWayToTheOptions)
{
    ASSERT_EQ(synth("--iq " + scratch / "site.sigmf-data --iq-rate 240000 --center 851.05 --control 851.0125 --cnr 12"), 0);
    const std::string all = " --iq-format cu8 --iq-rate 240000 --center 851.05";
    struct Case {
        std::string meta, options, says;   // meta "": no metadata file
    };
    const Case cases[] = {
        {"", all, "Cannot read the SigMF metadata"},
        {"{not json", all, "is not JSON"},
        {R"({"global":{"core:datatype":"ri8","core:sample_rate":240000},"captures":[{"core:frequency":851.05e6}]})", all, "ri8"},
        // Only what is wrong needs giving.
        {R"({"global":{"core:datatype":"cu8","core:sample_rate":1e300},"captures":[{"core:frequency":851.05e6}]})",
         " --iq-rate 240000", "core:sample_rate 1e+300"},
        {R"({"global":{"core:datatype":"cu8","core:sample_rate":240000},"captures":[]})", " --center 851.05", "has no capture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meta + c.options);
        std::filesystem::remove(scratch / "site.sigmf-meta");
        if (!c.meta.empty()) test_support::write_file(scratch / "site.sigmf-meta", c.meta);
        ASSERT_EQ(follow("--iq " + scratch / "site.sigmf-data --control 851.0125" + c.options), 0)
            << test_support::read_file(scratch / "stderr.txt");
        expect_decoded(5);
        const std::string err = test_support::read_file(scratch / "stderr.txt");
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_NE(err.find("; what --iq-format, --iq-rate and --center give is used instead."), std::string::npos) << err;
    }
}

// Ten samples of 1e30 and a few not finite, a second in: decoding goes on,
// the error stays a number, no output writes NaN or Inf, and the samples are counted.
TEST_F(Iq, AbsurdAndNonFiniteSamplesAreTamedAndCounted)
{
    const std::string band = " --iq-format cf32 --iq-rate 240000 --center 851.05 --control 851.0125";
    ASSERT_EQ(synth("--iq " + scratch / "site.cf32" + band + " --cnr 12 --freq-ppm 20"), 0);
    {
        std::fstream f(scratch / "site.cf32", std::ios::in | std::ios::out | std::ios::binary);
        const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
        std::vector<float> bad(20, 1e30f);
        bad.insert(bad.end(), {nan, 0.0f, inf, -inf});
        f.seekp(240000 * 8);
        f.write(reinterpret_cast<const char*>(bad.data()), static_cast<std::streamsize>(bad.size() * sizeof(float)));
    }
    ASSERT_EQ(follow("--iq " + scratch / "site.cf32" + band), 0) << test_support::read_file(scratch / "stderr.txt");
    expect_decoded(8);
    EXPECT_NEAR(events("control").back()["ppm"].get<double>(), 20.0, 1.0);
    const std::string all = test_support::read_file(scratch / "events.jsonl");
    for (const char* word : {"nan", "inf", "NaN", "Inf"}) EXPECT_EQ(all.find(word), std::string::npos) << word;
    const std::string err = test_support::read_file(scratch / "stderr.txt");
    EXPECT_NE(err.find("holds samples that are not finite or beyond +-1000000, from about sample 2"), std::string::npos) << err;
    EXPECT_NE(err.find("12 IQ samples in all were not finite"), std::string::npos) << err;
}

TEST_F(Iq, BadInputIsOneSentenceAndKeepsWhatDecoded)
{
    ASSERT_EQ(synth("--iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.0125"), 0);
    {
        std::ofstream(scratch / "site.cu8", std::ios::app | std::ios::binary) << 'x';   // half a sample more
        ASSERT_EQ(follow("--iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.0125"), 2);
        EXPECT_NE(test_support::read_file(scratch / "stderr.txt").find("not a whole number of 2-byte cu8 samples"), std::string::npos);
        expect_decoded(5);
    }
    test_support::write_file(scratch / "x.sigmf-data", "");
    struct Case {
        std::string options, meta, says;
    };
    const Case cases[] = {
        {"--iq " + scratch / "x.sigmf-data", "", "Cannot read the SigMF metadata"},
        {"--iq " + scratch / "x.sigmf-data", R"({"global":{"core:sample_rate":240000},"captures":[{"core:frequency":851e6}]})",
         "has no core:datatype"},
        {"--iq " + scratch / "x.sigmf-data", R"({"global":{"core:datatype":"cu8","core:sample_rate":240000},"captures":[]})",
         "has no capture"},
        {"--iq " + scratch / "x.sigmf-data", R"({"global":{"core:datatype":"ri8","core:sample_rate":240000}})", "ri8"},
        // Every number is held to the options' ranges, however large.
        {"--iq " + scratch / "x.sigmf-data", R"({"global":{"core:datatype":"cu8","core:sample_rate":9.3e18},"captures":[{"core:frequency":851e6}]})",
         "gives core:sample_rate 9.3e+18, outside 48000 to 20000000 samples a second"},
        {"--iq " + scratch / "x.sigmf-data", R"({"global":{"core:datatype":"cu8","core:sample_rate":240000},"captures":[{"core:frequency":1e300}]})",
         "gives core:frequency 1e+300, outside 1000000 to 6000000000 Hz"},
        {"--iq " + scratch / "x.sigmf-data", R"({"global":{"core:datatype":"cu8","core:sample_rate":-1},"captures":[{"core:frequency":-851e6}]})",
         "gives core:sample_rate -1, outside"},
        {"--iq " + scratch / "site.cu8 --iq-rate 1000 --center 851", "", "--iq-rate"},
        {"--iq " + scratch / "site.cu8 --iq-rate 240000", "", "--center"},
        {"--iq " + scratch / "site.cu8 --iq-rate 240000 --center 852 --control 851.0125", "", "outside the band"},
        {"--iq " + scratch / "missing.cu8 --iq-rate 240000 --center 851", "", "Cannot read the IQ file"},
        {"--iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.0125 --control 85l", "", "--control takes"},
        // No sound server where PULSE_SERVER points: the sound card cannot be opened.
        {"--iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.0125 --voice-device default", "",
         "Cannot play the call on the sound card default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        std::filesystem::remove(scratch / "x.sigmf-meta");
        if (!c.meta.empty()) test_support::write_file(scratch / "x.sigmf-meta", c.meta);
        EXPECT_EQ(follow(c.options), 2);
        const auto err = test_support::lines_of(test_support::read_file(scratch / "stderr.txt"));
        ASSERT_FALSE(err.empty());
        EXPECT_NE(err[0].find(c.says), std::string::npos) << err[0];
    }
}

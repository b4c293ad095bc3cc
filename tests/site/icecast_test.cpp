// The live stream through the real binary on IQ into a real icecast2: a
// listener hears each followed call's tone in order and sees the title
// change with the talkgroup; a server that is away is one warning, the
// stream comes back with it, and what it missed is counted at the end.
#include "e2e/e2e_support.hpp"
#include "site/icecast_address.hpp"
#include "support/decoded_audio.hpp"
#include "support/icecast_server.hpp"
#include "support/tone.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// Three talkgroups one after another, each followed: two named, one not.
const char* site = R"(site 2B7
duration 10
call id=1A3 lcn=3 start=1.0 end=3.0
call id=2B4 lcn=5 start=3.6 end=5.6
call id=0C1 lcn=2 start=6.2 end=8.2
)";

struct Icecast : ::testing::Test {
    test_support::Scratch scratch;
    Icecast()
    {
        test_support::write_file(scratch / "tg.csv", "Decimal,Alpha Tag\n419,Fire Disp\n692,Police\n");
        test_support::write_file(scratch / "icecast.pw", std::string(test_support::IcecastServer::password) + "\n");
        make(site);
    }
    void make(const char* scenario) const
    {
        e2e::write_site(scratch, scenario, 10);
        const std::string cmd = std::string(EDACS_SYNTH_BIN) + " --scenario " + scratch / "site.scenario" + " --freqs " +
                                scratch / "Edacs.dat --calls " + scratch / "calls.jsonl --iq " + scratch / "site.cu8" +
                                " --iq-rate 240000 --center 851.1 --control 851.0125 --cnr 12";
        EXPECT_EQ(test_support::run_shell(cmd), 0) << cmd;
    }
    // The program at the file's own pace, as a live source streams.
    std::string command(const std::string& options) const
    {
        return std::string(EDACS_FOLLOW_BIN) + " --headless --speed 1 --freqs " + scratch / "Edacs.dat" + " --scanner none --log " +
               scratch / "Edacs.txt --talkgroups " + scratch / "tg.csv --iq " + scratch / "site.cu8" +
               " --iq-rate 240000 --center 851.1 --control 851.0125 --icecast-auth " + scratch / "icecast.pw " + options +
               " 2>" + scratch / "stderr.txt";
    }
    std::string err() const { return test_support::read_file(scratch / "stderr.txt"); }
    // The tones heard, in order, each once however long it lasts.
    std::vector<double> tones_heard(const std::vector<short>& pcm) const
    {
        std::vector<double> tones;
        for (const auto& l : test_support::lines_of(test_support::read_file(scratch / "calls.jsonl")))
            tones.push_back(nlohmann::json::parse(l)["tone"]);
        std::vector<double> heard;
        for (std::size_t at = 0; at + 1600 <= pcm.size(); at += 1600)
            for (const double t : tones)
                if (tone::share(pcm, at, 1600, t) > 0.6 && (heard.empty() || heard.back() != t)) heard.push_back(t);
        return heard;
    }
    std::vector<double> generated_tones() const
    {
        std::vector<double> tones;
        for (const auto& l : test_support::lines_of(test_support::read_file(scratch / "calls.jsonl")))
            tones.push_back(nlohmann::json::parse(l)["tone"]);
        return tones;
    }
};

bool have_icecast() { return std::filesystem::exists(test_support::icecast_program); }

} // namespace

// Opus by default (a mount without an ending), MP3 by the mount's ending;
// with a follow list, as a user streams a site.
TEST_F(Icecast, AListenerHearsEachFollowedCallInOrderUnderItsTalkgroupsName)
{
    if (!have_icecast()) GTEST_SKIP() << "icecast2 is not installed (scripts/install-deps.sh installs it).";
    const std::vector<std::string> names = {"Fire Disp", "Police", "193 (0C1)"};
    for (const std::string mount : {"/scanner", "/feed.mp3"}) {
        SCOPED_TRACE(mount);
        test_support::IcecastServer server(scratch);
        ASSERT_TRUE(server.answering()) << server.log();
        test_support::StreamListener listener(server.port, mount);
        const std::string url = "icecast://127.0.0.1:" + std::to_string(server.port) + mount;
        const pid_t run = test_support::spawn_shell(command("--follow any --icecast " + url));
        // The server's own page names each call of an MP3 stream as it plays (it reads no Ogg tags).
        std::vector<std::string> shown;
        test_support::wait_until([&] {
            const std::string t = server.title(mount);
            if (!t.empty() && (shown.empty() || shown.back() != t)) shown.push_back(t);
            return ::waitpid(run, nullptr, WNOHANG) == run;
        }, std::chrono::seconds(60), std::chrono::milliseconds(50));
        const bool mp3 = mount.ends_with(".mp3");
        if (mp3) {
            EXPECT_EQ(shown, names);
        }
        EXPECT_EQ(err().find("Icecast"), std::string::npos) << err();
        listener.stop();
        ASSERT_TRUE(listener.heard()) << server.log();
        const std::string got = scratch / (mp3 ? "heard.mp3" : "heard.opus");
        test_support::write_file(got, listener.audio());
        const auto pcm = test_support::decoded_pcm(got);
        ASSERT_GT(pcm.size(), 16000u * 6) << "the calls and the silence between them; heard " << listener.audio().size() << " bytes: " << listener.audio().substr(0, 200);
        EXPECT_EQ(tones_heard(pcm), generated_tones());
        if (mp3) continue;
        // Ogg carries each title in its chained stream's tags, for the players too.
        ASSERT_EQ(test_support::run_shell("opusinfo " + got + " > " + scratch / "info.txt"), 0);
        std::vector<std::string> titles;
        for (const auto& line : test_support::lines_of(test_support::read_file(scratch / "info.txt")))
            if (const auto at = line.find("TITLE="); at != std::string::npos) titles.push_back(line.substr(at + 6));
        EXPECT_EQ(titles, names);
    }
}

// Nobody listens where the stream should go: one warning however often it is
// tried, the stream goes on air once the server is there, and the end counts
// the call it missed, with status 3.
TEST_F(Icecast, AServerThatIsAwayIsOneWarningAndTheStreamComesBackWithIt)
{
    if (!have_icecast()) GTEST_SKIP() << "icecast2 is not installed (scripts/install-deps.sh installs it).";
    // The first call while the server is away; the others once it is back, however slow it is to start.
    make(R"(site 2B7
duration 15
call id=1A3 lcn=3 start=1.0 end=3.0
call id=2B4 lcn=5 start=10.0 end=12.0
call id=0C1 lcn=2 start=12.6 end=14.6
)");
    const int port = test_support::free_port();
    const pid_t run = test_support::spawn_shell(command("--follow any --icecast icecast://127.0.0.1:" + std::to_string(port) + "/scanner.ogg"));
    ASSERT_TRUE(test_support::wait_until([&] { return err().find("cannot be reached") != std::string::npos; },
                                         std::chrono::seconds(30), std::chrono::milliseconds(20)))
        << err();
    ASSERT_TRUE(test_support::wait_until([&] { return test_support::read_file(scratch / "Edacs.txt").find("1A3") != std::string::npos; },
                                         std::chrono::seconds(30), std::chrono::milliseconds(20)));
    test_support::IcecastServer server(scratch, port);
    ASSERT_TRUE(server.answering()) << server.log();
    test_support::StreamListener listener(server.port, "/scanner.ogg");
    EXPECT_EQ(test_support::wait_exit(run, std::chrono::seconds(60), "edacs-follow"), 3) << err();
    listener.stop();
    const std::string said = err();
    std::size_t warnings = 0;
    for (std::size_t at = said.find("cannot be reached"); at != std::string::npos; at = said.find("cannot be reached", at + 1)) ++warnings;
    EXPECT_EQ(warnings, 1u) << said;
    EXPECT_NE(said.find("is on the air again after"), std::string::npos) << said;
    EXPECT_NE(said.find("--icecast icecast://127.0.0.1:" + std::to_string(port) + "/scanner.ogg lost "), std::string::npos) << said;
    EXPECT_NE(said.find("s of call audio in 1 call ("), std::string::npos) << said;
    EXPECT_EQ(said.find(test_support::IcecastServer::password), std::string::npos) << "the password is never said";
    test_support::write_file(scratch / "heard.opus", listener.audio());
    const auto tones = generated_tones();
    const auto heard = tones_heard(test_support::decoded_pcm(scratch / "heard.opus"));
    // The server may come back during the first call, whose end is streamed then.
    ASSERT_GE(heard.size(), 2u);
    EXPECT_LE(heard.size(), 3u);
    EXPECT_EQ(std::vector<double>(heard.end() - 2, heard.end()), (std::vector<double>{tones[1], tones[2]}));
}

// What cannot work stops the start with one sentence (status 2).
TEST_F(Icecast, AStreamThatCannotWorkIsRefusedAtTheStartWithASentence)
{
    struct Case {
        std::string options, says;
    };
    const std::string iq = " --iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.1 --control 851.0125";
    const Case cases[] = {
        {iq + " --icecast http://127.0.0.1:8000/a", "does not begin with icecast://"},
        {iq + " --icecast icecast://127.0.0.1:8000", "names no mount point"},
        {iq + " --icecast icecast://source:pw@127.0.0.1:8000/a", "the password goes in the --icecast-auth file"},
        {iq + " --icecast icecast://127.0.0.1:99999/a", "is not a number from 1 to 65535"},
        {iq + " --icecast icecast://127.0.0.1:8000/a --icecast-auth " + scratch / "missing.pw", "Cannot read --icecast-auth"},
        {" --audio - --icecast icecast://127.0.0.1:8000/a", "give --iq FILE or --sdr ARGS"},
        {iq + " --icecast-format mp3", "belong to a stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string run = std::string(EDACS_FOLLOW_BIN) + " --headless --id 1A3 --freqs " + scratch / "Edacs.dat" +
                                " --scanner none --log " + scratch / "Edacs.txt" + c.options + " 2>" + scratch / "stderr.txt";
        EXPECT_EQ(test_support::run_shell(run + " </dev/null"), 2);
        EXPECT_NE(err().find(c.says), std::string::npos) << err();
    }
    const std::string run = std::string(EDACS_FOLLOW_BIN) + " --headless --id 1A3 --freqs " + scratch / "Edacs.dat" +
                            " --scanner none --log " + scratch / "Edacs.txt" + iq + " --icecast icecast://127.0.0.1:8000/a 2>" +
                            scratch / "stderr.txt";
    EXPECT_EQ(test_support::run_shell(run), 2);
    EXPECT_NE(err().find("--icecast-auth FILE"), std::string::npos) << err();
}

// The format: asked for, else the mount's ending, else MP3 for Broadcastify's servers and Opus for any other.
TEST(IcecastAddress, TheFormatFollowsTheOptionTheMountOrTheServer)
{
    using encode::AudioFormat;
    struct Case {
        const char* url;
        const char* format;
        AudioFormat expect;
    };
    for (const Case& c : {Case{"icecast://radio.lan:8000/scanner", "", AudioFormat::opus},
                          Case{"icecast://radio.lan:8000/scanner.mp3", "", AudioFormat::mp3},
                          Case{"icecast://radio.lan:8000/scanner.ogg", "", AudioFormat::opus},
                          Case{"icecast://audio9.broadcastify.com:80/abc123", "", AudioFormat::mp3},
                          Case{"icecast://radio.lan:8000/scanner.mp3", "opus", AudioFormat::opus}}) {
        SCOPED_TRACE(c.url);
        std::string error;
        const auto a = site::parse_icecast_address(c.url, c.format, error);
        ASSERT_TRUE(a) << error;
        EXPECT_EQ(a->format, c.expect);
        EXPECT_EQ(a->user, "source");
    }
    std::string error;
    const auto a = site::parse_icecast_address("icecast://feeder@[::1]:8001/x.mp3", "", error);
    ASSERT_TRUE(a) << error;
    EXPECT_EQ(a->host, "::1");
    EXPECT_EQ(a->port, 8001);
    EXPECT_EQ(a->user, "feeder");
    EXPECT_EQ(a->mount, "/x.mp3");
}

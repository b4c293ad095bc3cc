// The followed call on the page: the audio route carries the call's own
// tone from the band, a slow listener loses audio without holding anything
// up, and without IQ input there is no route.
#include "support/tone.hpp"
#include "web/voice_feed.hpp"
#include "web_fixture.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace {

using webtest::Json;
using webtest::LivePage;

// 1A3 is followed; 2C1 talks at the same time on another channel of the band.
const char* band_site = R"(site 2B7
duration 7
call id=1A3 lcn=3 start=1.5 end=5.0
call id=2C1 lcn=5 start=1.0 end=6.0
)";

const std::string band = "--iq-rate 240000 --center 851.1 --control 851.0125";

// The site as IQ samples, with its calls' tones in calls.jsonl.
void synth_band(const LivePage& page, const std::string& site)
{
    e2e::write_site(page.scratch, site);
    ASSERT_EQ(test_support::run_shell(std::string(EDACS_SYNTH_BIN) + " --scenario " + page.scratch / "site.scenario" + " --freqs " +
                       page.scratch / "Edacs.dat" + " --calls " + page.scratch / "calls.jsonl --iq " +
                       page.scratch / "site.cu8 " + band + " --cnr 14 --freq-ppm 30"),
              0);
}

} // namespace

TEST_F(LivePage, TheVoiceRouteCarriesTheFollowedCallsOwnToneAndThePpm)
{
    ASSERT_NO_FATAL_FAILURE(synth_band(*this, band_site));
    const auto tone_of = tone::of_calls(scratch / "calls.jsonl");
    program = std::make_unique<test_support::BackgroundProgram>(follow_command("--iq " + scratch / "site.cu8 " + band + " --speed 1"));
    wait_for_page();

    // Listening from before the call: the route answers once the band is open.
    std::string type, body;
    constexpr std::size_t wanted = 44 + 2 * 16000 * 2;   // the header and 2 s of the call
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (status != 200 && std::chrono::steady_clock::now() < deadline) {
        body.clear();
        auto c = client();
        c.Get(
            "/api/voice",
            [&](const httplib::Response& r) {
                status = r.status;
                type = r.get_header_value("Content-Type");
                return r.status == 200;
            },
            [&](const char* data, std::size_t n) {
                body.append(data, n);
                return body.size() < wanted;
            });
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(status, 200) << test_support::read_file(scratch / "stderr.txt");
    EXPECT_EQ(type, "audio/wav");
    ASSERT_GE(body.size(), wanted);
    EXPECT_EQ(body.substr(0, 4), "RIFF");
    EXPECT_EQ(body.substr(8, 8), "WAVEfmt ");
    std::vector<short> pcm((body.size() - 44) / 2);
    std::memcpy(pcm.data(), body.data() + 44, pcm.size() * 2);
    // Whatever silence came before, the call fills the last second, and it is 1A3's.
    const std::size_t from = pcm.size() - 16000;
    EXPECT_GT(tone::share(pcm, from, 8000, tone_of.at("1A3")), 0.5);
    EXPECT_LT(tone::share(pcm, from, 8000, tone_of.at("2C1")), 0.02);
    // At the generator's full deviation the call is loud and never clipped.
    EXPECT_EQ(std::count_if(pcm.begin() + static_cast<std::ptrdiff_t>(from), pcm.end(), [](short v) { return v >= 32767 || v <= -32767; }), 0);
    EXPECT_GT(*std::max_element(pcm.begin() + static_cast<std::ptrdiff_t>(from), pcm.end()), 32767 / 3);

    // The figures carry the measured frequency error and the listeners.
    ASSERT_TRUE(wait_until(
        [&] {
            const Json f = get("/api/state")["sites"]["local"]["figures"];
            return f["ppm"].is_number() && f.contains("voice_listeners");
        },
        std::chrono::seconds(5)));
    const Json f = get("/api/state")["sites"]["local"]["figures"];
    EXPECT_NEAR(f["ppm"].get<double>(), 30.0, 1.0);
    EXPECT_EQ(f["voice_dropped_s"], 0.0);
}

TEST_F(LivePage, AListenerThatNeverReadsLosesAudioAndHoldsNothingUp)
{
    ASSERT_NO_FATAL_FAILURE(synth_band(*this, "site 2B7\nduration 32\ncall id=1A3 lcn=3 start=1 end=31\n"));
    // The band comes as fast as it can be read once the listener is in, and the input stays open after it.
    const std::string go = scratch / "go";
    program = std::make_unique<test_support::BackgroundProgram>("(while [ ! -e " + go + " ]; do sleep 0.02; done; cat " +
                                                 scratch / "site.cu8; sleep 120) | " + follow_command("--iq - " + band + " --speed 0"));
    wait_for_page();
    // A small window from the start, so the sockets cannot hold the call for it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string req = "GET /api/voice HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    // The WAV header says the listener has joined the feed; only then does the band come.
    std::string head;
    char buf[256];
    const timeval patience{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    while (head.find("RIFF") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(n, 0) << head << test_support::read_file(scratch / "stderr.txt");
        head.append(buf, static_cast<std::size_t>(n));
    }
    test_support::write_file(go, "");
    // Decoding reaches the call's end all the same, and the audio the listener could not take is counted.
    EXPECT_TRUE(wait_until([&] { return lines_with("\"ev\":\"inactive\"") == 1; }, std::chrono::seconds(20)))
        << test_support::read_file(scratch / "stderr.txt");
    EXPECT_TRUE(wait_until(
        [&] { return get("/api/state")["sites"]["local"]["figures"].value("voice_dropped_s", 0.0) > 10.0; },
        std::chrono::seconds(5)))
        << get("/api/state")["sites"]["local"]["figures"].dump();
    ::close(fd);
}

TEST_F(LivePage, WithoutIqInputThereIsNoVoiceRoute)
{
    generate(e2e::small_site);
    run_held();
    auto r = client().Get("/api/voice");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_NE(Json::parse(r->body)["error"].get<std::string>().find("IQ input"), std::string::npos) << r->body;
    const Json f = get("/api/state")["sites"]["local"]["figures"];
    EXPECT_TRUE(f["ppm"].is_null());
    EXPECT_FALSE(f.contains("voice_listeners"));
}

TEST(VoiceFeed, ASlowListenerLosesTheNewestAudioCountedAndOthersKeepTheirs)
{
    web::VoiceFeed feed;
    auto slow = feed.join();
    std::vector<std::int16_t> block(web::VoiceFeed::backlog_samples);
    for (std::size_t k = 0; k < block.size(); ++k) block[k] = static_cast<std::int16_t>(k);
    feed.push(block.data(), block.size());   // fills the slow one's backlog
    auto fresh = feed.join();
    feed.push(block.data(), 100);
    EXPECT_EQ(feed.dropped_samples(), 100u);
    const auto kept = feed.take(*slow, std::chrono::milliseconds(0));
    ASSERT_EQ(kept.size(), block.size());
    EXPECT_EQ(kept.back(), block.back());   // the oldest is what it hears
    EXPECT_EQ(feed.take(*fresh, std::chrono::milliseconds(0)).size(), 100u);
    EXPECT_TRUE(feed.take(*fresh, std::chrono::milliseconds(1)).empty());

    // Listeners are bounded; one that leaves makes room.
    std::vector<std::shared_ptr<web::VoiceFeed::Listener>> more;
    while (auto l = feed.join()) more.push_back(l);
    EXPECT_EQ(feed.listeners(), web::VoiceFeed::max_listeners);
    feed.leave(slow);
    EXPECT_NE(feed.join(), nullptr);
}

// --voice-device on a real sound server: a PulseAudio daemon of the test's
// own plays into a null sink, and what reaches the sink is recorded.
#include "e2e_support.hpp"
#include "support/pulse_daemon.hpp"
#include "support/tone.hpp"

#include <gtest/gtest.h>

#include <cstring>

TEST(SoundCard, TheFollowedCallReachesTheSinkWithItsOwnTone)
{
    test_support::Scratch scratch;
    // 1A3 is followed; 2C1 talks meanwhile on another channel of the band.
    test_support::write_file(scratch / "site.scenario", "site 2B7\nduration 5\ncall id=1A3 lcn=3 start=1.0 end=3.5\n"
                                               "call id=2C1 lcn=5 start=0.5 end=4.5\n");
    test_support::write_file(scratch / "Edacs.dat", e2e::frequency_table(10));
    const std::string band = " --iq-rate 240000 --center 851.1 --control 851.0125 ";
    ASSERT_EQ(test_support::run_shell(std::string(EDACS_SYNTH_BIN) + " --scenario " + scratch / "site.scenario" + " --freqs " +
                       scratch / "Edacs.dat" + " --calls " + scratch / "calls.jsonl --iq " + scratch / "site.cu8" + band +
                       "--cnr 14"),
              0);
    const auto tone_of = tone::of_calls(scratch / "calls.jsonl");

    pulse::Daemon daemon(scratch / "pulse");
    ASSERT_TRUE(daemon.ready()) << test_support::read_file(scratch / "pulse/daemon.log");
    test_support::BackgroundProgram recorder("exec env " + daemon.env() + "parec -d " + daemon.sink +
                              ".monitor --format=s16le --rate=16000 --channels=1 --raw >" + scratch / "heard.raw");
    ASSERT_TRUE(test_support::wait_until([&] { return daemon.recorders() == 1; }, std::chrono::seconds(10)));

    ASSERT_EQ(test_support::run_shell(daemon.env() + EDACS_FOLLOW_BIN + " --headless --id 1A3 --freqs " + scratch / "Edacs.dat" +
                       " --scanner none --log " + scratch / "Edacs.txt --iq " + scratch / "site.cu8" + band +
                       "--speed 1 --voice-device " + daemon.sink + " 2>" + scratch / "stderr.txt"),
              0)
        << test_support::read_file(scratch / "stderr.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));   // the sink's last fragment
    recorder.stop();

    const std::string raw = test_support::read_file(scratch / "heard.raw");
    std::vector<short> pcm(raw.size() / 2);
    std::memcpy(pcm.data(), raw.data(), pcm.size() * 2);
    // In tenths of a second: the call's tone fills about its 2.5 s, and the other call is never heard.
    int own = 0;
    for (std::size_t from = 0; from + 1600 <= pcm.size(); from += 1600) {
        if (tone::share(pcm, from, 1600, tone_of.at("1A3")) > 0.5) ++own;
        EXPECT_LT(tone::share(pcm, from, 1600, tone_of.at("2C1")), 0.05) << "at " << from / 16000.0 << " s";
    }
    EXPECT_GE(own, 21) << raw.size() / 32000.0 << " s recorded";
    EXPECT_LE(own, 26);
}

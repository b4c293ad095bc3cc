// A live SDR through the real SoapySDR loader, played by the tests' own
// module from a generated IQ file; the device is pulled and comes back.
#include "e2e_support.hpp"
#include "support/tmux_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The same ID calls twice, on two different channels, which is why the tests expect exactly two
// tune events.
const char* site = R"(site 2B7
duration 8
call id=1A3 lcn=3 start=1.0 end=3.0
call id=1A3 lcn=5 start=5.0 end=7.0
)";

struct Sdr : ::testing::Test {
    test_support::Scratch scratch;
    Sdr()
    {
        // Ten is the number of channels in the frequency table. The scenario and the table have to
        // be there before the synthesizer or follow() runs, as both read them from the scratch
        // folder.
        e2e::write_site(scratch, site, 10);
    }
    // A live source never ends: the run is ended as a user would, by SIGTERM.
    int follow(const std::string& device, const std::string& options, int seconds = 6) const
    {
        // timeout gives 124 when it had to end the program, and otherwise the program's own
        // status, so 124 means the run was still going after `seconds`. `device` is glued to the
        // file name: ",speed=4" adds a device argument, while "-missing" turns the name into
        // site.cu8-missing.
        return test_support::run_shell("SOAPY_SDR_PLUGIN_PATH=" EDACS_SOAPY_MODULES " timeout -s TERM " + std::to_string(seconds) + " " +
                        EDACS_FOLLOW_BIN + " --sdr driver=edacsfile,file=" + scratch / "site.cu8" + device +
                        " --headless --id 1A3 --freqs " + scratch / "Edacs.dat" + " --scanner none --log " +
                        scratch / "Edacs.txt --events " + scratch / "events.jsonl " + options + " 2>" + scratch / "stderr.txt");
    }
    int count(const std::string& text) const
    {
        // Counts matching lines, not matches. The text is compared with the raw JSON, so quotes
        // and field order are part of what a caller asks for.
        const auto lines = test_support::lines_of(test_support::read_file(scratch / "events.jsonl"));
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
};

} // namespace

TEST_F(Sdr, PulledDeviceIsOneWarningAndIsOpenedAgainWhenBack)
{
    ASSERT_EQ(test_support::run_shell(std::string(EDACS_SYNTH_BIN) + " --scenario " + scratch / "site.scenario" + " --freqs " +
                       scratch / "Edacs.dat --iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.1 --control 851.0125" +
                       " --cnr 12 --freq-ppm 20"), 0);
    // timeout's 124: the run lasted until it was ended.
    EXPECT_EQ(follow(",speed=4,drop=3:1", "--iq-rate 240000 --center 851.1 --control 851.0125"), 124)
        << test_support::read_file(scratch / "stderr.txt");
    // Said when locked, with its neighbour still a fit, and once the voice
    // channels settle it; not again when the device is back.
    EXPECT_EQ(count("\"ev\":\"control\",\"freq\":\"851.0125\",\"found\":true"), 2);
    EXPECT_EQ(count("\"ev\":\"tune\""), 2);
    EXPECT_EQ(count("stopped (STREAM_ERROR); it is opened again as soon as it is back."), 1);
    EXPECT_EQ(count("drop=3:1 is back."), 1);
    EXPECT_EQ(count("\"ev\":\"end\""), 1);
}

// Overflows close together are one episode: one warning, and every sample lost counted at the end.
TEST_F(Sdr, OverflowsAreCountedAndWarnedOncePerEpisode)
{
    ASSERT_EQ(test_support::run_shell(std::string(EDACS_SYNTH_BIN) + " --scenario " + scratch / "site.scenario" + " --freqs " +
                       scratch / "Edacs.dat --iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.1 --control 851.0125" +
                       " --cnr 12"), 0);
    EXPECT_EQ(follow(",speed=4,overflow=2:2400:3", "--iq-rate 240000 --center 851.1 --control 851.0125"), 124)
        << test_support::read_file(scratch / "stderr.txt");
    EXPECT_EQ(count("overflowed: this machine did not take its samples in time"), 1);
    EXPECT_EQ(count("\"sdr_overflows\":3,\"sdr_dropped\":7200"), 1) << test_support::read_file(scratch / "events.jsonl");
}

TEST_F(Sdr, RateAndCentreComeFromTheTable)
{
    // Ten channels from 851.0125 to 851.2375 MHz and the pull-in: 1.024 MHz around 851.125.
    ASSERT_EQ(test_support::run_shell(std::string(EDACS_SYNTH_BIN) + " --scenario " + scratch / "site.scenario" + " --freqs " +
                       scratch / "Edacs.dat --iq " + scratch / "site.cu8 --iq-rate 1024000 --center 851.125 --control 851.0125" +
                       " --cnr 12"), 0);
    // Neither --iq-rate nor --center is given here, so the program has to work them out from
    // Edacs.dat. The centre is the middle of the table: (851.0125 + 851.2375) / 2 = 851.125.
    EXPECT_EQ(follow(",speed=4", "--control 851.0125"), 124) << test_support::read_file(scratch / "stderr.txt");
    EXPECT_EQ(count("\"ev\":\"tune\""), 2);
}

TEST_F(Sdr, DeviceThatCannotBeOpenedIsOneSentence)
{
    // No IQ file is made in this test. Status 2 rather than 124 shows that the program gave up by
    // itself instead of retrying until the timeout.
    EXPECT_EQ(follow("-missing", "--iq-rate 240000 --center 851.1"), 2);
    const auto err = test_support::lines_of(test_support::read_file(scratch / "stderr.txt"));
    ASSERT_EQ(err.size(), 1u);
    EXPECT_NE(err[0].find("Cannot open the SDR driver=edacsfile"), std::string::npos) << err[0];
    EXPECT_NE(err[0].find("SoapySDRUtil --find"), std::string::npos);
}

TEST_F(Sdr, StatusLineShowsTheControlChannelAndTheMeasuredError)
{
    // 50 ppm at 851 MHz is about 42.6 kHz, more than the 25 kHz between neighbouring channels, so
    // the control channel has to be found well away from its nominal place.
    ASSERT_EQ(test_support::run_shell(std::string(EDACS_SYNTH_BIN) + " --scenario " + scratch / "site.scenario" + " --freqs " +
                       scratch / "Edacs.dat --iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.05 --control 851.0125" +
                       " --cnr 15 --freq-ppm -50"), 0);
    test_support::TmuxSession tmux(std::string(EDACS_FOLLOW_BIN) + " --iq " + scratch / "site.cu8" +
                                     " --iq-rate 240000 --center 851.05 --control 851.0125 --id 1A3 --scanner none --freqs " +
                                     scratch / "Edacs.dat --log " + scratch / "Edacs.txt",
                                 80, 25);
    ASSERT_TRUE(tmux.started());
    // Rounded to a tenth: the loop settles within half a ppm of the dongle's -50.
    EXPECT_TRUE(tmux.wait_until([&] {
        // Row 25 is the bottom line of the 80 by 25 terminal. The two prefixes accept readings
        // from -50.9 to -49.0, so a value just on either side of -50 passes.
        const std::string r = tmux.row(25);
        return r.find("IQ 851.0125 MHz -50.") != std::string::npos || r.find("IQ 851.0125 MHz -49.") != std::string::npos;
    })) << tmux.screen();
    EXPECT_TRUE(tmux.wait_for("Radio Tuned")) << tmux.screen();
    // Ctrl-X is the user's way out, and it has to give status 0.
    tmux.key("C-x");
    EXPECT_EQ(tmux.wait_exit(), 0);
}

// --sdr list shows each device SoapySDR's modules find, with the serial
// that picks it, and says so when there is none.
TEST_F(Sdr, ListShowsTheDevicesWithTheirSerialsOrSaysThereAreNone)
{
    test_support::write_file(scratch / "site.cu8", "");
    const std::string env = "SOAPY_SDR_PLUGIN_PATH=" EDACS_SOAPY_MODULES " SOAPY_SDR_ROOT=/nonexistent ";
    const std::string list = std::string(EDACS_FOLLOW_BIN) + " --sdr list >" + scratch / "out.txt" + " 2>" +
                             scratch / "err.txt";
    struct Case { std::string env; int status; std::string out, err; };
    const Case cases[] = {
        {env + "EDACS_SOAPY_FILE=" + scratch / "site.cu8 ", 0,
         "DRIVER  SERIAL    LABEL\nrtlsdr  00000001  Generic RTL2832U OEM :: 00000001\n",
         "Give one to --sdr by its driver and serial, such as --sdr driver=rtlsdr,serial=00000001.\n"},
        {env, 1, "",
         "edacs-follow: No SoapySDR device found: check that the SDR is plugged in and that its SoapySDR module is "
         "installed (soapysdr-module-rtlsdr for an RTL-SDR).\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test_support::run_shell(c.env + list), c.status) << c.env;
        EXPECT_EQ(test_support::read_file(scratch / "out.txt"), c.out) << c.env;
        EXPECT_EQ(test_support::read_file(scratch / "err.txt"), c.err) << c.env;
    }
}

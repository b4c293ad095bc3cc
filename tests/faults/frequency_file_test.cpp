// The frequency file changing, and then vanishing, between two set-ups.
#include "fault_run.hpp"

using namespace faults;

TEST_F(FaultRun, FrequencyFileIsReadAgainAtEachSetupAndItsLossEndsTheRunWithStatus1)
{
    Site site;
    site.call(3, 0x1A3).quiet(8).cut().call(7, 0x1A3).quiet(8).call(5, 0x1A3).quiet(8);
    const auto parts = site.parts();

    // LCN 5 moves, LCN 7's line goes bad.
    std::string changed = e2e::frequency_table(25);
    changed.replace(4 * 9, 9, "852.5000\n");
    changed.replace(6 * 9, 9, "85x.1625\n");

    keys.then("start", [] { return true; }, [&] { feed(parts[0]); });
    keys.then("LCN 3 followed", [&] { return all_taken(); },
              [&] {
                  test_support::write_file(options.freqs, changed);
                  keys.type("M1A3\r");
              });
    keys.then("the second set-up", [&] { return keys.keys_taken(); }, [&] { feed(parts[1]); });
    keys.then("LCN 7 and LCN 5 tracked", [&] { return all_taken(); },
              [&] {
                  EXPECT_TRUE(status_warns(2, "No frequency for LCN 7")) << status_line();
                  std::filesystem::remove(options.freqs);
                  keys.type("M1A3\r");
              });
    EXPECT_EQ(run(), 1);

    EXPECT_EQ(screen.text(1, 1, 41), "Cannot open Edacs.dat file. Please check.");
    const std::string why = "Cannot open the frequency table " + options.freqs + " (No such file or directory)";
    EXPECT_TRUE(has(fatal, why)) << fatal;

    const auto warnings = events("warning");
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_TRUE(has(warnings[0], "Line 7 of " + options.freqs + " is not a frequency like 851.0125, so LCN 7"))
        << warnings[0];
    EXPECT_TRUE(has(warnings[1], "No frequency for LCN 7")) << warnings[1];
    EXPECT_TRUE(has(warnings[2], why)) << warnings[2];

    const auto tunes = events("tune");
    ASSERT_EQ(tunes.size(), 2u);
    EXPECT_TRUE(has(tunes[0], "\"lcn\":3,\"freq\":\"851.0625\"")) << tunes[0];
    EXPECT_TRUE(has(tunes[1], "\"lcn\":5,\"freq\":\"852.5000\"")) << tunes[1];
    // Each M sends local and remote before its set-up; the failed one ends
    // the run there, without the Ctrl-X steps, but the scanner is not left
    // in remote mode.
    EXPECT_EQ(scanner_bytes(),
              cat({remote_frame, tune_frame("851.0625"), park_frame, local_frame, remote_frame, remote_frame,
                   tune_frame("852.5000"), park_frame, local_frame, remote_frame, local_frame}));
    EXPECT_EQ(test_support::read_file(options.log), "1A3\n") << "the log keeps the run's IDs across set-ups";
}

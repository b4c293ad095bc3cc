// The ID log on a full disk and in a place that cannot be written.
#include "fault_run.hpp"

#include <fstream>

using namespace faults;

TEST_F(FaultRun, IdLogOnAFullDiskIsWarnedOnceAndTrackingAndScannerGoOn)
{
    options.log = "/dev/full";
    Site site;
    site.call(3, 0x1A3).quiet(8).call(4, 0x0F0).quiet(8).call(5, 0x2C1).quiet(8);
    keys.then("start", [] { return true; }, [&] { feed(site.parts()[0]); });
    keys.then("every call tracked", [&] { return all_taken(); }, [&] { keys.type("\x18"); });
    ASSERT_EQ(run(), 3);   // the IDs the log never got are data lost

    const auto warnings = events("warning");
    ASSERT_EQ(warnings.size(), 1u) << "three IDs failed to be written, one warning";
    EXPECT_TRUE(has(warnings[0], "Cannot write the ID log /dev/full (No space left on device)")) << warnings[0];
    EXPECT_TRUE(status_warns(1, "Cannot write the ID log /dev/full")) << status_line();
    EXPECT_TRUE(events("logged").empty());

    EXPECT_EQ(events("active").size(), 3u);
    EXPECT_EQ(scanner_bytes(), cat({remote_frame, tune_frame(table_freq(3)), park_frame, local_frame}));
}

// A path under a regular file cannot be created even by root.
TEST_F(FaultRun, IdLogThatCannotBeOpenedIsShownOnRow25AndMTriesItAgain)
{
    test_support::write_file(scratch / "logs", "a plain file\n");
    options.log = scratch / "logs/Edacs.txt";
    Site site;
    site.call(4, 0x0F0).quiet(8).cut().call(3, 0x1A3).quiet(8);
    const auto parts = site.parts();

    keys.then("start", [] { return true; }, [&] { feed(parts[0]); });
    keys.then("the call on LCN 4 tracked", [&] { return all_taken(); },
              [&] {
                  EXPECT_TRUE(status_warns(1, "File couldn't be opened: the ID log")) << status_line();
                  EXPECT_EQ(screen.text(1, 1, 24), "LCN  ID  ST    COMMAND  ");
                  // The user mends the path and asks for a new set-up.
                  std::filesystem::remove(scratch / "logs");
                  std::filesystem::create_directory(scratch / "logs");
                  keys.type("M1A3\r");
              });
    keys.then("the new set-up", [&] { return keys.keys_taken(); }, [&] { feed(parts[1]); });
    keys.then("LCN 3 followed", [&] { return all_taken(); }, [&] { keys.type("\x18"); });
    ASSERT_EQ(run(), 0);

    ASSERT_EQ(events("warning").size(), 1u);
    EXPECT_TRUE(has(events("warning")[0], "check the path and press M to try again"));
    EXPECT_EQ(events("active").size(), 2u) << "tracking went on without the log";
    // Without the log the first set-up neither loads the table nor sends
    // remote mode; the set-up of the M key does both.
    EXPECT_EQ(scanner_bytes(), cat({local_frame, remote_frame, remote_frame, tune_frame(table_freq(3)), park_frame,
                                    local_frame}));
    EXPECT_EQ(test_support::read_file(options.log), "1A3\n") << "0F0 was drawn while there was no log";
}

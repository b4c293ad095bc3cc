// The scanner's byte channel going away under a running program and coming back.
#include "fault_run.hpp"

using namespace faults;

TEST_F(FaultRun, ScannerFifoReaderLeavingAndReturningIsOneWarningEachAndTrackingGoesOn)
{
    options.scanner = scratch / "sc";
    ASSERT_EQ(::mkfifo(options.scanner.c_str(), 0600), 0);
    int reader = ::open(options.scanner.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    Site site;
    site.call(3, 0x1A3).quiet(8).cut().call(5, 0x1A3).quiet(8).cut().call(7, 0x1A3).quiet(8);
    const auto parts = site.parts();
    ASSERT_EQ(parts.size(), 3u);

    Bytes before, after;
    const Bytes first_call = cat({remote_frame, tune_frame(table_freq(3)), park_frame});
    keys.then("start", [] { return true; }, [&] { feed(parts[0]); });
    keys.then("LCN 3 tuned and parked", [&] { drain(reader, before); return before.size() >= first_call.size(); },
              [&] {
                  ::close(reader);   // the scanner goes away
                  reader = -1;
                  feed(parts[1]);
              });
    keys.then("the call on LCN 5 tracked", [&] { return all_taken() && status_says("1 warnings"); },
              [&] {
                  EXPECT_TRUE(status_warns(1, "Scanner port " + options.scanner + " stopped taking frames")) << status_line();
                  reader = ::open(options.scanner.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                  ASSERT_GE(reader, 0);
                  feed(parts[2]);
              });
    // Until the writer's next try it does not know the scanner is back, so
    // the tune to LCN 7 may still be waiting then and give way to the park.
    keys.then("parked after the return",
              [&] { drain(reader, after); return all_taken() && ends_with(after, park_frame); },
              [&] { keys.type("\x18"); });

    ASSERT_EQ(run(), 0);
    drain(reader, after);
    ::close(reader);

    EXPECT_EQ(before, first_call);
    // A returning scanner is put back in remote mode and gets the newest
    // frequency; tunes that were waiting may give way to it, the local
    // frame at the end never does.
    ASSERT_TRUE(starts_with(after, remote_frame)) << "a returning scanner is put back in remote mode first";
    ASSERT_TRUE(ends_with(after, cat({park_frame, local_frame}))) << "the newest frequency, then local mode";
    const Bytes tunes_between(after.begin() + static_cast<long>(remote_frame.size()),
                              after.end() - static_cast<long>(local_frame.size()));
    ASSERT_EQ(tunes_between.size() % park_frame.size(), 0u);
    const Bytes lcn7 = tune_frame(table_freq(7));
    for (std::size_t at = 0; at < tunes_between.size(); at += park_frame.size()) {
        const Bytes f(tunes_between.begin() + static_cast<long>(at),
                      tunes_between.begin() + static_cast<long>(at + park_frame.size()));
        EXPECT_TRUE(f == park_frame || f == lcn7) << "only the park and the tune to LCN 7, whole, at " << at;
    }
    const auto warnings = events("warning");
    ASSERT_EQ(warnings.size(), 2u) << "one for the outage, one for the return";
    EXPECT_TRUE(has(warnings[0], "stopped taking frames")) << warnings[0];
    EXPECT_TRUE(has(warnings[1], "is back")) << warnings[1];
    EXPECT_TRUE(status_warns(2, "Scanner port " + options.scanner + " is back")) << status_line();

    // Tracking never noticed: every call followed, logged once, no record lost.
    const auto tunes = events("tune");
    ASSERT_EQ(tunes.size(), 3u);
    EXPECT_TRUE(has(tunes[1], "\"lcn\":5"));
    EXPECT_EQ(events("park").size(), 3u);
    EXPECT_EQ(test_support::read_file(options.log), "1A3\n");
    ASSERT_EQ(events("end").size(), 1u);
    EXPECT_TRUE(has(events("end")[0], "\"lost\":0"));
}

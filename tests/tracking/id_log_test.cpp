/*
 * Tests the ID log, which writes each ID once per run, as three hex digits and a newline. IdLog
 * keeps a table of the IDs already written; an ID enters it when its line has been written, so a
 * failed attempt can be repeated later. The table outlives a new set-up, and the file is emptied
 * at the first one.
 */
#include "tracking_fixture.hpp"

#include "tracking/id_log.hpp"

TEST_F(TrackingChain, LogIsEmptiedOnlyAtStartAndKeepsEveryIdOfTheRun)
{
    write_freqs();
    std::ofstream(settings_.log_path) << "OLD\n";
    chain().show_setup();
    EXPECT_EQ(test_support::read_file(settings_.log_path), "");

    voice(3, 0x1A3);
    voice(4, 0x000);
    voice(5, 0x1A3);  // drawn again elsewhere: not written again
    EXPECT_EQ(test_support::read_file(settings_.log_path), "1A3\n000\n") << "each line is in the file as it is written";

    chain().show_setup();  // M key
    voice(3, 0x1A3);       // redrawn after the set-up, still logged already
    voice(6, 0x02B);
    EXPECT_EQ(test_support::read_file(settings_.log_path), "1A3\n000\n02B\n");

    // Only IDs drawn on channel lines are logged.
    msg(0xFD, 0, 0, 0x111);
    msg(0xFC, 7, 0, 0x222);
    msg(0x7F, 7, 0, 0x333);
    // The command is one that draws a voice line elsewhere, but LCN 0 has no line.
    msg(0xEE, 0, 0, 0x444);
    chain().close_log();
    EXPECT_EQ(test_support::read_file(settings_.log_path), "1A3\n000\n02B\n");
    EXPECT_EQ(events("logged").size(), 3u);
}

TEST_F(TrackingChain, IdWithoutAStreamOrAFailedWriteStaysUnlogged)
{
    tracking::IdLog log(events_);
    log.logging_step(0x1A3);
    EXPECT_FALSE(log.logged(0x1A3));

    // /dev/full opens normally and then fails each write with a full-disk error, which separates a
    // failed write from a failed open.
    ASSERT_TRUE(log.reopen("/dev/full"));
    log.logging_step(0x1A3);
    log.logging_step(0x2B0);
    EXPECT_FALSE(log.logged(0x1A3));
    EXPECT_EQ(events("warning").size(), 1u) << "one warning until a write works again";

    ASSERT_TRUE(log.reopen(settings_.log_path));
    // Neither earlier attempt marked 1A3 as seen, so it is written now.
    log.logging_step(0x1A3);
    EXPECT_TRUE(log.logged(0x1A3));
    EXPECT_EQ(test_support::read_file(settings_.log_path), "1A3\n");
}

TEST_F(TrackingChain, SeenTableCoversTheWholeIdSpace)
{
    tracking::IdLog log(events_);
    ASSERT_TRUE(log.reopen(settings_.log_path));
    for (int id = 0; id < 2048; ++id) log.logging_step(static_cast<std::int16_t>(id));
    // The second pass must add nothing: 2048 IDs at four bytes each make 8192.
    for (int id = 0; id < 2048; ++id) log.logging_step(static_cast<std::int16_t>(id));
    const std::string text = test_support::read_file(settings_.log_path);
    EXPECT_EQ(text.size(), 2048u * 4);
    EXPECT_EQ(text.substr(text.size() - 4), "7FF\n");
}

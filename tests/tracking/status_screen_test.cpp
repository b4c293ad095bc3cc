/*
 * Checks what the user sees on the text screen during set-up and tracking, and how set-up ends
 * when a file cannot be had. The tests change the settings, call show_setup(), feed messages and
 * then read cells back by column, row and length. Events and the frames sent to the scanner port
 * are compared alongside, because the same steps produce them. A log that cannot be opened leaves
 * tracking running, while a missing frequency table or an abandoned wait stops the set-up.
 */
#include "tracking_fixture.hpp"

#include <sys/stat.h>

#include "tracking/status_screen.hpp"

#include <cstring>

TEST(StatusScreenLayout, LinePositions)
{
    struct Case { int lcn, column, row; };
    // The left column puts an LCN two rows below its number, so 22 lands on row 24. The right
    // column starts with 23 on row 5, 18 rows less than the number, which puts 25 on row 7 beside
    // LCN 5.
    for (const Case& c : {Case{1, 1, 3}, Case{22, 1, 24}, Case{23, 31, 5}, Case{25, 31, 7}, Case{31, 31, 13}}) {
        const auto p = tracking::line_position(c.lcn);
        EXPECT_EQ(p.column, c.column) << "LCN " << c.lcn;
        EXPECT_EQ(p.row, c.row) << "LCN " << c.lcn;
    }
}

TEST_F(TrackingChain, SetupDrawsTheTemplateAndPanel)
{
    write_freqs();
    settings_.nucha = 25;
    settings_.sport = 2;
    settings_.iId = 0x1A3;
    ASSERT_EQ(chain().show_setup().kind, tracking::SetupStatus::ok);
    EXPECT_EQ(screen_.text(1, 1, 24), "LCN  ID  ST    COMMAND  ");
    EXPECT_EQ(screen_.text(1, 2, 24), "--- ---- ---  --------- ");
    const char* panel[] = {"Using COM2", "# channels: 25", "---------------", "New Id:  M key",
                           "Exit:  Ctrl-X", "---------------", "Entered Id: 1A3", "Hits:         0"};
    // Only the length of the expected text is compared, so cells to its right do not matter.
    for (int row = 1; row <= 8; ++row) EXPECT_EQ(screen_.text(60, row, 15).substr(0, std::strlen(panel[row - 1])), panel[row - 1]);
    // The count is right-aligned in six cells from column 69, which is where follower updates
    // write it.
    EXPECT_EQ(screen_.text(69, 8, 6), "     0");
    ASSERT_EQ(port_.frames.size(), 1u);  // the remote-mode frame
    EXPECT_EQ(port_.frames[0].back(), 0xFD);
    EXPECT_EQ(port_.frames[0][5], 0x02);
}

TEST_F(TrackingChain, ChannelLineAndItsBlank)
{
    write_freqs();
    settings_.nucha = 31;
    chain().show_setup();
    // Heard before LCN 25, so it also falls idle first; the check that 25 is still drawn after LCN
    // 5 is blanked relies on this order.
    msg(0xEE, 5, 2, 0x1A3);
    msg(0xEE, 25, 2, 0x7FF);  // right column, same row
    EXPECT_EQ(screen_.text(1, 7, 22), " 5:  1A3  2   EE VOICE");
    EXPECT_EQ(screen_.text(31, 7, 22), "25:  7FF  2   EE VOICE");

    // A blank covers only the cells of its own line after the label.
    while (chain().channels().aid(5) != -1) idle(1);
    // The label's three cells stay and 19 blanks follow, 22 cells in all, which ends well before
    // the right column at 31.
    EXPECT_EQ(screen_.text(1, 7, 22), " 5:" + std::string(19, ' '));
    EXPECT_EQ(screen_.text(31, 7, 22), "25:  7FF  2   EE VOICE");
    while (chain().channels().aid(25) != -1) idle(1);
    EXPECT_EQ(screen_.text(31, 7, 22), "25:" + std::string(19, ' '));
    // LCN 25 ends at column 52 and the panel starts at 60 on the same row, so a blank that ran too
    // far would wipe this text.
    EXPECT_EQ(screen_.text(60, 7, 15), "Entered Id: 000") << "the panel beside LCN 25 stays";
    EXPECT_EQ(events("active").front(), "\"ev\":\"active\",\"lcn\":5,\"id\":\"1A3\",\"talkgroup\":419,\"stat\":2,\"cmd\":238}");
    EXPECT_EQ(events("inactive"), (std::vector<std::string>{"\"ev\":\"inactive\",\"lcn\":5,\"id\":\"1A3\",\"talkgroup\":419}",
                                                            "\"ev\":\"inactive\",\"lcn\":25,\"id\":\"7FF\",\"talkgroup\":2047}"}));
}

TEST_F(TrackingChain, CommandNameIsPaddedOverAnOlderOne)
{
    write_freqs();
    chain().show_setup();
    struct Case { int cmd; const char* line; };
    // The order matters: DATA after VOICE must clear the last letter, and 90, which has no name,
    // must clear all of PHONE.
    const Case cases[] = {
        {0xEE, " 3:  001  2   EE VOICE"},
        {0xA0, " 3:  002  2   A0 DATA "},
        {0xEC, " 3:  003  2   EC PHONE"},
        {0x90, " 3:  004  2   90      "},
        {0xF6, " 3:  005  2   F6 VOICE"},
        {0xA1, " 3:  006  2   A1 DATA "},
    };
    int id = 0;
    for (const Case& c : cases) {
        // The ID goes up with each case, so the expected line also proves that this very message
        // was drawn.
        msg(c.cmd, 3, 2, ++id);
        EXPECT_EQ(screen_.text(1, 5, 22), c.line);
    }
}

TEST_F(TrackingChain, LogThatCannotBeOpenedIsSaidAndTrackingGoesOn)
{
    write_freqs();
    settings_.log_path = dir_ + "/no/such/dir/Edacs.txt";
    // Set-up still reports ok; the trouble shows up only as a warning.
    ASSERT_EQ(chain().show_setup().kind, tracking::SetupStatus::ok);
    EXPECT_NE(events_.last_warning().find("File couldn't be opened"), std::string::npos);
    EXPECT_EQ(screen_.text(1, 1, 24), "LCN  ID  ST    COMMAND  ") << "the template is still drawn";
    EXPECT_TRUE(port_.frames.empty()) << "no remote mode without the log";
    EXPECT_EQ(events("warning").size(), 1u);

    msg(0xEE, 4, 2, 0x1A3);
    EXPECT_EQ(screen_.text(1, 6, 22), " 4:  1A3  2   EE VOICE");
    // With no log open, the ID is neither marked as logged nor announced as an event.
    EXPECT_FALSE(chain().id_log().logged(0x1A3));
    EXPECT_TRUE(events("logged").empty());
}

TEST_F(TrackingChain, MissingFrequencyFileStopsTheSetup)
{
    // write_freqs() is left out on purpose, so the path names no file.
    const tracking::SetupResult setup = chain().show_setup();
    EXPECT_EQ(setup.kind, tracking::SetupStatus::freqs_missing);
    EXPECT_EQ(setup.sentence, "Cannot open the frequency table " + settings_.freqs_path +
                                  " (No such file or directory); check the path or give one with --freqs.");
    // The result carries a sentence with path and cause; to_string() gives only the fixed text for
    // the kind.
    EXPECT_STREQ(tracking::to_string(tracking::SetupStatus::freqs_missing),
                 "Cannot open Edacs.dat file. Please check.");
    EXPECT_TRUE(port_.frames.empty());
}

// A wait given up on a FIFO is the user's choice, not a missing table.
TEST_F(TrackingChain, GivingUpAFifoWaitIsNotAMissingTable)
{
    write_freqs();
    for (const std::string* fifo : {&settings_.log_path, &settings_.freqs_path}) {
        // mkfifo() fails on a name that exists; removing one that does not is no error.
        std::filesystem::remove(*fifo);
        ASSERT_EQ(::mkfifo(fifo->c_str(), 0600), 0);
        // Opening a FIFO can wait for the other end. This answers yes the first time it is asked,
        // so the test does not hang.
        settings_.fifo_wait.give_up = [] { return true; };
        // Drops the chain from the round before, so that set-up starts over with the FIFO in
        // place.
        tracking_.reset();
        const tracking::SetupResult setup = chain().show_setup();
        EXPECT_EQ(setup.kind, tracking::SetupStatus::given_up) << *fifo;
        // An empty sentence leaves nothing to report to the user, who chose to stop.
        EXPECT_EQ(setup.sentence, "") << *fifo;
        // The FIFO has to go before write_freqs(): opening it for writing with no reader would
        // block. The next round then starts with an ordinary table.
        std::filesystem::remove(*fifo);
        write_freqs();
    }
}

TEST_F(TrackingChain, PolarityFlipWritesInvertOverThePortLineAndBlanksItBack)
{
    write_freqs();
    settings_.sport = 1;
    chain().show_setup();
    chain().tracker().polarity(true);
    // INVERT takes the six cells after "Using", covering the blank and the port name.
    EXPECT_EQ(screen_.text(60, 1, 11), "UsingINVERT");
    chain().tracker().polarity(false);
    // Those six cells are blanked; the port name is not drawn again.
    EXPECT_EQ(screen_.text(60, 1, 11), "Using      ");
    EXPECT_EQ(events("polarity"), (std::vector<std::string>{"\"ev\":\"polarity\",\"invert\":true}",
                                                             "\"ev\":\"polarity\",\"invert\":false}"}));
}

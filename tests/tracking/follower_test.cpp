#include "tracking_fixture.hpp"

namespace {

std::vector<std::uint8_t> frame_for(const std::string& freq)
{
    scanner::MemoryChannel port;
    scanner::ScannerLink link(port);
    link.init_array();
    link.parse_string(freq.c_str());
    link.tune_freq(freq.c_str());
    return port.frames.at(0);
}

} // namespace

TEST_F(TrackingChain, FollowingStepByStep)
{
    write_freqs();
    settings_.iId = 0x123;
    chain().show_setup();
    const auto& f = chain().follower();
    port_.frames.clear();

    // Drawn on LCN 7 while free: tuned to entry 6, counted, shown.
    voice(7, 0x123);
    ASSERT_EQ(port_.frames.size(), 1u);
    EXPECT_EQ(port_.frames[0], frame_for(freq_of(7)));
    EXPECT_EQ(screen_.text(60, 10, 11), "Radio Tuned");
    EXPECT_EQ(screen_.text(69, 8, 6), "     1");
    EXPECT_EQ(f.cActive(), 'T');
    EXPECT_EQ(f.iActId(), 7);

    // On LCN 9 while LCN 7 is busy: drawn, not tuned.
    voice(9, 0x123);
    EXPECT_EQ(port_.frames.size(), 1u);
    EXPECT_EQ(f.lCount(), 1);

    // LCN 7 falls idle (LCN 9 kept busy): parked, erased, free; LCN 9 is not tuned.
    for (int i = 0; i < 20 && chain().channels().aid(7) != -1; ++i) voice(9, 0x123);
    ASSERT_EQ(port_.frames.size(), 2u);
    EXPECT_EQ(port_.frames[1], frame_for("810.0000"));
    EXPECT_EQ(screen_.text(60, 10, 21), std::string(21, ' '));
    EXPECT_EQ(f.cActive(), 'F');
    EXPECT_EQ(f.iActId(), 7);

    // Later LCN 7 carries another ID and falls idle: parked again.
    voice(7, 0x456);
    idle(40);
    ASSERT_EQ(port_.frames.size(), 3u);
    EXPECT_EQ(port_.frames[2], frame_for("810.0000"));

    // A new ID: the count restarts, the following state is left as it was.
    chain().set_id(0x456);
    chain().reset_hits();
    chain().show_setup();
    EXPECT_EQ(screen_.text(69, 8, 6), "     0");
    EXPECT_EQ(screen_.text(60, 7, 15), "Entered Id: 456");
    EXPECT_EQ(f.iActId(), 7);

    EXPECT_EQ(events("tune"), std::vector<std::string>{"\"ev\":\"tune\",\"lcn\":7,\"freq\":\"" + freq_of(7) + "\"}"});
    EXPECT_EQ(events("park").size(), 2u);
}

TEST_F(TrackingChain, NoFrequencyMeansNoTuneAndAWarning)
{
    // LCN 31 is outside the table, LCN 2 has a bad line, and with the log
    // unopenable at start-up no table was loaded at all.
    struct Case { int lcn; bool log_ok; };
    for (const Case& c : {Case{31, true}, Case{2, true}, Case{1, false}}) {
        TearDown();
        tracking_.reset();
        port_.frames.clear();
        SetUp();
        std::ofstream(settings_.freqs_path) << "851.0125\n851.x\n";
        settings_.nucha = 31;
        settings_.iId = 0x123;
        if (!c.log_ok) settings_.log_path = dir_ + "/no/such/dir/Edacs.txt";
        chain().show_setup();
        port_.frames.clear();
        voice(c.lcn, 0x123);
        EXPECT_TRUE(port_.frames.empty()) << "LCN " << c.lcn;
        EXPECT_EQ(chain().follower().cActive(), 'F');
        EXPECT_EQ(chain().follower().lCount(), 0);
        EXPECT_EQ(events_.last_warning(), "No frequency for LCN " + std::to_string(c.lcn));
        EXPECT_EQ(screen_.text(60, 10, 11), std::string(11, ' '));
        if (c.log_ok) {
            EXPECT_NE(events("warning").front().find("Line 2 of"), std::string::npos) << "the bad line was warned";
        }
    }
}

TEST_F(TrackingChain, IdAboveElevenBitsIsNeverFollowed)
{
    write_freqs();
    settings_.iId = 0x800;
    chain().show_setup();
    port_.frames.clear();
    for (int id : {0x000, 0x7FF}) voice(3, id);
    EXPECT_TRUE(port_.frames.empty());
}

TEST_F(TrackingChain, ParkFrequencyIsASettingOrNone)
{
    struct Case { std::optional<std::string> park; std::size_t frames; };
    for (const Case& c : {Case{std::string("851.5000"), 2}, Case{std::nullopt, 1}}) {
        tracking_.reset();
        port_.frames.clear();
        write_freqs();
        settings_.iId = 0x123;
        settings_.park = c.park;
        chain().show_setup();
        port_.frames.clear();
        voice(7, 0x123);
        idle(40);
        ASSERT_EQ(port_.frames.size(), c.frames);
        if (c.park) {
            EXPECT_EQ(port_.frames[1], frame_for(*c.park));
        }
        EXPECT_EQ(chain().follower().cActive(), 'F');   // free again either way
    }
}

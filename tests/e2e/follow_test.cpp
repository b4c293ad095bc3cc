// The whole program on generated signals: what reaches the scanner, the ID
// log and the events.
#include "e2e_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using Bytes = std::vector<unsigned char>;

// Differs from local_frame in the sixth byte alone. The tests expect this frame first and
// local_frame last, with the tune and park frames in between.
const Bytes remote_frame{0xFE, 0xFE, 0x80, 0xE0, 0x7F, 0x02, 0xFD};
const Bytes local_frame{0xFE, 0xFE, 0x80, 0xE0, 0x7F, 0x01, 0xFD};

// The frequency-set frame of LCN n in e2e::frequency_table.
Bytes tune_frame(int lcn)
{
    // LCN 3 gives 8510125 + 2 * 250 = 8510625, which is 851.0625 MHz, the frequency the tune event
    // must also show.
    const int f = 8510125 + (lcn - 1) * 250;   // 100 Hz units
    // Packs two decimal digits into one byte, so 62 becomes 0x62. The argument must be 0 to 99 for
    // each digit to fit its half.
    auto bcd = [](int two) { return static_cast<unsigned char>((two / 10) << 4 | (two % 10)); };
    // The lowest digit pair goes first: 8510625 is sent as 0x25, 0x06, 0x51, 0x08.
    return {0xFE, 0xFE, 0x80, 0xE0, 0x05, 0x00, bcd(f % 100), bcd(f / 100 % 100), bcd(f / 10000 % 100),
            bcd(f / 1000000), 0xFD};
}
// Same layout as tune_frame: the digit bytes, read from last to first, are 08 10 00 00, or
// 810.0000 MHz.
const Bytes park_frame{0xFE, 0xFE, 0x80, 0xE0, 0x05, 0x00, 0x00, 0x00, 0x10, 0x08, 0xFD};

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Follow : ::testing::Test {
    test_support::Scratch scratch;

    // Runs synth on the scenario, then edacs-follow headless on its edges.
    int follow(const std::string& scenario, const std::string& id, const std::string& synth_options = "",
               const std::string& follow_options = "")
    {
        // `/` binds tighter than `+`, so each literal after `scratch /` holds a file name and
        // often the options that follow it. This must run first, as the replay below reads
        // edges.bin.
        e2e::generate(scratch, scenario, "--edges " + scratch / "edges.bin --messages " + scratch / "sent.jsonl " + synth_options);
        // The scanner is an ordinary file here, so the bytes sent to it can be compared
        // afterwards.
        const std::string cmd = std::string(EDACS_FOLLOW_BIN) + " --replay " + scratch / "edges.bin" +
                                " --headless --id " + id + " --freqs " + scratch / "Edacs.dat" + " --scanner " +
                                scratch / "scanner.bin" + " --log " + scratch / "Edacs.txt" + " --events " +
                                scratch / "events.jsonl " + follow_options + " 2>" + scratch / "stderr.txt";
        return test_support::run_shell(cmd);
    }
    Bytes scanner_bytes()
    {
        // Building Bytes from the string turns each char into an unsigned char. A signed char
        // holding 0xFE would be negative and not equal the constants above.
        const auto s = test_support::read_file(scratch / "scanner.bin");
        return Bytes(s.begin(), s.end());
    }
    // Returns the raw lines of one kind in file order. The closing quote in the search text keeps
    // a kind from matching a longer one that starts the same.
    std::vector<std::string> events(const std::string& kind)
    {
        std::vector<std::string> out;
        for (const auto& l : test_support::lines_of(test_support::read_file(scratch / "events.jsonl")))
            if (l.find("\"ev\":\"" + kind + "\"") != std::string::npos) out.push_back(l);
        return out;
    }
};

using e2e::busy_site;

} // namespace

TEST_F(Follow, ScannerLogAndEventsAgreeOnABusySite)
{
    // The ID is in lower case here and in upper case in the inverted run; both must follow the
    // same calls.
    ASSERT_EQ(follow(busy_site, "1a3"), 0) << test_support::read_file(scratch / "stderr.txt");

    // LCN 3 idles after 3 s: park. LCN 7's line already shows 1A3: not tuned.
    // When LCN 3 idles again after 13 s the scanner last followed LCN 5, so
    // nothing more is parked.
    EXPECT_EQ(scanner_bytes(), concat({remote_frame, tune_frame(3), park_frame, tune_frame(5), park_frame,
                                       local_frame}));
    // 1A3 is tuned twice but logged once, and the four lines match the four logged events below.
    EXPECT_EQ(test_support::read_file(scratch / "Edacs.txt"), "1A3\n0F0\n2C1\n3FF\n");

    const auto tunes = events("tune");
    // ASSERT stops the test here, so the indexing below can't run past the end.
    ASSERT_EQ(tunes.size(), 2u);
    EXPECT_NE(tunes[0].find("\"lcn\":3,\"freq\":\"851.0625\""), std::string::npos) << tunes[0];
    EXPECT_NE(tunes[1].find("\"lcn\":5,\"freq\":\"851.1125\""), std::string::npos) << tunes[1];
    EXPECT_EQ(events("park").size(), 2u);
    EXPECT_EQ(events("logged").size(), 4u);
    EXPECT_EQ(events("sysid").size(), 1u);
    EXPECT_NE(events("sysid")[0].find("\"id\":\"2B7\""), std::string::npos);

    // Every message sent reaches show, and nothing else: no message before the first frame.
    const auto sent = test_support::lines_of(test_support::read_file(scratch / "sent.jsonl"));
    std::vector<std::string> shown;
    for (const auto& m : events("msg")) {
        // 11 is the length of `"ev":"msg",`. Cutting through it also drops whatever precedes it,
        // leaving the message fields to compare.
        shown.push_back("{" + m.substr(m.find("\"ev\":\"msg\",") + 11));
    }
    // The generator lists IDs as numbers; events write them as the screen does.
    std::vector<std::string> sent_fields;
    for (const auto& s : sent) {
        int cmd = 0, lcn = 0, stat = 0, id = 0;
        double t = 0;
        // All five fields must be read. The time is parsed only to get past it, as the shown lines
        // no longer carry one.
        EXPECT_EQ(std::sscanf(s.c_str(), "{\"t\":%lf,\"cmd\":%d,\"lcn\":%d,\"stat\":%d,\"id\":%d}", &t, &cmd, &lcn,
                              &stat, &id), 5) << s;
        char line[80];
        std::snprintf(line, sizeof line, "{\"cmd\":%d,\"lcn\":%d,\"stat\":%d,\"id\":\"%03X\"}", cmd, lcn, stat, id);
        sent_fields.push_back(line);
    }
    // A frame is decoded at the next sync and its second message one sync
    // later: the last three messages wait for syncs that never come.
    ASSERT_GE(sent_fields.size(), shown.size());
    // The ASSERT_GE above keeps this unsigned subtraction from wrapping.
    EXPECT_LE(sent_fields.size() - shown.size(), 3u);
    // Only the tail is cut, so a message missing at the start or in the middle still shifts the
    // lists and fails the comparison.
    sent_fields.resize(shown.size());
    EXPECT_EQ(shown, sent_fields);

    const auto end = events("end");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_NE(end[0].find("\"lost\":0"), std::string::npos) << end[0];
}

TEST_F(Follow, InvertedSlicerIsDetectedAndFollowed)
{
    ASSERT_EQ(follow(busy_site, "1A3", "--invert"), 0) << test_support::read_file(scratch / "stderr.txt");
    const auto pol = events("polarity");
    ASSERT_EQ(pol.size(), 1u);
    EXPECT_NE(pol[0].find("\"invert\":true"), std::string::npos);
    // The same bytes as in the uninverted run: polarity must not change what is followed.
    EXPECT_EQ(scanner_bytes(), concat({remote_frame, tune_frame(3), park_frame, tune_frame(5), park_frame,
                                       local_frame}));
}

TEST_F(Follow, BadInputIsOneSentenceAndStatus2)
{
    const std::string cmd = std::string(EDACS_FOLLOW_BIN) + " --replay " + scratch / "missing.bin" +
                            " --headless --id 1 --scanner none --log " + scratch / "log.txt" + " 2>" +
                            scratch / "err.txt";
    EXPECT_EQ(test_support::run_shell(cmd), 2);
    const auto err = test_support::read_file(scratch / "err.txt");
    EXPECT_NE(err.find("missing.bin"), std::string::npos) << err;
    // One newline means one line of error text, with nothing printed after it.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(Follow, OddLengthFileIsDecodedToItsLastWholeRecordWithAWarning)
{
    e2e::generate(scratch, busy_site, "--edges " + scratch / "edges.bin");
    // Records are two bytes long, so one extra byte leaves half a record at the end.
    test_support::write_file(scratch / "odd.bin", test_support::read_file(scratch / "edges.bin") + "x");
    const std::string cmd = std::string(EDACS_FOLLOW_BIN) + " --replay " + scratch / "odd.bin" +
                            " --headless --id 1A3 --scanner none --freqs " + scratch / "Edacs.dat" + " --log " +
                            scratch / "log.txt" + " --events " + scratch / "events.jsonl";
    ASSERT_EQ(test_support::run_shell(cmd), 0);
    ASSERT_EQ(events("warning").size(), 1u);
    // As many tunes as from the undamaged file, so the stray byte costs no followed call.
    EXPECT_EQ(events("tune").size(), 2u);
}

TEST_F(Follow, NoDataAndNoFrequencyFileEndWithStatus1)
{
    test_support::write_file(scratch / "two.bin", std::string("\x7c\x80\x75\x01", 4));   // two records only
    // The redirection comes before the options appended below; the shell accepts it anywhere in
    // the command.
    const std::string base = std::string(EDACS_FOLLOW_BIN) + " --headless --id 1 --scanner none --log " +
                             scratch / "log.txt" + " 2>" + scratch / "err.txt";
    EXPECT_EQ(test_support::run_shell(base + " --replay " + scratch / "two.bin"), 1);
    EXPECT_NE(test_support::read_file(scratch / "err.txt").find("HEY - no data seems to be coming in over your interface."),
              std::string::npos);

    // A good recording this time, which leaves the frequency table as the reason for the failure.
    e2e::generate(scratch, busy_site, "--edges " + scratch / "edges.bin");
    // Standard error names the file the user gave, and why it did not open.
    EXPECT_EQ(test_support::run_shell(base + " --replay " + scratch / "edges.bin --freqs nowhere.dat"), 1);
    // The whole text is compared, so an extra line would fail. Each run's `2>` empties err.txt
    // first, so the earlier message is gone.
    EXPECT_EQ(test_support::read_file(scratch / "err.txt"),
              "edacs-follow: Cannot open the frequency table nowhere.dat (No such file or directory); check the path "
              "or give one with --freqs (an example is " EDACS_SOURCE_DIR "/samples/Edacs.dat).\n");
}

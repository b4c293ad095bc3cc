#include "scanner/byte_channel.hpp"
#include "scanner/scanner_link.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

using scanner::MemoryChannel;
using scanner::ScannerLink;

namespace {

std::string hex(const std::vector<std::uint8_t>& bytes)
{
    std::string s;
    char b[4];
    for (auto v : bytes) {
        std::snprintf(b, sizeof b, s.empty() ? "%02X" : " %02X", v);
        s += b;
    }
    return s;
}

struct HeardTunes : scanner::TuneListener {
    void tuned(const std::string& freq) override { heard.push_back(freq); }
    std::vector<std::string> heard;
};

} // namespace

TEST(ScannerLink, ModeFrames)
{
    MemoryChannel port;
    ScannerLink link(port);
    link.remote();
    link.local();
    ASSERT_EQ(port.frames.size(), 2u);
    EXPECT_EQ(hex(port.frames[0]), "FE FE 80 E0 7F 02 FD");
    EXPECT_EQ(hex(port.frames[1]), "FE FE 80 E0 7F 01 FD");
    EXPECT_EQ(port.inits, 1);           // only remote sets the line up
    EXPECT_EQ(port.dtr_rts_raises, 0);  // only a tune raises the lines
}

TEST(ScannerLink, FrequencySetFrames)
{
    struct Case { const char* freq; const char* frame; };
    const Case cases[] = {
        {"851.0125", "FE FE 80 E0 05 00 25 01 51 08 FD"},
        {"810.0000", "FE FE 80 E0 05 00 00 00 10 08 FD"},
        {"866.9875", "FE FE 80 E0 05 00 75 98 66 08 FD"},
        {"935.0125", "FE FE 80 E0 05 00 25 01 35 09 FD"},  // the hundreds digit is carried
        {"451.0125", "FE FE 80 E0 05 00 25 01 51 04 FD"},
    };
    for (const Case& c : cases) {
        MemoryChannel port;
        HeardTunes radio;
        ScannerLink link(port, &radio);
        link.init_array();
        ASSERT_TRUE(link.parse_string(c.freq)) << c.freq;
        ASSERT_TRUE(link.tune_freq(c.freq)) << c.freq;
        ASSERT_EQ(port.frames.size(), 1u);
        EXPECT_EQ(hex(port.frames[0]), c.frame) << c.freq;
        EXPECT_EQ(port.dtr_rts_raises, 1);
        EXPECT_EQ(radio.heard, std::vector<std::string>{c.freq});
    }
}

TEST(ScannerLink, NeverSendsAFrameThatIsNotBcd)
{
    MemoryChannel port;
    HeardTunes radio;
    ScannerLink link(port, &radio);
    EXPECT_TRUE(link.parse_string("851.0125"));
    EXPECT_FALSE(link.tune_freq("851.0125")) << "init_array has not run";

    link.init_array();
    EXPECT_FALSE(link.tune_freq("851.0125")) << "nothing parsed since init_array";
    for (const char* bad : {"8A1.0000", "", "851.012", "851.01250", "851,0125"}) {
        EXPECT_FALSE(link.parse_string(bad)) << bad;
        EXPECT_FALSE(link.tune_freq(bad)) << bad;
    }
    // A refused string also stops the frame of an earlier good one going out again.
    ASSERT_TRUE(link.parse_string("851.0125"));
    EXPECT_FALSE(link.parse_string("8A1.0000"));
    EXPECT_FALSE(link.tune_freq("8A1.0000"));
    EXPECT_TRUE(port.frames.empty());
    EXPECT_TRUE(radio.heard.empty());
}

TEST(ScannerLink, TuningTwiceSendsTwoIdenticalFrames)
{
    MemoryChannel port;
    ScannerLink link(port);
    link.init_array();
    for (int i = 0; i < 2; ++i) {
        link.parse_string("851.0125");
        link.tune_freq("851.0125");
    }
    ASSERT_EQ(port.frames.size(), 2u);
    EXPECT_EQ(port.frames[0], port.frames[1]);
}

TEST(ScannerLink, HexToIntKeepsTheOldArithmetic)
{
    EXPECT_EQ(ScannerLink::hex_to_int("51"), 0x51);
    EXPECT_EQ(ScannerLink::hex_to_int("99"), 0x99);
    EXPECT_EQ(ScannerLink::hex_to_int("A1"), 0x111);
    const char nuls[2] = {0, 0};
    EXPECT_EQ(ScannerLink::hex_to_int(nuls), -816);
}

#include "scanner/frequency_table.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

using scanner::FrequencyTable;

namespace {

class FrequencyFile : public ::testing::Test {
protected:
    void write(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }

    test_support::Scratch scratch_;
    const std::string dir_ = scratch_.dir.string(), path_ = scratch_ / "Edacs.dat";
};

std::string lines(int n, const char* end)
{
    std::string s;
    for (int i = 1; i <= n; ++i) s += "851." + std::to_string(1000 + i) + end;
    return s;
}

} // namespace

TEST_F(FrequencyFile, LoaderCases)
{
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::optional<std::string>> lcns;  // expected LCN 1.. ; nullopt = no frequency
        std::vector<int> bad_lines;
    };
    using O = std::optional<std::string>;
    const Case cases[] = {
        {"CR LF", "851.0125\r\n866.9875\r\n", {O("851.0125"), O("866.9875"), O()}, {}},
        {"LF", "851.0125\n866.9875\n", {O("851.0125"), O("866.9875"), O()}, {}},
        {"no final line end", "851.0125\n866.9875", {O("851.0125"), O("866.9875"), O()}, {}},
        {"white space trimmed", "  851.0125 \t\r\n\t866.9875  \n", {O("851.0125"), O("866.9875")}, {}},
        {"empty line keeps its LCN", "851.0125\n\n866.9875\n", {O("851.0125"), O(), O("866.9875")}, {2}},
        {"long line moves nothing", "851.01250\n866.9875\n", {O(), O("866.9875"), O()}, {1}},
        {"very long line", std::string(500, '8') + "\n866.9875\n", {O(), O("866.9875")}, {1}},
        {"bad lines", "85.10125\n8A1.0000\n851,0125\n935.0125\n", {O(), O(), O(), O("935.0125")}, {1, 2, 3}},
        {"Ctrl-Z ends the file", "851.0125\r\n\x1a" "866.9875\r\n", {O("851.0125"), O()}, {}},
        {"empty file", "", {O()}, {}},
        {"comments after a frequency and alone", "851.0125  # LCN 1: 12 of 12 assignments rose here; surveyed from site 123\n"
                                                 "# LCN 2: never assigned\n866.9875#\n",
         {O("851.0125"), O(), O("866.9875")}, {}},
        {"a comment does not mend a bad line", "851.01 # short\n", {O()}, {1}},
    };
    for (const Case& c : cases) {
        FrequencyTable t;
        write(c.file);
        const auto r = t.loadfreqs(path_);
        EXPECT_TRUE(r.opened) << c.name;
        for (std::size_t i = 0; i < c.lcns.size(); ++i) {
            const char* f = t.frequency(static_cast<int>(i + 1));
            EXPECT_EQ(f ? O(f) : O(), c.lcns[i]) << c.name << ", LCN " << i + 1;
        }
        ASSERT_EQ(r.warnings.size(), c.bad_lines.size()) << c.name;
        for (std::size_t i = 0; i < c.bad_lines.size(); ++i) {
            EXPECT_NE(r.warnings[i].find("Line " + std::to_string(c.bad_lines[i]) + " of "), std::string::npos)
                << c.name << ": " << r.warnings[i];
        }
    }
}

TEST_F(FrequencyFile, MoreThanThirtyLinesAndLcnsOutsideTheTable)
{
    FrequencyTable t;
    write(lines(32, "\r\n") + "garbage\n");
    const auto r = t.loadfreqs(path_);
    EXPECT_TRUE(r.warnings.empty());  // lines past 30 are not looked at
    EXPECT_STREQ(t.frequency(30), "851.1030");
    EXPECT_EQ(t.frequency(31), nullptr);
    EXPECT_EQ(t.frequency(0), nullptr);
    EXPECT_EQ(t.frequency(-1), nullptr);
}

TEST_F(FrequencyFile, LaterLoadRereadsFromTheTopAndKeepsWhatItDoesNotReach)
{
    FrequencyTable t;
    write(lines(25, "\n"));
    t.loadfreqs(path_);
    write("866.9875\nbad\n");
    t.loadfreqs(path_);
    EXPECT_STREQ(t.frequency(1), "866.9875");
    EXPECT_EQ(t.frequency(2), nullptr);
    EXPECT_STREQ(t.frequency(3), "851.1003");
    EXPECT_STREQ(t.frequency(25), "851.1025");
    EXPECT_EQ(t.frequency(26), nullptr);
}

TEST_F(FrequencyFile, MissingFileIsReportedAndLeavesTheTable)
{
    FrequencyTable t;
    write("851.0125\n");
    t.loadfreqs(path_);
    const auto r = t.loadfreqs(dir_ + "/absent.dat");
    EXPECT_FALSE(r.opened);
    EXPECT_STREQ(t.frequency(1), "851.0125");
}

/*
 * Tests the text forms of a talkgroup ID: AFS values under a chosen bit split, bare hex, and the
 * comma-separated follow list that accepts both. Case tables drive most checks, and format_afs and
 * parse_afs are run as inverses over the same rows. Bad input comes back as an empty optional, and
 * parse_follow_list also names the item at fault.
 */
#include "tracking/afs.hpp"
#include "tracking/follow_list.hpp"

#include <gtest/gtest.h>

#include <optional>

using tracking::AfsSplit;

TEST(Afs, FormatsAndParsesEverySplit)
{
    struct Case { const char* split; int id; const char* afs; };
    // Each part is padded with zeros to the digits its largest value needs. Under 4:4:3, 0x1A3 is
    // 0011 0100 011, so 3, 4 and 3, and the four-bit parts take two digits: 03-043.
    const Case cases[] = {
        {"4:4:3", 0x1A3, "03-043"},
        {"4:4:3", 0x000, "00-000"},
        {"4:4:3", 0x7FF, "15-157"},
        {"5:3:3", 0x1A3, "06-43"},   // 00110 100 011
        {"3:5:3", 0x7FF, "7-317"},
        {"1:1:9", 0x7FF, "1-1511"},
        {"9:1:1", 0x7FF, "511-11"},
    };
    for (const auto& c : cases) {
        const auto split = tracking::parse_afs_split(c.split);
        ASSERT_TRUE(split) << c.split;
        EXPECT_EQ(tracking::format_afs(c.id, *split), c.afs) << c.split;
        EXPECT_EQ(tracking::parse_afs(c.afs, *split), c.id) << c.split << " " << c.afs;
    }
}

TEST(Afs, RefusesWhatIsNotASplitOrAValue)
{
    // The parts must be positive and add up to 11 bits: 4:4:4 makes 12, while 0:8:3 and 4:-1:8
    // make 11 but hold a part below one.
    for (const char* bad : {"4:4:4", "0:8:3", "4:4", "4:4:3x", "a:b:c", "", "4:-1:8"})
        EXPECT_FALSE(tracking::parse_afs_split(bad)) << bad;
    const AfsSplit s;
    // 16 does not fit in four bits and a last digit of 8 does not fit in three.
    for (const char* bad : {"3-043", "03-43", "16-000", "03-048", "03043", "03-04a", "003-043"})
        EXPECT_FALSE(tracking::parse_afs(bad, s)) << bad;
}

// The one rule for an ID typed or sent in hex: the options, the follow list,
// the talkgroup file, the page and the peers' messages all read it.
TEST(HexId, OneToThreeHexDigitsAndNothingElse)
{
    struct Case { const char* text; std::optional<int> id; };
    const Case cases[] = {
        {"1A3", 0x1A3}, {"1a3", 0x1A3}, {"0", 0}, {"007", 7}, {"7FF", 0x7FF}, {"FFF", 0xFFF},
        {"", std::nullopt}, {"1A3F", std::nullopt}, {"-0", std::nullopt}, {"+1", std::nullopt},
        {" 1A", std::nullopt}, {"1A ", std::nullopt}, {"0x1", std::nullopt}, {"1G", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tracking::parse_hex_id(c.text), c.id) << '"' << c.text << '"';
}

TEST(FollowList, ItemsInTheOrderWritten)
{
    const auto r = tracking::parse_follow_list(" 1A3, 1a4 ,03-035,100-10F,any,Talkgroups", AfsSplit{});
    ASSERT_TRUE(r.list) << r.bad_item;
    const auto& l = *r.list;
    EXPECT_TRUE(l.any);
    EXPECT_TRUE(l.talkgroups);
    // A single ID is stored as a range of one, while "any" and "Talkgroups" set flags and take no
    // position.
    ASSERT_EQ(l.ranges.size(), 4u);
    EXPECT_EQ(l.position(0x1A3), 0);
    EXPECT_EQ(l.position(0x1A4), 1);
    EXPECT_EQ(l.position(*tracking::parse_afs("03-035", AfsSplit{})), 2);
    EXPECT_EQ(l.position(0x10F), 3);
    // The any flag is set, yet position() still gives -1 for an ID outside the ranges.
    EXPECT_EQ(l.position(0x110), -1);
    // An AFS-shaped item is an AFS value; a range is written with a longer first part.
    const auto range = tracking::parse_follow_list("010-100", AfsSplit{});
    ASSERT_TRUE(range.list);
    EXPECT_EQ(range.list->position(0x0FF), 0);
}

TEST(FollowList, NamesTheBadItem)
{
    struct Case { const char* text; const char* bad; };
    // An ID above 7FF is refused here, although parse_hex_id itself accepts up to FFF.
    const Case cases[] = {
        {"1A3,xyz", "xyz"}, {"1A3,,1A4", "(an empty item)"}, {"", "(an empty item)"}, {"1A3,", "(an empty item)"},
        {"10F-100", "10F-100"}, {"800", "800"}, {"100-800", "100-800"}, {"16-000", "16-000"}, {"1A3 1A4", "1A3 1A4"},
    };
    for (const auto& c : cases) {
        const auto r = tracking::parse_follow_list(c.text, AfsSplit{});
        EXPECT_FALSE(r.list) << c.text;
        EXPECT_EQ(r.bad_item, c.bad) << c.text;
    }
}

/*
 * Checks how a talkgroup file becomes a table of names, priorities and lockouts, and what is said
 * about lines that cannot be used. Most tests write a small CSV file, load it through a wrapper
 * that collects warnings, and compare entries and warning texts. Bad lines are skipped with their
 * line number while the rest loads; a file without an ID column fails as a whole. A changed file
 * is read in the background and taken in by a later poll, so the old names serve until then.
 */
#include "support/files.hpp"
#include "support/scratch.hpp"
#include "tracking/talkgroups.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// The build supplies the source folder, so the fixtures are found from any working directory.
const std::string fixtures = std::string(EDACS_SOURCE_DIR) + "/tests/tracking/fixtures/";

struct Loaded {
    // Declared before the table, because the table's callback appends here and members are built
    // in order of declaration. The callback also holds this object's address, so a Loaded must
    // stay where it was made.
    std::vector<std::string> warnings;
    tracking::TalkgroupTable table;
    explicit Loaded(const std::string& path)
        : table(path, tracking::AfsSplit{}, [this](const std::string& w) { warnings.push_back(w); })
    {
    }
};

struct TempFile {
    test_support::Scratch scratch;
    // Built from scratch, so it must stay declared after it.
    std::string path = scratch / "talkgroups.csv";
    void write(const std::string& text) const { test_support::write_file(path, text); }
};

// Asks until a reload under way is taken in, as the main flow does once a second.
bool reloaded(tracking::TalkgroupTable& table)
{
    // 500 tries 10 ms apart give a reload about five seconds. A check that expects false waits
    // that long in full.
    for (int k = 0; k < 500; ++k) {
        if (table.reload_if_changed()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

TEST(Talkgroups, BothLayoutsLoadUnchanged)
{
    Loaded db(fixtures + "scanner_export.csv");
    ASSERT_TRUE(db.table.load());
    // The message after << is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(db.warnings.empty()) << db.warnings.front();
    ASSERT_EQ(db.table.all().size(), 3u);
    EXPECT_EQ(db.table.alias(0x1A3), "Fire Disp");
    EXPECT_EQ(db.table.find(420)->description, "Fire Tactical 1, North");
    EXPECT_EQ(db.table.find(1200)->category, "City Police");
    // A talkgroup without a priority has an empty value, which is not the same as priority 0.
    EXPECT_FALSE(db.table.find(419)->priority);

    Loaded rec(fixtures + "recorder_talkgroups.csv");
    ASSERT_TRUE(rec.table.load());
    EXPECT_TRUE(rec.warnings.empty()) << rec.warnings.front();
    // Found by hex here and by decimal above: 0x1A3 and 419 are the same ID.
    EXPECT_EQ(rec.table.find(0x1A3)->priority, 2);
    EXPECT_EQ(rec.table.find(0x0F0)->priority, 1);
    EXPECT_EQ(rec.table.find(0x0F0)->tag, "EMS Dispatch");
    EXPECT_TRUE(rec.table.find(0x2C1)->lockout);
    EXPECT_EQ(rec.table.find(0x2C1)->mode, "D");
}

TEST(Talkgroups, LoadsWhatItCanAndSaysWhatItSkipped)
{
    TempFile f;
    // The byte order mark stands right before the first column name. Were it kept as part of the
    // name, "hex" would not be recognised and the file would have no ID column.
    f.write("\xEF\xBB\xBF"
            "hex,ALPHA TAG,Colour,priority\r\n"   // BOM, CR LF, any case, an unknown column
            "1a3,\"Fire, North\",red,1\r\n"
            "zz9,Bad ID,,\r\n"
            "1A3,Duplicate,,\r\n"
            "0f0,Bad priority,,high\r\n"
            "\r\n"
            "  2c1 , \"Say \"\"hi\"\"\" ,blue,L\r\n"
            "7ff,\"Open quote\r\n"
            "still open\",,\r\n");
    Loaded t(f.path);
    ASSERT_TRUE(t.table.load());
    EXPECT_EQ(t.table.alias(0x1A3), "Fire, North");
    // The first line for an ID wins: the later 1A3 is skipped, and case makes no difference to the
    // ID.
    EXPECT_EQ(t.table.find(0x1A3)->priority, 1);
    EXPECT_EQ(t.table.alias(0x2C1), "Say \"hi\"");
    EXPECT_TRUE(t.table.find(0x2C1)->lockout);
    EXPECT_EQ(t.table.alias(0x7FF), "Open quote\nstill open");   // a quoted field may hold a line end
    // An unreadable priority drops the whole line, not just that field.
    EXPECT_FALSE(t.table.find(0x0F0));
    ASSERT_EQ(t.warnings.size(), 4u);
    EXPECT_NE(t.warnings[0].find("unknown column \"Colour\""), std::string::npos) << t.warnings[0];
    EXPECT_NE(t.warnings[1].find("line 3: \"zz9\" is not an 11-bit ID; skipped."), std::string::npos) << t.warnings[1];
    EXPECT_NE(t.warnings[2].find("line 4: ID 419 is already on line 2; skipped."), std::string::npos) << t.warnings[2];
    EXPECT_NE(t.warnings[3].find("line 5: priority \"high\""), std::string::npos) << t.warnings[3];

    f.write("Alpha Tag,Description\nFire,Fire\n");
    Loaded none(f.path);
    // Without an ID column nothing can be looked up, so load() fails and the reason is in error()
    // rather than in a warning.
    EXPECT_FALSE(none.table.load());
    EXPECT_NE(none.table.error().find("no Decimal, Hex or AFS column"), std::string::npos);
}

TEST(Talkgroups, ReadAgainWhenTheFileChanges)
{
    TempFile f;
    f.write("Decimal,Alpha Tag\n419,Old\n");
    Loaded t(f.path);
    ASSERT_TRUE(t.table.load());
    // An unchanged file gives false, the same answer as a read still under way; true means only
    // that new names were just taken in.
    EXPECT_FALSE(t.table.reload_if_changed());
    f.write("Decimal,Alpha Tag\n419,New name\n420,Added\n");
    // Read on a thread of its own: the old names are in use until the new ones are taken in.
    EXPECT_FALSE(t.table.reload_if_changed());
    EXPECT_EQ(t.table.alias(419), "Old");
    EXPECT_TRUE(reloaded(t.table));
    EXPECT_EQ(t.table.alias(419), "New name");
    EXPECT_EQ(t.table.alias(420), "Added");
    // Gone for a moment, as while an editor saves: the names stay, said once.
    std::filesystem::remove(f.path);
    // A vanished file never counts as a reload, so this polls to its limit, and the second call
    // shows that further polls do not repeat the warning.
    EXPECT_FALSE(reloaded(t.table));
    EXPECT_FALSE(reloaded(t.table));
    EXPECT_EQ(t.table.alias(419), "New name");
    EXPECT_EQ(t.warnings.size(), 1u);
}

// A quote never closed costs its own line, warned with its number, and
// no other; however long the file, it is read in one pass or two.
TEST(Talkgroups, AnUnclosedQuoteSkipsItsLineAlone)
{
    struct Case {
        const char* text;
        std::vector<std::pair<int, const char*>> names;   // ID, alias
        // Counted in lines of the file, starting with the header as 1.
        int bad_line;
    };
    const Case cases[] = {
        {"Decimal,Alpha Tag\n419,\"Open\n420,Next\n421,Plain\n", {{420, "Next"}, {421, "Plain"}}, 2},
        {"Decimal,Alpha Tag\n419,One\n420,\"Open at the end", {{419, "One"}}, 3},
        {"Decimal,Alpha Tag\r\n419,\"Two\r\nlines\"\r\n420,\"Open\r\n421,Last\r\n", {{419, "Two\nlines"}, {421, "Last"}}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TempFile f;
        f.write(c.text);
        Loaded t(f.path);
        ASSERT_TRUE(t.table.load());
        for (const auto& [id, alias] : c.names) EXPECT_EQ(t.table.alias(id), alias) << id;
        // The exact size shows that no part of the bad line became an entry.
        EXPECT_EQ(t.table.all().size(), c.names.size());
        ASSERT_EQ(t.warnings.size(), 1u);
        EXPECT_NE(t.warnings[0].find("line " + std::to_string(c.bad_line) + ": a quote is never closed; the line is skipped."),
                  std::string::npos)
            << t.warnings[0];
    }
}

// A call recorder's -1 ("never recorded") is a lockout; the line and its name stay.
TEST(Talkgroups, PriorityMinusOneIsALockoutAndKeepsItsName)
{
    TempFile f;
    f.write("Decimal,Hex,Alpha Tag,Mode,Description,Tag,Category,Priority\n"
            "419,1A3,Fire Disp,D,,,,1\n"
            "420,1A4,Never,D,,,,-1\n"
            "421,1A5,Bad,D,,,,-2\n");
    Loaded t(f.path);
    ASSERT_TRUE(t.table.load());
    EXPECT_TRUE(t.table.has_priority_column());
    // Stops the test when the entry is absent, since the next checks look inside it.
    ASSERT_TRUE(t.table.find(420));
    EXPECT_TRUE(t.table.find(420)->lockout);
    // The -1 turns into the lockout flag alone and is not kept as a number that could be ranked.
    EXPECT_FALSE(t.table.find(420)->priority);
    EXPECT_EQ(t.table.alias(420), "Never");
    EXPECT_FALSE(t.table.find(421));
    ASSERT_EQ(t.warnings.size(), 1u);
    EXPECT_NE(t.warnings[0].find("line 4: priority \"-2\""), std::string::npos) << t.warnings[0];
}

/*
 * Checks the text form of a finished call and the log file that collects such calls. One sample
 * record goes through the CSV and JSON writers under fixed time zones, then through logs in a
 * scratch folder. The log tests cover appending across runs, and an outage in which calls queue up
 * until the file can be written again. Warnings are gathered in the fixture, so their number can
 * be checked along with the file's text.
 */
#include "tracking/call_log.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"
#include "tracking/call_record.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Local time for the test's own zone, put back afterwards.
struct Zone {
    std::string old;
    // Kept apart from the text, because an unset TZ and an empty one are different states to put
    // back.
    bool had;
    explicit Zone(const char* tz) : had(std::getenv("TZ") != nullptr)
    {
        // Copied into a string before setenv(), which may invalidate the pointer getenv()
        // returned.
        if (had) old = std::getenv("TZ");
        setenv("TZ", tz, 1);
        // The C library takes up a changed TZ for certain only after tzset(), so both the change
        // and the way back call it.
        tzset();
    }
    ~Zone()
    {
        if (had) setenv("TZ", old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};

tracking::CallRecord sample()
{
    tracking::CallRecord c;
    c.start_ms = 1798083455123;  // 2026-12-24T03:37:35.123Z
    // 12.345 s later, so 35.123 becomes 47.468 in the expected end time.
    c.end_ms = c.start_ms + 12345;
    c.site = 0x2B7;
    c.lcn = 5;
    c.freq = "851.1125";
    c.id = 0x1A3;
    c.afs = "03-043";
    // The quotes and the comma make both formats escape: CSV doubles the quotes and encloses the
    // field, JSON puts a backslash before each quote.
    c.alias = "Fire \"Disp\", North";
    c.followed = true;
    return c;
}

} // namespace

TEST(CallRecord, OneFormatForCsvAndJson)
{
    // POSIX zone strings count hours west of Greenwich, so CET-1 means +01:00 and PST8 below means
    // -08:00.
    Zone berlin("CET-1");
    const auto c = sample();
    EXPECT_EQ(tracking::iso_time(c.start_ms), "2026-12-24T04:37:35.123+01:00");
    EXPECT_EQ(tracking::csv_header(), "start,end,duration_s,site,lcn,freq,id,afs,alias,followed,file,talkgroup\n");
    EXPECT_EQ(tracking::csv_line(c), "2026-12-24T04:37:35.123+01:00,2026-12-24T04:37:47.468+01:00,12.345,2B7,5,"
                                     "851.1125,1A3,03-043,\"Fire \"\"Disp\"\", North\",1,,419\n");
    EXPECT_EQ(tracking::json_members(c),
              "\"start\":\"2026-12-24T04:37:35.123+01:00\",\"end\":\"2026-12-24T04:37:47.468+01:00\","
              "\"duration_s\":12.345,\"site\":\"2B7\",\"lcn\":5,\"freq\":\"851.1125\",\"id\":\"1A3\","
              "\"afs\":\"03-043\",\"alias\":\"Fire \\\"Disp\\\", North\",\"followed\":true,\"file\":null,\"talkgroup\":419");
    // Unknown site and frequency, no alias: empty in CSV, null in JSON.
    auto bare = c;
    bare.site = -1;
    bare.freq.clear();
    bare.alias.clear();
    bare.followed = false;
    // The empty fields keep their commas, so the columns still line up with the header; followed
    // is 0 here, not empty.
    EXPECT_NE(tracking::csv_line(bare).find(",12.345,,5,,1A3,03-043,,0,,419\n"), std::string::npos);
    EXPECT_NE(tracking::json_members(bare).find("\"site\":null,\"lcn\":5,\"freq\":null"), std::string::npos);
    // Nested inside the first zone and destroyed before it, so the settings are undone in reverse
    // order. Eight hours west also moves the date back to the 23rd.
    Zone west("PST8");
    EXPECT_EQ(tracking::iso_time(c.start_ms), "2026-12-23T19:37:35.123-08:00");
}

struct CallLogFile : ::testing::Test {
    test_support::Scratch scratch;
    // Initialised from scratch, so it has to stay declared after it.
    const std::filesystem::path dir = scratch.dir;
    std::vector<std::string> warnings;
    // The logs get a folder of their own, which a test can move away while the scratch folder
    // stays.
    void SetUp() override { std::filesystem::create_directories(dir / "logs"); }
    tracking::CallLog log(const std::string& name)
    {
        // The callback holds a pointer to the fixture, so a log must not outlive the test that
        // made it.
        return tracking::CallLog((dir / "logs" / name).string(), [this](const std::string& w) { warnings.push_back(w); });
    }
};

TEST_F(CallLogFile, HeaderOnceAndAppendedAcrossRuns)
{
    auto c = sample();
    {
        // The inner block destroys the first log before the second one opens the same file, as two
        // separate runs would.
        auto first = log("calls.csv");
        // An empty string means the log is usable; check() has also created the file with its
        // header by then.
        EXPECT_EQ(first.check(), "");
        EXPECT_EQ(test_support::read_file(dir / "logs" / "calls.csv"), tracking::csv_header());   // before any call
        first.write(c);
    }
    c.id = 0x0F0;
    log("calls.csv").write(c);   // a second run appends under the same header
    const std::string text = test_support::read_file(dir / "logs" / "calls.csv");
    EXPECT_EQ(text.find("start,"), 0u);
    EXPECT_EQ(text.find("start,", 1), std::string::npos);
    EXPECT_NE(text.find(",1A3,"), std::string::npos);
    EXPECT_NE(text.find(",0F0,"), std::string::npos);

    auto json = log("calls.jsonl");
    json.write(c);
    // The file name's ending picks the format: .jsonl gets one object per line and no header.
    EXPECT_EQ(test_support::read_file(dir / "logs" / "calls.jsonl"), "{" + tracking::json_members(c) + "}\n");
    EXPECT_TRUE(warnings.empty());
}

TEST_F(CallLogFile, AnOutageLosesNoCallAndWarnsOnce)
{
    auto calls = log("calls.csv");
    auto c = sample();
    calls.write(c);
    std::filesystem::rename(dir / "logs", dir / "away");   // the folder is gone: nothing can be written
    for (int id : {1, 2, 3}) {
        c.id = id;
        calls.write(c);
        // Each round fails twice, once in write() and once in retry(), yet the six failures give a
        // single warning.
        calls.retry();
    }
    // The first call was written before the outage, so only the three later ones wait.
    EXPECT_EQ(calls.waiting(), 3u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("Cannot write the call log"), std::string::npos);
    std::filesystem::rename(dir / "away", dir / "logs");
    calls.retry();
    EXPECT_EQ(calls.waiting(), 0u);
    ASSERT_EQ(warnings.size(), 2u);
    // Recovery is announced once as well, and comes after the queue has been written out.
    EXPECT_NE(warnings[1].find("written again"), std::string::npos);
    const std::string text = test_support::read_file(dir / "logs" / "calls.csv");
    for (const char* id : {",1A3,", ",001,", ",002,", ",003,"}) EXPECT_NE(text.find(id), std::string::npos) << id;
    // Waiting calls are written in the order they came.
    EXPECT_LT(text.find(",001,"), text.find(",003,"));

    // A log that cannot be created at all is refused at start with a sentence.
    EXPECT_NE(tracking::CallLog((dir / "none" / "x.csv").string(), {}).check().find("give a writable --calls file"),
              std::string::npos);
}

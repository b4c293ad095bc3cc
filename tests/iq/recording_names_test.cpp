/*
 * Checks the whole paths RecordingNames gives for one fixed call under the flat and call_recorder
 * layouts. The call and its start time go through path_for, with the site's number and name varied
 * to see which folder results. The time zone belongs to the whole process, so the test sets UTC
 * first and restores the old value at the end.
 */
#include "iq/recording_names.hpp"

#include "support/files.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace {

tracking::CallRecord call_of(int site)
{
    tracking::CallRecord c;
    c.site = site;
    c.id = 0x1A3;
    c.lcn = 5;
    c.hz = 851112500;
    return c;
}

// 2027-01-02T04:38:26.123Z, named in UTC whatever the zone.
constexpr std::int64_t start_ms = 1798864706123;

TEST(RecordingNames, EachLayoutNamesACallInsideTheFolderAndNeverOverAnotherFile)
{
    const char* zone = std::getenv("TZ");
    const std::string saved = zone ? zone : "";
    // The day folders and flat names depend on the zone; tzset makes the C library take up the
    // change.
    setenv("TZ", "UTC", 1);
    tzset();
    test_support::Scratch scratch;
    const std::string dir = scratch / "calls";
    iq::RecordingNames flat(dir, iq::RecordLayout::flat, "");
    EXPECT_EQ(flat.path_for(call_of(0x2B7), start_ms, ".wav"), dir + "/20270102T043826.123Z_1A3_LCN05.wav");

    struct Case {
        std::string site_name;
        int sysid;
        std::string folder;
    };
    for (const Case& c : {Case{"", 0x2B7, "2B7"}, Case{"", -1, "local"}, Case{"north", 0x2B7, "north"},
                          Case{"..", 0x2B7, "_"}, Case{"a\\b:c", 0x2B7, "a_b_c"}}) {
        SCOPED_TRACE(c.site_name);
        iq::RecordingNames names(dir, iq::RecordLayout::call_recorder, c.site_name);
        const std::string day = dir + "/" + c.folder + "/2027/1/2/";
        const std::string first = names.path_for(call_of(c.sysid), start_ms, ".wav");
        // 419 is 0x1A3 in decimal, and 1798864706 is start_ms in whole seconds, its 123 ms
        // dropped.
        EXPECT_EQ(first, day + "419-1798864706_851112500-call_1.wav");
        EXPECT_TRUE(std::filesystem::is_directory(day));
        // A file left by an earlier run is never written over.
        test_support::write_file(day + "419-1798864706_851112500-call_2.wav", "");
        EXPECT_EQ(names.path_for(call_of(c.sysid), start_ms, ".wav"), day + "419-1798864706_851112500-call_3.wav");
    }
    if (zone) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

} // namespace

// The bundled sample's outputs stay byte for byte what they were (the wall
// clock excepted): speed work must not move a single event, frame or ID.
// The reference files come from tests/e2e/reference/make.sh.
#include "e2e_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The reference files live in the source tree, the samples in the build tree. Both strings end in
// a slash because file names are appended to them directly.
const std::string reference = std::string(EDACS_SOURCE_DIR) + "/tests/e2e/reference/";
const std::string samples = std::string(EDACS_BINARY_DIR) + "/samples/";

std::string without_wall_clock(std::string events)
{
    // The key takes in the comma before the field and the opening quote of its value, so cutting
    // up to and including the closing quote leaves well-formed JSON: {"t":1,"wall":"x","ev":"y"}
    // becomes {"t":1,"ev":"y"}.
    const std::string key = ",\"wall\":\"";
    for (std::size_t at; (at = events.find(key)) != std::string::npos;)
        events.erase(at, events.find('"', at + key.size()) + 1 - at);
    return events;
}

struct ReferenceOutput : ::testing::TestWithParam<const char*> {
    test_support::Scratch scratch;
};

} // namespace

TEST_P(ReferenceOutput, SampleGivesTheReferenceEventsScannerBytesAndIdLog)
{
    const std::string kind = GetParam();
    std::string input = samples + "busy-site.edge";
    if (kind == "audio") {
        input = scratch / "site.wav";
        ASSERT_EQ(test_support::run_shell(std::string(EDACS_SYNTH_BIN) + " --scenario " + EDACS_SOURCE_DIR +
                           "/samples/busy-site.scenario --seed 1 --ppm 40 --audio " + input +
                           " --rate 48000 --snr 10 --dc 0.33 --drift 0.05"),
                  0);
    }
    // The parameter is used twice: as the input option (--replay or --audio) and as the prefix of
    // the three reference files. A new value needs both.
    ASSERT_EQ(test_support::run_shell(std::string(EDACS_FOLLOW_BIN) + " --" + kind + " " + input +
                       " --headless --speed 0 --id 1A3 --freqs " + samples + "Edacs.dat --log " + scratch / "ids.txt" +
                       " --scanner " + scratch / "scanner.bin" + " --events " + scratch / "events.jsonl"),
              0);
    ASSERT_EQ(test_support::run_shell("gzip -dc " + reference + kind + ".events.jsonl.gz > " + scratch / "reference.jsonl"), 0);

    const auto got = test_support::lines_of(without_wall_clock(test_support::read_file(scratch / "events.jsonl")));
    // Only the fresh events are stripped, so the stored reference must already be without its wall
    // fields.
    const auto want = test_support::lines_of(test_support::read_file(scratch / "reference.jsonl"));
    // Going line by line lets a failure name the first event that moved. The loop stops at the
    // shorter list; the size check after it catches events missing or added at the end.
    for (std::size_t k = 0; k < std::min(got.size(), want.size()); ++k)
        ASSERT_EQ(got[k], want[k]) << "first difference at event line " << k + 1;
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(test_support::read_file(scratch / "scanner.bin"), test_support::read_file(reference + kind + ".scanner.bin"));
    EXPECT_EQ(test_support::read_file(scratch / "ids.txt"), test_support::read_file(reference + kind + ".ids.txt"));
}

INSTANTIATE_TEST_SUITE_P(Inputs, ReferenceOutput, ::testing::Values("replay", "audio"));

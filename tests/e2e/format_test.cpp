// Sites that speak another message format pass the parity check with fields
// that mean something else: a table of generated sites, each with the
// warning it must give or must not.
#include "e2e_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using nlohmann::json;

struct Case {
    const char* name;
    std::string input;    // edacs-follow's source options
    const char* warned;   // a text the warning holds; null: no such warning
    bool in_end;          // the end event carries the shares
    int status = 0;       // nothing decoded from a file is status 4
};

} // namespace

TEST(OtherFormats, WarnedOnceWhenTheCommandsOrIdsLookLikeAnotherFormatAndNeverOtherwise)
{
    test_support::Scratch scratch;
    test_support::write_file(scratch / "Edacs.dat", e2e::frequency_table(25));
    const std::string synth = std::string(EDACS_SYNTH_BIN) + " --busy 10 --minutes 0.5 --seed 7 --edges ";
    const auto made = [&](const std::string& name, const std::string& options) {
        EXPECT_EQ(test_support::run_shell(synth + scratch / name + " " + options), 0) << name;
        return "--replay " + scratch / name;
    };
    const Case cases[] = {
        {"the bundled sample", "--replay " + std::string(EDACS_BINARY_DIR) + "/samples/busy-site.edge", nullptr, false},
        {"a busy site", made("busy.edge", ""), nullptr, false},
        {"a few odd commands", made("few.edge", "--unknown-commands 0.05"), nullptr, true},
        {"many unknown commands", made("unknown.edge", "--unknown-commands 0.4"), "commands outside the known set", true},
        {"IDs paired across a slot", made("paired.edge", "--paired-ids"), "pair two IDs on one channel", true},
        {"half the bit rate", made("half.edge", "--bit-rate 4800"), "half the bit rate", true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(test_support::run_shell(std::string(EDACS_FOLLOW_BIN) + " --headless --id 1A3 --scanner none --freqs " +
                                          scratch / "Edacs.dat --log " + scratch / "Edacs.txt --events " +
                                          scratch / "events.jsonl " + c.input + " 2>/dev/null"),
                  c.status);
        int warned = 0;
        json end;
        for (const auto& l : test_support::lines_of(test_support::read_file(scratch / "events.jsonl"))) {
            const json j = json::parse(l);
            if (j["ev"] == "warning" && j["text"].get<std::string>().find("another message format") != std::string::npos) {
                ++warned;
                if (c.warned) {
                    EXPECT_NE(j["text"].get<std::string>().find(c.warned), std::string::npos) << j.dump();
                }
            }
            if (j["ev"] == "end") end = j;
        }
        EXPECT_EQ(warned, c.warned ? 1 : 0);
        EXPECT_EQ(end.contains("other_format"), c.in_end) << end.dump();
    }
}

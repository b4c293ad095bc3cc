// Discriminator audio through the real binary: a file, a pipe, a damaged file.
#include "e2e_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The followed ID 1A3 has two calls, on LCN 3 at 1 s and on LCN 5 at 4.5 s, hence the two tune
// events expected of a full run. The counts and the ID log checked below depend on these times,
// and the cut file relies on the second call starting after the halfway point of 4 s.
const char* site = R"(site 2B7
duration 8
call id=1A3 lcn=3 start=1 end=3
call id=0F0 lcn=4 start=1.5 end=6
call id=1A3 lcn=5 start=4.5 end=6
)";

// GoogleTest builds a new fixture for each test, so the scenario and the frequency table are
// written before every test body. The helpers either build a shell command without running it or
// read the events of the latest run.
struct Audio : ::testing::Test {
    test_support::Scratch scratch;
    Audio()
    {
        e2e::write_site(scratch, site);
    }
    std::string synth(const std::string& options) const
    {
        // The slash binds tighter than the plus, so each scratch path is complete before it is
        // joined to the text.
        return std::string(EDACS_SYNTH_BIN) + " --scenario " + scratch / "site.scenario" + " " + options;
    }
    std::string follow(const std::string& input) const
    {
        // The input goes in right after --audio and may bring further options along, as "- --rate
        // 48000" does. Standard error is already redirected at the end, but a caller can still
        // append an input redirection.
        return std::string(EDACS_FOLLOW_BIN) + " --audio " + input + " --headless --id 1A3 --freqs " +
               scratch / "Edacs.dat" + " --scanner " + scratch / "scanner.bin" + " --log " + scratch / "Edacs.txt" +
               " --events " + scratch / "events.jsonl 2>" + scratch / "stderr.txt";
    }
    int count(const std::string& kind) const
    {
        // Matches the text "ev":"kind" in each line without parsing the JSON, so a space after the
        // colon in the output would bring the counts to 0.
        const auto lines = test_support::lines_of(test_support::read_file(scratch / "events.jsonl"));
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find("\"ev\":\"" + kind + "\"") != std::string::npos;
        }));
    }
};

} // namespace

// The same scenario is followed twice, first from exact edge records and then from audio with
// noise, an offset and a rate error. The replay is the reference and writes to its own files, so
// the scanner bytes and the ID log of both runs can be compared.
TEST_F(Audio, NoisyWavWithDcOffsetFollowsLikeTheEdgeRecords)
{
    ASSERT_EQ(test_support::run_shell(synth("--edges " + scratch / "edges.bin")), 0);
    const std::string replay = std::string(EDACS_FOLLOW_BIN) + " --replay " + scratch / "edges.bin" +
                               " --headless --id 1A3 --freqs " + scratch / "Edacs.dat" + " --scanner " +
                               scratch / "replay-scanner.bin" + " --log " + scratch / "replay-log.txt";
    ASSERT_EQ(test_support::run_shell(replay), 0);

    ASSERT_EQ(test_support::run_shell(synth("--audio " + scratch / "site.wav --rate 44100 --snr 8 --dc 0.33 --ppm 200")), 0);
    ASSERT_EQ(test_support::run_shell(follow(scratch / "site.wav")), 0) << test_support::read_file(scratch / "stderr.txt");
    EXPECT_EQ(test_support::read_file(scratch / "scanner.bin"), test_support::read_file(scratch / "replay-scanner.bin"));
    EXPECT_EQ(test_support::read_file(scratch / "Edacs.txt"), test_support::read_file(scratch / "replay-log.txt"));
    EXPECT_EQ(count("tune"), 2);
}

TEST_F(Audio, RawPipeEndsTheHeadlessRunCleanly)
{
    // Raw audio has no header to carry the sample rate, so both ends of the pipe must be given the
    // same one.
    const std::string cmd = synth("--audio - --audio-format raw --rate 48000 --snr 12") + " | " +
                            follow("- --rate 48000");
    ASSERT_EQ(test_support::run_shell(cmd), 0) << test_support::read_file(scratch / "stderr.txt");
    EXPECT_EQ(count("tune"), 2);
    EXPECT_EQ(count("end"), 1);
}

// A click as the very first sample, at or near full scale either way, in raw
// audio on standard input or in a WAV: the run decodes as it would without.
TEST_F(Audio, ALoudFirstSampleDoesNotHideTheData)
{
    ASSERT_EQ(test_support::run_shell(synth("--audio " + scratch / "site.raw --rate 48000 --snr 12")), 0);
    ASSERT_EQ(test_support::run_shell(synth("--audio " + scratch / "site.wav --rate 48000 --snr 12")), 0);
    const std::string raw = test_support::read_file(scratch / "site.raw"), wav = test_support::read_file(scratch / "site.wav");
    // The samples begin after the chunk name data and its four-byte length, 8 bytes in all.
    const std::size_t wav_data = wav.find("data") + 8;
    ASSERT_LT(wav_data, wav.size());
    for (const int first : {32767, 32766, -32768, -32767}) {
        for (const bool as_wav : {false, true}) {
            SCOPED_TRACE(std::to_string(first) + (as_wav ? " in a WAV" : " raw on standard input"));
            // Starts from an untouched copy each round, so just one sample differs from the good
            // recording.
            std::string bytes = as_wav ? wav : raw;
            const std::size_t at = as_wav ? wav_data : 0;
            // Samples are 16-bit with the low byte first: 32767 is stored as FF 7F and -32768 as
            // 00 80.
            bytes[at] = static_cast<char>(first & 0xFF);
            bytes[at + 1] = static_cast<char>((first >> 8) & 0xFF);
            test_support::write_file(scratch / "clicked", bytes);
            const std::string cmd = as_wav ? follow(scratch / "clicked") : follow("- --rate 48000") + " <" + scratch / "clicked";
            EXPECT_EQ(test_support::run_shell(cmd), 0) << test_support::read_file(scratch / "stderr.txt");
            EXPECT_EQ(count("tune"), 2);
        }
    }
}

TEST_F(Audio, CutShortFileKeepsWhatCameBeforeAndEndsWithStatus2)
{
    ASSERT_EQ(test_support::run_shell(synth("--audio " + scratch / "site.wav --rate 48000")), 0);
    const std::string whole = test_support::read_file(scratch / "site.wav");
    test_support::write_file(scratch / "cut.wav", whole.substr(0, whole.size() / 2));   // the header still says 8 s

    EXPECT_EQ(test_support::run_shell(follow(scratch / "cut.wav")), 2);
    const std::string err = test_support::read_file(scratch / "stderr.txt");
    EXPECT_NE(err.find("cut.wav"), std::string::npos) << err;
    // A single line break means the message about the file is all that was written to standard
    // error.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(count("warning"), 1);   // the same sentence, said once
    EXPECT_EQ(count("tune"), 1);   // LCN 3 at 1 s was decoded; the call at 4.5 s is past the cut
    // 0F0 started at 1.5 s, so it is logged although its call runs on past the cut.
    EXPECT_EQ(test_support::read_file(scratch / "Edacs.txt"), "1A3\n0F0\n");
}

// How inputs end and what the user is told: read errors, warnings headless,
// input that never syncs.
#include "e2e_support.hpp"
#include "support/tmux_session.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Lengths in this scenario carry into the expectations: 8 s at 240000 samples a second is 1920000
// samples, which is why the case that reads the IQ file at 60000 Hz below expects "32 s". The one
// call, of 1A3, is what leaves the single line "1A3" in the ID log.
const char* site = R"(site 2B7
duration 8
call id=1A3 lcn=3 start=1 end=3
)";

// googletest builds a new fixture object for each test, so the constructor writes the site anew
// each time. A test makes its input in the scratch folder, runs the program through follow() and
// then reads what that run left, through err() and warnings(); both read the files again at each
// call, so results must be taken before the next run.
struct Sources : ::testing::Test {
    test_support::Scratch scratch;
    Sources()
    {
        e2e::write_site(scratch, site);
    }
    // A headless run with its standard error in err.txt; `input` ends the command (redirections).
    int follow(const std::string& input) const
    {
        // A run that hangs is ended by timeout after 20 s with status 124, which no test here
        // expects. The input goes into the command unquoted so that the shell acts on "< /" or
        // "<&-". Loops rely on each run starting err.txt and events.jsonl afresh: a case that
        // expects no warnings may follow one that had some.
        return test_support::run_shell("timeout 20 " + std::string(EDACS_FOLLOW_BIN) + " --headless --id 1A3 --scanner none --freqs " +
                        scratch / "Edacs.dat" + " --log " + scratch / "log.txt" + " --events " +
                        scratch / "events.jsonl " + input + " 2>" + scratch / "err.txt");
    }
    std::string err() const { return test_support::read_file(scratch / "err.txt"); }
    std::vector<std::string> warnings() const
    {
        std::vector<std::string> out;
        // The match is on the exact text with no space after the colon, not on parsed JSON. File
        // order is kept, so the first element is the earliest warning and back() the latest.
        for (const auto& l : test_support::lines_of(test_support::read_file(scratch / "events.jsonl")))
            if (l.find("\"ev\":\"warning\"") != std::string::npos) out.push_back(l);
        return out;
    }
    // ASSERT_EQ returns from the function it stands in, which must therefore be void. A failure
    // here leaves only this helper; the calling test carries on.
    void edges(const std::string& name) const
    {
        ASSERT_EQ(test_support::run_shell(std::string(EDACS_SYNTH_BIN) + " --scenario " + scratch / "site.scenario" + " --edges " +
                           scratch / name),
                  0);
    }
};

// Counts newlines, not pieces of text: "a\nb" gives 1. A count of 1 for one sentence thus also
// needs the sentence to end its line.
long lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

} // namespace

TEST_F(Sources, HeadlessWarningsAlsoGoToStandardError)
{
    edges("edges.bin");
    // Edge records are two bytes each, so one more byte leaves half a record at the end of an
    // otherwise good recording.
    test_support::write_file(scratch / "odd.bin", test_support::read_file(scratch / "edges.bin") + "x");
    EXPECT_EQ(follow("--replay " + scratch / "odd.bin"), 0);
    ASSERT_EQ(warnings().size(), 1u);
    // Comparing the whole text, not searching in it, also shows that nothing else was written to
    // standard error.
    EXPECT_EQ(err(), "edacs-follow: " + scratch / "odd.bin" + " ends in half an edge record; its last byte was ignored.\n");
}

TEST_F(Sources, ReadErrorsEndWithOneSentenceAndStatus2)
{
    struct Case { const char* input; const char* says; };
    // The shell can open a directory for reading, so in the "< /" cases it is the program's first
    // read that fails. With "<&-" descriptor 0 is closed, and the next file a process opens would
    // get that number, so a closed input has to be noticed before it is read.
    const Case cases[] = {
        {"--replay - < /", "Is a directory"},
        {"--audio - < /", "Is a directory"},
        {"--replay - <&-", "Standard input is closed"},
        {"--audio - <&-", "Standard input is closed"},
        {"--replay /", "directory"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(follow(c.input), 2) << c.input;
        const std::string e = err();
        EXPECT_EQ(lines(e), 1) << c.input << ": " << e;
        EXPECT_NE(e.find(c.says), std::string::npos) << c.input << ": " << e;
    }
}

TEST_F(Sources, BitsWithoutSyncsAreWarnedOnceAndTheirReturnSaid)
{
    // Six seconds of edges at random spacings (a wrong rate or a voice
    // channel looks like this), then a control channel.
    edges("edges.bin");
    std::string noise;
    // The fixed seed makes the noise repeat from run to run. The generator gives the same numbers
    // everywhere, but the distribution's mapping is up to the standard library, so the exact
    // spacings can differ between libraries.
    std::mt19937 rng(7);
    // At 1193182 ticks a second, 60 to 700 ticks are about 50 to 587 microseconds. The upper end
    // must stay below 0x8000, because the top bit of a record holds the level.
    std::uniform_int_distribution<int> ticks(60, 700);
    bool level = false;
    // Time is the sum of the spacings, so the noise ends with the first record that reaches
    // 7159092 ticks, under 700 ticks past six seconds.
    for (std::uint64_t t = 0; t < 6 * 1193182;) {
        const int d = ticks(rng);
        t += static_cast<std::uint64_t>(d);
        level = !level;
        // Level in the top bit, ticks in the lower 15, low byte first: 300 ticks (0x012C) at the
        // high level become 0x812C, stored as 2C 81.
        const std::uint16_t r = static_cast<std::uint16_t>(level ? d | 0x8000 : d);
        noise += static_cast<char>(r & 0xFF);
        noise += static_cast<char>(r >> 8);
    }
    // The noise is a whole number of two-byte records, so the real recording after it stays
    // aligned.
    test_support::write_file(scratch / "mixed.bin", noise + test_support::read_file(scratch / "edges.bin"));
    EXPECT_EQ(follow("--replay " + scratch / "mixed.bin"), 0) << err();
    const auto w = warnings();
    // The noise passes the 5 s limit by only a second, and the warning must not be repeated in it:
    // one for the silence, one for the return.
    ASSERT_EQ(w.size(), 2u) << err();
    EXPECT_NE(w[0].find("no frame sync for 5 s: check that the file holds edge records"), std::string::npos) << w[0];
    // A match on the start of the number: 5.0 and 5.04 pass, 5.1 does not.
    EXPECT_NE(w[0].find("\"t\":5.0"), std::string::npos) << w[0];
    EXPECT_NE(w[1].find("Frame syncs are coming in again."), std::string::npos) << w[1];
    EXPECT_EQ(lines(err()), 2);
}

TEST_F(Sources, FifosWithNobodyOnTheOtherEndSayItAndASignalEndsTheWait)
{
    struct Case { std::string options; const char* says; };
    edges("edges.bin");
    // From here on this string hides the fixture's edges() method, so the recording has to be made
    // before it.
    const std::string edges = scratch / "edges.bin";
    const std::string log = " --log " + scratch / "log.txt";
    // Opening a FIFO blocks until the other end is opened too. Files the program reads wait for a
    // writer, files it writes wait for a reader, and each case puts the FIFO in the place of just
    // one of them.
    const Case cases[] = {
        {"--replay " + scratch / "fifo" + log, "Waiting for a writer on the FIFO "},
        {"--audio " + scratch / "fifo" + log, "Waiting for a writer on the FIFO "},
        {"--iq " + scratch / "fifo --iq-rate 240000 --center 851.0125" + log, "Waiting for a writer on the FIFO "},
        {"--replay " + edges + log + " --freqs " + scratch / "fifo", "Waiting for a writer on the FIFO "},
        {"--replay " + edges + log + " --record " + scratch / "fifo", "Waiting for a reader on the FIFO "},
        {"--replay " + edges + log + " --events " + scratch / "fifo", "Waiting for a reader on the FIFO "},
        {"--replay " + edges + " --log " + scratch / "fifo", "Waiting for a reader on the FIFO "},
        {"--replay " + edges + log + " --talkgroups " + scratch / "fifo", "Waiting for a writer on the FIFO "},
        {"--replay " + edges + log + " --calls " + scratch / "fifo", "Waiting for a reader on the FIFO "},
    };
    for (const auto& c : cases) {
        // mkfifo fails if the path exists, so the last case's FIFO goes first. Removing a file
        // that is not there is no error, which covers the first round.
        std::filesystem::remove(scratch / "fifo");
        std::filesystem::remove(scratch / "err.txt");   // the last case's words must not count
        ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0600), 0);
        const std::string cmd = std::string(EDACS_FOLLOW_BIN) + " --headless --id 1A3 --scanner none " + c.options +
                                " 2>" + scratch / "err.txt";
        // exec puts the program in the shell's place, so the signal reaches the program itself and
        // the status is its own, not a shell's.
        test_support::BackgroundProgram program("exec " + cmd);
        EXPECT_TRUE(test_support::wait_until(
            [&] { return err().find(c.says + scratch / "fifo" + ".") != std::string::npos; }, std::chrono::seconds(2)))
            << c.options << ": " << err();
        // The program is still waiting for the other end at this point, so status 0 means that the
        // signal broke off the wait and the run ended in order.
        EXPECT_EQ(program.stop(SIGTERM), 0) << c.options << ": " << err();
        EXPECT_EQ(lines(err()), 1) << c.options << ": " << err();
    }
}

TEST_F(Sources, FifosAreReadAndWrittenOnceTheOtherEndComes)
{
    edges("edges.bin");
    for (const char* f : {"in", "out"}) ASSERT_EQ(::mkfifo((scratch / f).c_str(), 0600), 0);
    // The writer comes late: the wait is said, and no outage is warned about before it.
    const std::string cmd = "(sleep 3.5; cat " + scratch / "edges.bin" + " > " + scratch / "in" + ") & (cat " +
                            scratch / "out" + " > " + scratch / "recorded.bin) & " +
                            "timeout 20 " + EDACS_FOLLOW_BIN + " --headless --id 1A3 --scanner none --freqs " +
                            scratch / "Edacs.dat --log " + scratch / "log.txt --replay " + scratch / "in --record " +
                            scratch / "out 2>" + scratch / "err.txt; s=$?; wait; exit $s";
    // The command keeps the program's status in s, because the wait after it would replace it.
    // That wait lets the background cat finish recorded.bin before it is compared below.
    EXPECT_EQ(test_support::run_shell(cmd), 0) << err();
    EXPECT_EQ(err(), "edacs-follow: Waiting for a writer on the FIFO " + scratch / "in" + ".\n");
    EXPECT_EQ(test_support::read_file(scratch / "recorded.bin"), test_support::read_file(scratch / "edges.bin"));
    EXPECT_EQ(test_support::read_file(scratch / "log.txt"), "1A3\n");
}

TEST_F(Sources, BytesThatAreNotSoundAreOneSentenceOfOursAndStatus2)
{
    // An MPEG frame header on random bytes sets the MP3 decoder library talking.
    std::string mpeg = "\xff\xfb";
    std::mt19937 rng(3);
    for (int k = 0; k < 2000; ++k) mpeg += static_cast<char>(rng() & 0xFF);
    // The second input, three bytes long, is too short to hold a sound file's header, so both a
    // misleading start and a missing one are covered.
    for (const std::string& bytes : {mpeg, std::string("abc")}) {
        test_support::write_file(scratch / "noise.wav", bytes);
        EXPECT_EQ(follow("--audio " + scratch / "noise.wav"), 2);
        // An exact match, so that a single word printed by a decoder library would fail the test.
        EXPECT_EQ(err(), "edacs-follow: Cannot read the audio file " + scratch / "noise.wav" +
                             ": it is not sound in a format libsndfile decodes; give a file such as WAV or FLAC, or - "
                             "for raw audio on standard input.\n");
    }
}

// A writer that connects, sends part of a WAV file (part of its header, or
// some seconds of sound) and then goes quiet: a signal still ends the run at
// once and cleanly, with no word of a cut or damaged file.
TEST_F(Sources, SignalEndsTheRunWhileAnAudioFifosWriterIsQuiet)
{
    ASSERT_EQ(test_support::run_shell(std::string(EDACS_SYNTH_BIN) + " --scenario " + scratch / "site.scenario" + " --audio " +
                       scratch / "site.wav --rate 48000"),
              0);
    const std::string wav = test_support::read_file(scratch / "site.wav");
    // Ten bytes stop inside the 12 bytes that open a RIFF file, so the header cannot be complete;
    // 200000 bytes reach well into the sound.
    for (const std::size_t sent : {std::size_t{10}, std::size_t{200000}}) {
        std::filesystem::remove(scratch / "fifo");
        ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0600), 0);
        // Shared between the writer's thread and this one: written says that the bytes are sent,
        // done lets the writer close its end. Until then the FIFO stays open, so the program meets
        // silence and not the end of the file.
        std::atomic<bool> written{false}, done{false};
        std::thread writer([&] {
            // This open blocks until the program opens the FIFO for reading, which is why the
            // writer has a thread of its own, started before the program.
            const int fd = ::open((scratch / "fifo").c_str(), O_WRONLY);
            (void)!::write(fd, wav.data(), sent);
            // A pipe normally holds far less than 200000 bytes, so for the larger size the write
            // returns only after the program has read most of them.
            written = true;
            while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::close(fd);
        });
        const std::string cmd = std::string(EDACS_FOLLOW_BIN) + " --headless --id 1A3 --scanner none --freqs " +
                                scratch / "Edacs.dat --log " + scratch / "log.txt --audio " + scratch / "fifo 2>" +
                                scratch / "err.txt";
        std::chrono::steady_clock::time_point since{};
        test_support::BackgroundProgram program("exec " + cmd);
        const bool quiet_a_while = test_support::wait_until(
            [&] {
                // The zero time point stands for "not yet seen". The clock starts at the first
                // poll that finds the bytes written, and later polls leave it alone, so the 500 ms
                // are counted from there.
                if (written && since == std::chrono::steady_clock::time_point{}) since = std::chrono::steady_clock::now();
                return written && std::chrono::steady_clock::now() - since > std::chrono::milliseconds(500);
            },
            std::chrono::seconds(2), std::chrono::milliseconds(20));
        // The order matters: the program is stopped while the writer still holds the FIFO open,
        // then the writer is released and joined. The checks come after the join, since destroying
        // a thread that is still joinable ends the whole test program.
        const int status = program.stop(SIGTERM);
        done = true;
        writer.join();
        EXPECT_TRUE(quiet_a_while) << sent;
        EXPECT_EQ(status, 0) << sent << " bytes sent: " << err();
        EXPECT_EQ(err(), "") << sent;
    }
}

// A file that ends without one message is the wrong input: the run says what
// the file looks like and which option reads it, and ends with status 4.
TEST_F(Sources, FileThatDecodesNothingSaysWhatItLooksLikeAndStatus4)
{
    const std::string synth = std::string(EDACS_SYNTH_BIN) + " --scenario " + scratch / "site.scenario";
    // One synthesizer run gives the same site as edges, sound and cu8 samples; the next two give
    // it in the other sample formats. Each file can then be handed to the wrong option below.
    ASSERT_EQ(test_support::run_shell(synth + " --edges " + scratch / "edges.bin" + " --audio " + scratch / "site.wav" +
                                      " --iq " + scratch / "site.cu8"),
              0);
    ASSERT_EQ(test_support::run_shell(synth + " --iq " + scratch / "site.cs16 --iq-format cs16"), 0);
    ASSERT_EQ(test_support::run_shell(synth + " --iq " + scratch / "site.cf32 --iq-format cf32"), 0);
    // Sound, but not of a control channel: a WAV header on noise.
    std::string noise("RIFF\x24\xa6\x0e\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x80\xbb\x00\x00\x00\x77\x01\x00"
                      "\x02\x00\x10\x00" "data\x00\xa6\x0e\x00", 44);
    std::mt19937 rng(5);
    // Ten seconds of 16-bit mono at 48000 Hz, 960000 bytes, have to agree with the sizes in the
    // header above; change the length and the header must change too. The header's explicit length
    // of 44 keeps its zero bytes, at which a plain C string would end.
    for (int k = 0; k < 48000 * 10 * 2; ++k) noise += static_cast<char>(rng() & 0xFF);
    test_support::write_file(scratch / "noise.wav", noise);
    const std::string iq = " --iq-rate 240000 --center 851.0125";
    struct Case { std::string input, says; };
    const Case cases[] = {
        {"--replay " + scratch / "site.wav", "site.wav is a WAV sound file (RIFF header, 1 channel), not edge records: give discriminator audio to --audio."},
        {"--replay " + scratch / "site.cu8", "site.cu8 looks like IQ samples (cu8), not edge records: give it to --iq"},
        {"--replay " + scratch / "Edacs.dat", "Edacs.dat is text, not edge records"},
        {"--replay - < " + scratch / "site.wav", "No message decoded from standard input: check that it holds edge records"},
        {"--iq " + scratch / "site.wav" + iq, "site.wav is a WAV sound file (RIFF header, 1 channel), not raw IQ samples: give discriminator audio to --audio"},
        {"--iq " + scratch / "edges.bin" + iq, "edges.bin holds edge records, not IQ samples: give it to --replay."},
        {"--iq " + scratch / "site.cs16" + iq, "site.cs16: its samples look like cs16, not cu8 as the default says; give --iq-format cs16."},
        {"--iq " + scratch / "site.cf32" + iq, "site.cf32: its samples look like cf32, not cu8 as the default says; give --iq-format cf32."},
        {"--iq " + scratch / "site.cu8 --iq-format cs16" + iq, "its samples look like cu8, not cs16 as --iq-format says; give --iq-format cu8."},
        {"--iq " + scratch / "site.cu8 --iq-rate 60000 --center 851.0125",
         "site.cu8, whose samples look like cu8 as read; at 60000 Hz it lasts 32 s: check --iq-rate, --center and --control."},
        {"--audio " + scratch / "noise.wav", "No message decoded from the audio of " + scratch / "noise.wav" + " (48000 Hz): check that it is the receiver's discriminator output"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(follow(c.input), 4) << c.input << ": " << err();
        const auto w = warnings();
        ASSERT_FALSE(w.empty()) << c.input;
        // Other warnings may come earlier in the run, so the verdict on the file is looked for in
        // the last one.
        EXPECT_NE(w.back().find(c.says), std::string::npos) << c.input << ": " << w.back();
        EXPECT_NE(err().find(c.says), std::string::npos) << c.input << ": " << err();
    }
    // The same files read the right way decode, and end as before.
    for (const std::string& input : {"--replay " + scratch / "edges.bin", "--audio " + scratch / "site.wav",
                                     "--iq " + scratch / "site.cs16 --iq-format cs16" + iq})
        EXPECT_EQ(follow(input), 0) << input << ": " << err();
}

// A sound file's header gives its rate: a --rate that disagrees is said to
// be ignored, once, and the file decodes at its own rate.
TEST_F(Sources, RateGivenWithASoundFileIsWarnedAndTheHeadersRateUsed)
{
    ASSERT_EQ(test_support::run_shell(std::string(EDACS_SYNTH_BIN) + " --scenario " + scratch / "site.scenario" +
                                      " --audio " + scratch / "site.wav --rate 44100"),
              0);
    // A null warned means that the run must give no warning at all, as when --rate agrees with the
    // header or is left out.
    struct Case { std::string input; const char* warned; };
    const Case cases[] = {
        {"--audio " + scratch / "site.wav --rate 96000",
         "site.wav says in its header that it holds 44100 Hz, and that rate is used (--rate is for raw audio on standard input)."},
        {"--audio " + scratch / "site.wav --rate 44100", nullptr},
        {"--audio " + scratch / "site.wav", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(follow(c.input), 0) << c.input << ": " << err();
        const auto w = warnings();
        if (!c.warned) {
            EXPECT_TRUE(w.empty()) << c.input << ": " << err();
            continue;
        }
        ASSERT_EQ(w.size(), 1u) << c.input << ": " << err();
        EXPECT_NE(w[0].find(c.warned), std::string::npos) << w[0];
        // An active call among the events shows that the sound was really decoded, which the
        // warning's words alone would not prove.
        EXPECT_NE(test_support::read_file(scratch / "events.jsonl").find("\"ev\":\"active\""), std::string::npos);
    }
}

// A long headless file run on a terminal shows where it is, how fast it goes
// and how long is left on one line of standard error, redrawn in place and
// gone at the end; with standard error not a terminal there is none.
TEST_F(Sources, HeadlessFileRunShowsProgressOnATerminalOnly)
{
    // At --speed 8 these 24 s take about 3 s, long enough to catch the progress line on the
    // screen.
    test_support::write_file(scratch / "long.scenario", "site 2B7\nduration 24\ncall id=1A3 lcn=3 start=1 end=20\n");
    ASSERT_EQ(test_support::run_shell(std::string(EDACS_SYNTH_BIN) + " --scenario " + scratch / "long.scenario" +
                                      " --edges " + scratch / "long.bin --audio " + scratch / "long.wav"),
              0);
    // follow() is no use here, because it sends standard error to a file and the progress line
    // appears only on a terminal.
    const std::string run = std::string(EDACS_FOLLOW_BIN) + " --headless --id 1A3 --scanner none --freqs " +
                            scratch / "Edacs.dat" + " --log " + scratch / "log.txt ";
    struct Case { std::string input, of; };
    const Case cases[] = {{"--replay " + scratch / "long.bin", ""}, {"--audio " + scratch / "long.wav", " of 0:24 ("}};
    for (const auto& c : cases) {
        test_support::TmuxSession tmux(run + c.input + " --speed 8", 100, 10);
        ASSERT_TRUE(tmux.started());
        ASSERT_TRUE(tmux.wait_for("x real time")) << c.input << "\n" << tmux.screen();
        // Taken while the run is still going; once it ends the line is wiped, as the check after
        // wait_exit() expects.
        const std::string line = tmux.row(1);
        EXPECT_NE(line.find("%), "), std::string::npos) << line;
        EXPECT_NE(line.find(" left"), std::string::npos) << line;
        EXPECT_NE(line.find(c.of), std::string::npos) << line;
        EXPECT_EQ(tmux.row(2), "") << "one line, redrawn in place";
        EXPECT_EQ(tmux.wait_exit(), 0) << tmux.screen();
        EXPECT_EQ(tmux.screen().find("real time"), std::string::npos) << tmux.screen();

        // The same input with standard error in a file, so not a terminal: nothing at all may be
        // written there.
        EXPECT_EQ(test_support::run_shell(run + c.input + " 2>" + scratch / "err.txt"), 0);
        EXPECT_EQ(err(), "") << c.input;
    }
}

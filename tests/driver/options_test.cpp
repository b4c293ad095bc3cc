/*
 * Checks the command-line parser from outside: argument lists go through the parse helper, and the
 * tests look at the options, the error text and the help and version results that come back.
 * Tables pair arguments with expected values or with the exact error sentence, so rewording a
 * message in the parser means changing it here as well. The slash options are checked for
 * leniency, with bad values clamped or ignored, and the double-dash options for refusing bad
 * values with a message. The configuration test writes files into the test's temporary directory
 * and reads them through the same helper with --config.
 */
#include "driver/options.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Takes the vector by value, so inserting the program name as argv[0] leaves the caller's table
// row as it was. The strings are only pointed to and must live until the call returns. The array
// has no null pointer after its last argument, so the count is the only end mark handed over.
driver::ParseResult parse(std::vector<const char*> args)
{
    args.insert(args.begin(), "edacs-follow");
    return driver::parse_command_line(static_cast<int>(args.size()), args.data());
}

} // namespace

// No row may produce an error. A number is read as far as it goes and then clamped, to 3..31 for
// /NC and to 1..4 for /COM: 40 becomes 31, 2 becomes 3, and a port of 9 becomes 4.
TEST(DosOptions, ScanAndClamp)
{
    struct Case { std::vector<const char*> args; int nucha; int sport; };
    // The option name matches in either case. 0x10 is read as hexadecimal 16, 010 as octal 8, and
    // 12abc stops at 12. Of two /NC options the later wins. An empty or non-numeric value, a dash
    // in place of the slash, and words such as hello or /X:5 leave the defaults of 25 and 1.
    const Case cases[] = {
        {{}, 25, 1},
        {{"/nc:40", "/com:2"}, 31, 2},
        {{"/NC:0x10"}, 16, 1},
        {{"/NC:010"}, 8, 1},
        {{"/NC:2"}, 3, 1},
        {{"/COM:0"}, 25, 1},
        {{"/COM:9"}, 25, 4},
        {{"/COM:-1"}, 25, 1},
        {{"/NC:"}, 25, 1},
        {{"/NC:X"}, 25, 1},
        {{"-NC:5"}, 25, 1},
        {{"/NC:10", "/NC:20"}, 20, 1},
        {{"/NC:12abc"}, 12, 1},
        {{"/Nc:+7"}, 7, 1},
        {{"/NC:99999999999999999999"}, 31, 1},      // saturates, then clamps
        {{"/NC:-99999999999999999999"}, 3, 1},
        {{"/COM:00000000000000000000000000000000000003"}, 25, 3},  // long arguments are read whole
        {{"hello", "/X:5", "/COM:3"}, 25, 3},
    };
    for (const auto& c : cases) {
        const auto r = parse(c.args);
        // ASSERT ends the whole test at the first row that errs, since its options would mean
        // little. The EXPECTs below print the row's arguments and let the loop go on.
        ASSERT_TRUE(r.error.empty()) << r.error;
        std::string shown;
        for (auto* a : c.args) shown += std::string(a) + " ";
        EXPECT_EQ(r.options.nucha, c.nucha) << shown;
        EXPECT_EQ(r.options.sport, c.sport) << shown;
    }
}

TEST(LinuxOptions, ValuesAndDefaults)
{
    // Slash and double-dash options may be mixed in any order. A value can follow as its own
    // argument or after an equals sign, as in --events=-, and standard output is allowed for
    // events here because --headless is given.
    const auto r = parse({"/COM:2", "--replay", "edges.bin", "--id", "1a5", "--headless", "--events=-", "/NC:10"});
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.options.replay, "edges.bin");
    EXPECT_EQ(r.options.id, 0x1A5);
    EXPECT_TRUE(r.options.headless);
    EXPECT_EQ(r.options.events, "-");
    EXPECT_EQ(r.options.nucha, 10);
    // /COM counts ports from 1 and the device names count from 0, so /COM:2 is ttyS1.
    EXPECT_EQ(r.options.serial_device(), "/dev/ttyS1");
    // No --speed is given, so the pace follows from the other options: 0.0 for this headless
    // replay, but 1.0 for an empty command line.
    EXPECT_EQ(r.options.pace(), 0.0);
    EXPECT_EQ(r.options.freqs, "Edacs.dat");
    EXPECT_EQ(r.options.log, "Edacs.txt");
    // The scanner keeps its own default port; /COM:2 does not move it.
    EXPECT_EQ(r.options.scanner, "/dev/ttyS0");
    EXPECT_EQ(parse({}).options.pace(), 1.0);
}

// Looks at the shape of the message and not its wording: there must be one, and it must hold no
// line break. The last two rows put a newline into the user's own text, which must not reach the
// message as a raw newline.
TEST(LinuxOptions, ErrorsAreOneSentence)
{
    const std::vector<std::vector<const char*>> bad = {
        {"--bogus"},
        {"--id", "1234"},
        {"--id", "xyz"},
        {"--headless", "--replay", "x"},
        {"--replay", "a", "--audio", "b"},
        {"--rate", "1000"},
        {"--speed", "-1"},
        {"--id", "1\n2"},
        {"--bogus\nline"},
    };
    for (const auto& args : bad) {
        const auto r = parse(args);
        EXPECT_FALSE(r.error.empty()) << args[0];
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
    }
    EXPECT_TRUE(parse({"--help"}).help);
}

TEST(LinuxOptions, BadValuesAreRefusedInTheUsersWords)
{
    struct Case { std::vector<const char*> args; const char* error; };
    // Each row is compared with the whole sentence. A misspelt name gets the nearest option as a
    // suggestion, and --event=x is reported without its value. An empty argument and a bare
    // --replay= give the same refusal. ID 800 is one past the highest, 7FF. Options that need a
    // partner, such as --homeassistant without --mqtt, name the one to add. A slash is refused in
    // names that become a single MQTT topic level, because MQTT separates levels with it.
    const Case cases[] = {
        {{"--rate", "48k"}, "--rate takes hertz, such as 48000 (22050 to 192000), not \"48k\"."},
        {{"--rate", "1000"}, "--rate takes hertz, such as 48000 (22050 to 192000), not \"1000\"."},
        {{"--speed", "-1"}, "--speed takes 0 (as fast as possible) or a positive factor such as 1 or 2.5, not \"-1\"."},
        {{"--speed", "NaN"}, "--speed takes 0 (as fast as possible) or a positive factor such as 1 or 2.5, not \"NaN\"."},
        {{"--speed", "inf"}, "--speed takes 0 (as fast as possible) or a positive factor such as 1 or 2.5, not \"inf\"."},
        {{"--speed", "2x"}, "--speed takes 0 (as fast as possible) or a positive factor such as 1 or 2.5, not \"2x\"."},
        {{"--id", "800"}, "IDs run 000 to 7FF, so --id 800 can never be heard."},
        {{"--id", "FFF"}, "IDs run 000 to 7FF, so --id FFF can never be heard."},
        {{"--repaly", "x.bin"}, "There is no option --repaly; did you mean --replay?"},
        {{"--headles"}, "There is no option --headles; did you mean --headless?"},
        {{"--event=x"}, "There is no option --event; did you mean --events?"},
        {{"--events", "-"}, "--events - writes to standard output, which the screen uses; add --headless or give a file."},
        {{"--replay", ""}, "--replay was given an empty value; give it one or leave the option out."},
        {{"--audio", ""}, "--audio was given an empty value; give it one or leave the option out."},
        {{"--serial", ""}, "--serial was given an empty value; give it one or leave the option out."},
        {{"--record", ""}, "--record was given an empty value; give it one or leave the option out."},
        {{"--events", ""}, "--events was given an empty value; give it one or leave the option out."},
        {{"--rigctl", ""}, "--rigctl was given an empty value; give it one or leave the option out."},
        {{"--replay="}, "--replay was given an empty value; give it one or leave the option out."},
        {{"--http", ""}, "--http was given an empty value; give it one or leave the option out."},
        {{"--mqtt-subscribe", "mqtt://b:1883"}, "--mqtt-subscribe shows the sites on the web page: give --http ADDR:PORT too."},
        {{"--metrics-talkgroups"}, "--metrics-talkgroups adds to the page server's /metrics: give --http ADDR:PORT too."},
        {{"--homeassistant"}, "--homeassistant announces the site through the MQTT broker: give --mqtt URL too."},
        {{"--mqtt", "mqtt://b", "--homeassistant", "--homeassistant-prefix", "ha/x"},
         "--homeassistant-prefix holds /, which would split it into more topic levels; give another."},
        {{"--site", "north/east"}, "--site holds /, which would split it into more topic levels; give another."},
        {{"--mqtt-prefix", "edacs/#"}, "--mqtt-prefix holds /, which would split it into more topic levels; give another."},
        // Every floating option refuses NaN and the infinities, as well as what lies outside its range.
        {{"--ppm", "nan"}, "--ppm: \"nan\" is not a number from -200 to 200."},
        {{"--iq-rate", "nan"}, "--iq-rate: \"nan\" is not a number from 48000 to 20000000."},
        {{"--center", "NaN"}, "--center: \"NaN\" is not a number from 1 to 6000."},
        {{"--follow", "1A3", "--hold", "nan"}, "--hold: \"nan\" is not a number from 0 to 3600."},
        {{"--follow", "1A3", "--hold", "inf"}, "--hold: \"inf\" is not a number from 0 to 3600."},
        {{"--follow", "1A3", "--hold", "5000"}, "--hold: \"5000\" is not a number from 0 to 3600."},
        {{"--keep-days", "-inf"}, "--keep-days: \"-inf\" is not a number from 0 to 36500."},
        {{"--voice-bw", "nan"}, "--voice-bw: nan not in {12.5,25}."},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.args).error, c.error) << c.args[0];

    // The edges of what is taken.
    const auto ok = parse({"--id", "7ff", "--rate", "22050", "--speed", "2.5", "--replay", "--odd-name.bin"});
    ASSERT_EQ(ok.error, "");
    EXPECT_EQ(ok.options.id, 0x7FF);
    EXPECT_EQ(ok.options.rate, 22050);
    EXPECT_EQ(ok.options.speed, 2.5);
    // An option that needs a value takes the next argument even when it starts with two dashes, so
    // such a file name is not mistaken for an unknown option.
    EXPECT_EQ(ok.options.replay, "--odd-name.bin");
    EXPECT_EQ(parse({"--speed", "0", "--id", "000"}).options.speed, 0.0);
}

TEST(MonitoringOptions, ValuesAndTheirDefaults)
{
    // Following one ID with --id does not count as monitoring, yet the park frequency and the AFS
    // split already hold their defaults.
    const auto plain = parse({"--id", "1A3"});
    ASSERT_EQ(plain.error, "");
    EXPECT_FALSE(plain.options.monitoring());
    EXPECT_EQ(plain.options.park, "810.0000");
    EXPECT_EQ(plain.options.afs.agency, 4);

    const auto r = parse({"--follow", "1A3,06-40,100-10F", "--lockout", "2C1", "--hold", "2.5", "--park", "851.5",
                          "--afs", "5:3:3", "--calls", "c.csv", "--talkgroups", "t.csv", "--summary", "--headless"});
    ASSERT_EQ(r.error, "") << r.error;
    const auto& o = r.options;
    EXPECT_TRUE(o.monitoring());
    // The follow list may be absent, so the test stops here before the lines below reach into it.
    ASSERT_TRUE(o.follow);
    // 06-40 is an AFS value of a 5:3:3 split: agency 6, fleet 4, subfleet 0.
    EXPECT_EQ(o.follow->position(6 << 6 | 4 << 3), 1);
    EXPECT_EQ(o.follow->position(6 << 6 | 4 << 3 | 1), -1);
    EXPECT_EQ(o.lockout.position(0x2C1), 0);
    EXPECT_EQ(o.hold_s, 2.5);
    // The frequency is brought to four decimals, so 851.5 comes back as the text 851.5000.
    EXPECT_EQ(o.park, "851.5000");
    EXPECT_EQ(o.afs.agency, 5);
    EXPECT_TRUE(o.summary);
    // With none the option holds no value at all, unlike leaving --park out, which gives 810.0000.
    EXPECT_FALSE(parse({"--id", "1", "--park", "none"}).options.park);
}

TEST(MonitoringOptions, BadValuesNameTheItem)
{
    struct Case { std::vector<const char*> args; const char* error; };
    // The common end of the sentence for a list item that cannot be read. Rows that end in a
    // quotation mark hold just the beginning, and the loop adds this text to them.
    const char* forms = " is not an ID (1A3), an AFS value (03-043), a range (100-10F), talkgroups or any.";
    // Some rows sit just outside a limit: 7FF-100 runs backwards, 4:4:4 makes 12 bits instead of
    // 11, and 810.00001 has a fifth decimal. Among the dashed items, 03-035 has three digits after
    // the dash where a 5:3:3 split is written with two, 10-1FF starts with two digits where a
    // range needs three, and 7FFF has four.
    const Case cases[] = {
        {{"--follow", "1A3,xyz"}, "--follow: \"xyz\""},
        {{"--follow", "1A3", "--lockout", "7FF-100"}, "--lockout: \"7FF-100\""},
        {{"--follow", "talkgroups"}, "--follow talkgroups needs the talkgroups file with --talkgroups."},
        {{"--follow", "1A3", "--id", "1A3"}, "--id and --follow both say what to follow; give one (an ID can stand in the follow list)."},
        {{"--id", "1A3", "--lockout", "1A4"}, "--lockout works with a follow list; add --follow."},
        {{"--id", "1A3", "--hold", "3"}, "--hold works with a follow list; add --follow."},
        {{"--afs", "4:4:4"}, "--afs takes the bits of agency, fleet and subfleet, each at least 1 and 11 in all, such as 4:4:3, not \"4:4:4\"."},
        {{"--park", "81"}, "--park takes a frequency in MHz from 100 to 999.9999, such as 810.0000, or none, not \"81\"."},
        {{"--park", "810.00001"}, "--park takes a frequency in MHz from 100 to 999.9999, such as 810.0000, or none, not \"810.00001\"."},
        {{"--headless", "--replay", "x"}, "--headless needs the followed ID with --id or a follow list with --follow, since there is no prompt to type it."},
        {{"--calls", ""}, "--calls was given an empty value; give it one or leave the option out."},
        // An item with a dash is an AFS value of the split or a range of three-digit IDs, never a guess.
        {{"--afs", "5:3:3", "--follow", "03-035"},
         "--follow: \"03-035\" is neither an AFS value of the 5:3:3 split, written like 06-43, nor a range of two three-digit IDs such as 010-01F."},
        {{"--follow", "10-1FF"},
         "--follow: \"10-1FF\" is neither an AFS value of the 4:4:3 split, written like 03-043, nor a range of two three-digit IDs such as 010-01F."},
        {{"--follow", "1A3", "--lockout", "100-7FFF"},
         "--lockout: \"100-7FFF\" is neither an AFS value of the 4:4:3 split, written like 03-043, nor a range of two three-digit IDs such as 010-01F."},
    };
    for (const auto& c : cases) {
        const std::string error = parse(c.args).error;
        const std::string want = c.error;
        // The last character decides which kind of row this is, so a complete sentence added to
        // the table must not end in a quotation mark, or the common ending would be expected after
        // it.
        if (want.back() == '"') EXPECT_EQ(error, want + forms) << c.args[0];
        else EXPECT_EQ(error, want) << c.args[0];
    }
}

// --help in the program's own words, and --version.
TEST(LinuxOptions, HelpSaysWhatTheProgramDoesWithoutTheLibrarysDecorations)
{
    const auto help = parse({"--help"});
    ASSERT_TRUE(help.help);
    // Compares the usage up to its first line break, so the opening sentence must stay on one line
    // however long it is.
    EXPECT_EQ(help.usage.substr(0, help.usage.find('\n')),
              "edacs-follow: follows the IDs you choose on an EDACS site's control channel, tuning a scanner, a radio or "
              "its own SDR to their calls.");
    // None of these may occur anywhere in the usage, so an option's own description cannot use
    // them either, not even a single opening brace.
    for (const char* decoration : {"Excludes", "FLOAT", "INT in", "{", "Print this help", ".000000", "TEXT"})
        EXPECT_EQ(help.usage.find(decoration), std::string::npos) << decoration << " in:\n" << help.usage;
    // The spaces around each entry matter: they pin the indent and show that the value's short
    // name, such as S, ends right there with nothing attached.
    for (const char* line : {"  --hold S ", "  --iq-format FORMAT ", "  --version "})
        EXPECT_NE(help.usage.find(line), std::string::npos) << line;
    EXPECT_TRUE(parse({"--version"}).version);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix and leaves the version itself open.
    EXPECT_EQ(driver::version_text().rfind("edacs-follow ", 0), 0u);

    struct Case { std::vector<const char*> args; const char* error; };
    // --hold 5000 comes without --follow here, yet the range is what gets reported. The complaint
    // that --hold needs a follow list appears only for a value within range, as in the table of
    // the test before.
    const Case ranges[] = {
        {{"--hold", "5000"}, "--hold: \"5000\" is not a number from 0 to 3600."},
        {{"--iq", "x", "--iq-rate", "10"}, "--iq-rate: \"10\" is not a number from 48000 to 20000000."},
    };
    for (const auto& c : ranges) EXPECT_EQ(parse(c.args).error, c.error) << c.args[0];
}

// A configuration file's keys are the long options; the command line wins.
TEST(ConfigFile, KeysAreTheLongOptionsAndTheCommandLineWins)
{
    const std::string dir = ::testing::TempDir();
    // Returns the path so that a call can stand inside an argument list. Mode w empties an
    // existing file, so one case's bad.toml leaves nothing behind for the next, and closing
    // flushes the text before the parser opens the file.
    const auto write = [&](const std::string& name, const std::string& text) {
        const std::string path = dir + "/" + name;
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
        return path;
    };
    // Keys are written without the dashes. A switch takes a bare true, the ID is a quoted string
    // because 1A3 is no TOML number, and an array fills the host list in its order.
    const std::string good = write("good.toml", "# one site\nrate = 44100\nheadless = true\nid = \"1A3\"\nscanner = \"none\"\n"
                                                "http = \"127.0.0.1:8080\"\nhttp-host = [\"radio.lan\", \"pi.lan\"]\n");
    auto r = parse({"--config", good.c_str(), "--audio", "-"});
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.options.rate, 44100);
    EXPECT_TRUE(r.options.headless);
    EXPECT_EQ(r.options.scanner, "none");
    EXPECT_EQ(r.options.http, "127.0.0.1:8080");
    EXPECT_EQ(r.options.http_hosts, (std::vector<std::string>{"radio.lan", "pi.lan"}));
    // --rate stands before --config on purpose of the check: 96000 must beat the file's 44100 by
    // rank, not by coming last.
    r = parse({"--rate", "96000", "--config", good.c_str(), "--audio", "-"});
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.options.rate, 96000);

    // The example the package installs is read as it stands.
    r = parse({"--config", EDACS_SOURCE_DIR "/packaging/edacs-follow.toml"});
    EXPECT_TRUE(r.error.empty()) << r.error;
    // And with the settings it offers commented out ("# key = value") taken in.
    std::ifstream example(EDACS_SOURCE_DIR "/packaging/edacs-follow.toml");
    std::string offered;
    for (std::string line; std::getline(example, line);) {
        const auto eq = line.find(" = ");
        // A setting is a line that starts with "# ", has nothing but lower-case letters and dashes
        // up to " = ", and ends in a quotation mark, true or false. For # rate = "x" the first
        // other character after position 2 is the space at 6, which is also where " = " was found.
        // Prose fails this test, and so does a commented number. An empty line fails at
        // starts_with, so back() is not reached for it.
        const bool setting = line.starts_with("# ") && eq != std::string::npos &&
                             line.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", 2) == eq &&
                             (line.back() == '"' || line.ends_with("true") || line.ends_with("false"));
        offered += (setting ? line.substr(2) : line) + "\n";
    }
    r = parse({"--config", write("offered.toml", offered).c_str()});
    EXPECT_TRUE(r.error.empty()) << r.error;
    // An empty error would not show that the settings were taken in, so two values are checked as
    // well.
    EXPECT_TRUE(r.options.homeassistant);
    EXPECT_EQ(r.options.record_layout, "call-recorder");

    struct Case {
        std::string text, said;
    };
    // Each message must give the file and the line, counted from 1: the unknown key on the second
    // line is bad.toml:2. For the missing value just the place is checked. A config key is refused
    // like any unknown one, so a file cannot name another file to read.
    for (const Case& c : std::vector<Case>{
             {"rate = 48000\nbogus = 1\n", "bad.toml:2: unknown key bogus"},
             {"headless = \"yes\"\n", "bad.toml:1: headless is a switch"},
             {"rate = {a = 1}\n", "bad.toml:1: [rate] tables are not read"},
             {"[[site]]\ncontrol = \"851.0125\"\n", "bad.toml:1: a file with tables needs a [[source]]"},
             {"rate = \n", "bad.toml:1: "},
             {"config = \"other.toml\"\n", "bad.toml:1: unknown key config"},
         }) {
        const std::string bad = write("bad.toml", c.text);
        r = parse({"--config", bad.c_str(), "--audio", "-"});
        // Searches within the message instead of comparing it whole, as the directory can stand
        // before the file name.
        EXPECT_NE(r.error.find(c.said), std::string::npos) << c.text << " -> " << r.error;
    }
    r = parse({"--config", "/nonexistent/edacs.toml"});
    EXPECT_NE(r.error.find("Cannot read the configuration /nonexistent/edacs.toml"), std::string::npos) << r.error;
}

/*
 * Turns the command line, and a config file when one is named, into checked options for one site
 * or several. The slash arguments are taken out first; the "--" arguments are then merged with the
 * file's tables, later lists winning, and given to parse_site, which lets CLI11 fill an Options
 * and a TextValues and runs the readers and cross checks over them in a fixed order. With [[site]]
 * tables, parse_sites repeats this for each pairing of site and source it tries, until every site
 * has its source. Problems come back as a sentence in ParseResult::error, and the first one found
 * ends the work. Nothing here opens a device; a config file and a SigMF recording's description
 * are read.
 */
#include "driver/options.hpp"

#include "driver/config_file.hpp"

#include "iq/sigmf.hpp"
#include "mqtt/broker.hpp"
#include "site/icecast_address.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <tuple>

namespace driver {

// A device named with --serial wins. Otherwise the COM number counts from 1 and the Linux name
// from 0, so /COM:1 gives /dev/ttyS0 and /COM:4 gives /dev/ttyS3.
std::string Options::serial_device() const
{
    if (!serial.empty()) return serial;
    return "/dev/ttyS" + std::to_string(sport - 1);
}

// The argument must already be in upper case, since the prefix is compared as it stands. Base 0
// lets the number be written in hex or octal: "/NC:0X10" is 16 and "/NC:010" is 8. Text after the
// digits is ignored, and with no digits at all there is no value, so the caller keeps what it had.
std::optional<std::int16_t> scan_dos_option(const std::string& upper_arg, const char* prefix)
{
    const std::size_t n = std::strlen(prefix);
    if (upper_arg.compare(0, n, prefix) != 0) return std::nullopt;
    const char* start = upper_arg.c_str() + n;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(start, &end, 0);
    if (end == start) return std::nullopt;
    // Clamped before the cast, which would otherwise wrap: 70000 would turn into 4464, where now
    // it becomes 32767 and the caller's own limits bring it down further.
    return static_cast<std::int16_t>(std::clamp<long>(v, INT16_MIN, INT16_MAX));
}

namespace {

// One of the values listed, without the library's "{a,b}" in --help.
template <class T>
CLI::Validator listed(std::vector<T> values)
{
    CLI::Validator v = CLI::IsMember(std::move(values));
    v.description("");
    return v;
}
CLI::Validator one_of(std::vector<std::string> values) { return listed(std::move(values)); }
CLI::Validator one_of(std::vector<double> values) { return listed(std::move(values)); }

// --help as the options' own words: each option with its value's name, no
// "Excludes:" lists or value ranges (the descriptions say them).
class PlainHelp : public CLI::Formatter {
public:
    // Gives the text after an option's name in --help: a space and the value's name, or nothing
    // for an option without one. A colon alone does not end the name, since names such as
    // HOST:PORT and A:F:S hold colons of their own; the text is cut at the first colon followed by
    // something that reads like a validator's description.
    std::string make_option_opts(const CLI::Option* opt) const override
    {
        // A validator's description comes after the type name, behind a colon: "N:INT in [1 - 9]".
        static constexpr std::string_view described[] = {"{", "FLOAT", "INT", "UINT", "TEXT", "NUMBER", "POSITIVE", "NONNEGATIVE", "FILE", "DIR", "PATH"};
        std::string type = opt->get_type_name();
        for (auto colon = type.find(':'); colon != std::string::npos; colon = type.find(':', colon + 1)) {
            const std::string_view rest = std::string_view(type).substr(colon + 1);
            std::size_t upper = 0;
            while (upper < rest.size() && rest[upper] >= 'A' && rest[upper] <= 'Z') ++upper;
            // Catches a range on a type missing from the list above: after the colon of "N:INT in
            // [1 - 9]" come three capitals and then " in [", so the name is cut to "N". In
            // "HOST:PORT" the capitals are followed by nothing, and the name stays whole.
            const bool ranged = upper > 0 && rest.substr(upper).starts_with(" in [");
            if (ranged || std::any_of(std::begin(described), std::end(described), [&](std::string_view d) { return rest.starts_with(d); })) {
                type.resize(colon);
                break;
            }
        }
        return type.empty() ? std::string() : " " + type;
    }
};

// The "--" options that take no value; every other one takes the next argument.
bool is_flag(const std::string& arg)
{
    // Must name each option declared with add_flag. One left out would make take_slash_options and
    // first_bad_argument count the argument after it as its value, so a slash option or a misspelt
    // option standing there would go unnoticed.
    return arg == "--headless" || arg == "--help" || arg == "--version" || arg == "--summary" || arg == "--record-calls-all" ||
           arg == "--record-json" || arg == "--homeassistant" || arg == "--print-config" ||
           arg == "--metrics-talkgroups" || arg == "--conversations";
}

// "810", "810.5", "851.0125": a frequency string "ddd.dddd" for 100 to 999.9999 MHz.
std::optional<std::string> park_frequency(const std::string& text)
{
    const auto point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string decimals = point == std::string::npos ? "" : text.substr(point + 1);
    const auto digits = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
    };
    // Refuses "81" and "081" for the whole part, "810." for a point with nothing behind it, and
    // "851.01251" for a fifth decimal, which the fixed form could not hold without rounding.
    if (whole.size() != 3 || whole[0] == '0' || !digits(whole) || !digits(decimals) || decimals.size() > 4 ||
        (point != std::string::npos && decimals.empty()))
        return std::nullopt;
    // Filled up with zeros to four decimals: "810" becomes "810.0000" and "810.5" becomes
    // "810.5000".
    return whole + "." + decimals + std::string(4 - decimals.size(), '0');
}

// Completes the sentence "... is not" in read_lists, so it has to read on from there.
const char* const follow_forms = "an ID (1A3), an AFS value (03-043), a range (100-10F), talkgroups or any";

} // namespace

namespace {

// A number from lo to hi. NaN and the infinities pass a plain range check
// (every comparison with NaN is false) but are no value a user means.
CLI::Validator number_in(double lo, double hi)
{
    // Ten significant digits keep the limits readable in the error: 20000000 is printed as such,
    // where plain %g would give 2e+07.
    const auto text_of = [](double v) {
        char t[32];
        std::snprintf(t, sizeof t, "%.10g", v);
        return std::string(t);
    };
    // The limits are captured by value because the validator is kept by the option and runs long
    // after this function has returned. An empty string from it means the value is good, any other
    // is the error; the empty description keeps the range out of --help.
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            char* end = nullptr;
            const double v = std::strtod(text.c_str(), &end);
            // The whole text has to be the number: "12x" stops short of the end, and an empty text
            // leaves `end` at the start. Both limits themselves are allowed.
            if (end != text.c_str() && *end == '\0' && std::isfinite(v) && v >= lo && v <= hi) return {};
            return "\"" + text + "\" is not a number from " + text_of(lo) + " to " + text_of(hi);
        },
        "");
}

// An argument quoted in an error may hold a line end or a control
// character; the error stays one line.
std::string one_line(std::string text)
{
    // The cast matters: where char is signed, the bytes of UTF-8 letters are negative and would
    // count as below 0x20, so a file name with accents would turn into question marks.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text;
}

// Applied to whatever parse returns, so none of its many error paths has to think of control
// characters itself.
ParseResult checked(ParseResult r)
{
    r.error = one_line(std::move(r.error));
    return r;
}

ParseResult parse(int argc, const char* const* argv);

// Put straight after an option's name, hence the leading space. Both ways of giving an empty value
// end in this sentence: "--log=" is caught in first_bad_argument, "--log" followed by an empty
// argument in run_parser.
constexpr const char* empty_value = " was given an empty value; give it one or leave the option out.";

// Decimal digits only: "48k" and "4.8e4" are not hertz.
std::optional<long> whole_number(const std::string& text)
{
    // At most nine digits, so stol cannot overflow even where long has 32 bits: 999999999 is still
    // below 2147483647. A sign, a point or a space is refused as well, since only digits pass.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    return std::stol(text);
}

// The least number of letters to insert, delete or replace to get from one text to the other,
// worked out with a single row of the usual table. "--hld" against "--hold" gives 1, for the
// missing letter. Equal texts give 0 and different ones at least 1, which first_bad_argument
// relies on.
std::size_t edit_distance(const std::string& a, const std::string& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    // The row for an empty start of `a`: reaching the first j letters of `b` takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // `diagonal` holds the previous row's value one column to the left. It has to be taken
        // before row[0] is overwritten with the cost of deleting the first i letters of `a`.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Kept before the cell is overwritten, since the next column needs it as its diagonal.
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The first "--" argument the program does not know, as a sentence that
// names the nearest option it does know, or an empty "--opt=" value;
// empty when all are good.
std::string first_bad_argument(const CLI::App& app, const std::vector<std::string>& args)
{
    // Runs before CLI11 sees the arguments, so that a misspelt option is answered with the nearest
    // name. It walks the list just as take_slash_options built it, options with their values
    // behind them, and has to skip values in the same way.
    const auto options = app.get_options();
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string& arg = args[k];
        if (arg.rfind("--", 0) != 0) continue;
        // For "--log=a.txt" this is "--log". Without a '=', find gives npos and the name is the
        // whole argument.
        const std::string name = arg.substr(0, arg.find('='));
        std::string nearest;
        std::size_t best = SIZE_MAX;
        for (const CLI::Option* opt : options) {
            const std::string known = opt->get_name();
            if (known == name) {
                // Zero marks a known option from here on; an unknown name cannot reach it, as its
                // distance to any other name is at least 1.
                best = 0;
                break;
            }
            // Strictly less, so among equally near names the one earlier in CLI11's list is
            // suggested.
            if (const std::size_t d = edit_distance(name, known); d < best) {
                best = d;
                nearest = known;
            }
        }
        // Just one character longer than its name, the argument can only be "--opt=" with nothing
        // behind the sign.
        if (best == 0 && name.size() + 1 == arg.size())
            return name + empty_value;
        if (best == 0) {
            // A value option's next argument is its value, even when it starts with "--".
            if (name == arg && !is_flag(name)) ++k;
            continue;
        }
        return "There is no option " + name + "; did you mean " + nearest + "?";
    }
    return {};
}

} // namespace

ParseResult parse_command_line(int argc, const char* const* argv) { return checked(parse(argc, argv)); }

// The two literals are joined when compiling, so EDACS_VERSION has to be defined as a quoted
// string.
std::string version_text() { return "edacs-follow " EDACS_VERSION; }

namespace {

// Slash arguments are scanned in order and any that is not /NC: or /COM:
// is ignored; "--" arguments, with their values, are returned for CLI11.
std::vector<std::string> take_slash_options(int argc, const char* const* argv, Options& o)
{
    // Sorts the arguments into two kinds: the slash options go straight into `o`, the rest is
    // returned in its order. A bad slash option is never an error, unlike a bad "--" one.
    std::vector<std::string> linux_args;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg.rfind("--", 0) == 0 || arg == "-h") {
            linux_args.push_back(arg);
            // The value travels with its option, or it would be looked at as an argument of its
            // own: in "--log /tmp/ids.txt" the path starts with a slash and would be dropped as an
            // unknown slash option. A value joined with '=' is already in place, and an option
            // standing last has none to take; CLI11 reports that.
            if (arg.find('=') == std::string::npos && !is_flag(arg) && arg != "-h" && k + 1 < argc)
                linux_args.push_back(argv[++k]);
            continue;
        }
        std::string temp = arg;  // read whole, however long
        std::transform(temp.begin(), temp.end(), temp.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        // When an option is repeated the last readable one counts, since each overwrites the one
        // before.
        if (auto v = scan_dos_option(temp, "/NC:")) o.nucha = *v;
        if (auto v = scan_dos_option(temp, "/COM:")) o.sport = *v;
    }
    // Out of range values are pulled in rather than refused: /NC:40 gives 31 lines and /COM:0
    // gives port 1.
    o.nucha = std::clamp<std::int16_t>(o.nucha, 3, 31);
    o.sport = std::clamp<std::int16_t>(o.sport, 1, 4);
    return linux_args;
}

// Values taken as text, so that a bad one is refused in the user's words.
struct TextValues {
    // Filled by CLI11 and turned into Options fields by the read_ functions, which then word the
    // refusal themselves.
    std::string id, rate, speed, afs, follow, lockout, park, upload_allow, upload_deny;
    // These pointers tell whether the user gave an option, which the text alone does not:
    // dereferenced, an option is true when it occurred. The CLI::App owns them, so they are good
    // only as long as the Parser that holds both.
    CLI::Option* upload_allow_option = nullptr;
    CLI::Option* upload_deny_option = nullptr;
    CLI::Option* id_option = nullptr;
    CLI::Option* rate_option = nullptr;
    CLI::Option* speed_option = nullptr;
    CLI::Option* afs_option = nullptr;
    CLI::Option* follow_option = nullptr;
    CLI::Option* lockout_option = nullptr;
    // Has no text beside it, as its value goes straight into Options::hold_s. It is kept so that
    // check_what_to_follow can tell a --hold that was given from the default.
    CLI::Option* hold_option = nullptr;
    CLI::Option* park_option = nullptr;
};

// The call log, following and the live outputs; --mqtt-subscribe, returned, excludes the sources.
CLI::Option* declare_calls_and_page(CLI::App& app, Options& o, TextValues& t)
{
    // Each option is bound to a field of `o` or `t` by reference, and CLI11 writes there during
    // the parse. Both must therefore stay where they are until the parse is over.
    app.add_option("--calls", o.calls, "call log: one line per call, CSV, or JSON lines for a name ending .jsonl")->type_name("FILE");
    app.add_flag("--conversations", o.conversations,
                 "also tell a talkgroup's calls that follow each other within the gap, on any channel, as one conversation");
    // The callback runs when a value is given, not for the default, so leaving the option out does
    // not switch conversations on.
    app.add_option("--conversation-gap", o.conversation_gap_s,
                   "the gap between calls of one conversation, in seconds (default 2; implies --conversations)")
        ->check(number_in(0.0, 600.0))->type_name("S")
        ->each([&o](const std::string&) { o.conversations = true; });
    app.add_option("--talkgroups", o.talkgroups, "talkgroup names and priorities, CSV with a header row")->type_name("FILE");
    t.afs_option = app.add_option("--afs", t.afs, "agency:fleet:subfleet bits of an ID (default 4:4:3)")->type_name("A:F:S");
    t.follow_option = app.add_option("--follow", t.follow,
                                     "IDs, AFS values, ranges, talkgroups or any to follow, by priority (1A3,03-035,100-10F)")
                          ->type_name("LIST");
    t.lockout_option = app.add_option("--lockout", t.lockout, "IDs never followed, as --follow writes them")->type_name("LIST");
    t.hold_option = app.add_option("--hold", o.hold_s, "seconds to wait on a talkgroup for its reply after its call ends")
                        ->check(number_in(0.0, 3600.0))->type_name("S");
    t.park_option = app.add_option("--park", t.park, "park frequency in MHz, or none to leave the scanner (default 810.0000)")->type_name("MHZ");
    app.add_flag("--summary", o.summary, "print calls per ID, busy share per LCN and the decode figures at the end");
    app.add_option("--http", o.http, "serve the live page and its JSON on ADDR:PORT (address default 127.0.0.1)")->type_name("ADDR:PORT");
    // The delimiter splits "radio.lan,scanner.lan" into two names; the option may also be
    // repeated.
    app.add_option("--http-host", o.http_hosts, "a name the page answers to besides its address and localhost, such as radio.lan")
        ->type_name("NAME")->delimiter(',');
    app.add_flag("--metrics-talkgroups", o.metrics_talkgroups, "with --http: a series per talkgroup in /metrics");
    app.add_option("--http-token", o.http_token, "file holding the token that allows control from the page")->type_name("FILE");
    app.add_option("--mqtt", o.mqtt, "publish calls, channels and figures to mqtt://HOST:PORT or mqtts://HOST:PORT")->type_name("URL");
    app.add_option("--mqtt-auth", o.mqtt_auth, "file holding the broker's user:password")->type_name("FILE");
    app.add_option("--mqtt-ca", o.mqtt_ca, "CA certificate that signed an mqtts:// broker's (default: the system's)")->type_name("FILE");
    app.add_option("--mqtt-prefix", o.mqtt_prefix, "first level of the topics (default edacs)")->type_name("NAME");
    // Handed back to declare_options because the source options it excludes are declared there and
    // in declare_iq_options, not here.
    auto* subscribe = app.add_option("--mqtt-subscribe", o.mqtt_subscribe,
                                     "show every site publishing to this broker on the --http page; no receiver")
                               ->type_name("URL");
    app.add_flag("--homeassistant", o.homeassistant, "with --mqtt: announce the site to Home Assistant as a device (MQTT discovery)");
    app.add_option("--homeassistant-prefix", o.homeassistant_prefix,
                   "Home Assistant's discovery prefix (default homeassistant)")->type_name("NAME");
    app.add_option("--site", o.site, "site name in topics and on the page (default: the system ID)")->type_name("NAME");
    app.add_option("--upload-rdio", o.upload_rdio, "upload each recorded call to a call server's rdio-scanner API at URL")
        ->type_name("URL");
    app.add_option("--upload-key", o.upload_key, "file holding the call server's API key")->type_name("FILE");
    t.upload_allow_option = app.add_option("--upload-allow", t.upload_allow, "upload only these talkgroups, as --follow writes them")
                                ->type_name("LIST");
    t.upload_deny_option = app.add_option("--upload-deny", t.upload_deny, "never upload these talkgroups")->type_name("LIST");
    app.add_option("--upload-queue", o.upload_queue, "folder where calls wait for the call server (default: DIR/.upload-queue of --record-calls)")
        ->type_name("DIR");
    app.add_option("--upload-queue-max", o.upload_queue_max, "calls that wait at most; beyond, the oldest are dropped (default 5000)")
        ->check(number_in(1, 10000000))->type_name("N");
    app.add_option("--on-call", o.on_call, "run CMD for each recorded call, with the recording and its JSON as the last arguments (no shell)")
        ->type_name("CMD");
    app.add_option("--icecast", o.icecast, "stream the followed calls live to an Icecast server or Broadcastify feed")
        ->type_name("icecast://HOST:PORT/MOUNT");
    app.add_option("--icecast-auth", o.icecast_auth, "file holding the Icecast source password")->type_name("FILE");
    // The vector's type is spelled out because exactly two string literals in bare braces would
    // also fit the iterator pair constructor of std::vector<double>, and the call would be
    // ambiguous between the two one_of overloads. The lists of one, three or four literals do not
    // have that problem.
    app.add_option("--icecast-format", o.icecast_format, "the stream as mp3 or opus (default: by the mount's ending; .mp3 or a Broadcastify server: mp3; else opus)")
        ->type_name("FORMAT")->check(one_of(std::vector<std::string>{"mp3", "opus"}));
    app.add_option("--db", o.db, "keep every call in this SQLite file, for the page's history (none: no history)")->type_name("FILE");
    app.add_option("--keep-days", o.keep_days, "delete calls from the history that started longer ago (default: keep them)")
        ->check(number_in(0.0, 36500.0))->type_name("N");
    return subscribe;
}

// The two IQ sources, passed back so that declare_options can make them exclude the other sources.
// The app owns both.
struct IqOptions {
    CLI::Option* iq;
    CLI::Option* sdr;
};

// IQ from an SDR or a file, the band's control channel and the followed call's voice.
IqOptions declare_iq_options(CLI::App& app, Options& o)
{
    auto* iq = app.add_option("--iq", o.iq, "IQ samples from an SDR: a file, a SigMF recording (NAME.sigmf-data), or - for standard input")->type_name("FILE");
    auto* sdr = app.add_option("--sdr", o.sdr, "live SDR through SoapySDR, device arguments such as driver=rtlsdr; list: the devices there are")->type_name("ARGS");
    app.add_option("--iq-format", o.iq_format, "IQ sample format: cu8 (rtl_sdr), cs8 (HackRF), cs16, cf32 (default cu8)")->type_name("FORMAT")
        ->check(one_of({"cu8", "cs8", "cs16", "cf32"}));
    app.add_option("--iq-rate", o.iq_rate, "IQ sample rate in Hz, 48000 to 20000000")->check(number_in(48000.0, 20e6))->type_name("HZ");
    app.add_option("--center", o.center_mhz, "centre frequency of the IQ capture in MHz")->check(number_in(1.0, 6000.0))->type_name("MHZ");
    app.add_option("--survey", o.survey, "learn the frequency table from the band's voice carriers and write it to FILE")
        ->type_name("FILE");
    // Kept as text, since it may be a list or a word; check_band takes it apart into
    // Options::control_mhz.
    app.add_option("--control", o.control, "control channel in MHz, a list of them (851.0125,851.2625) hunted through when it "
                   "moves, or all for every table frequency in the band (default: the centre)")->type_name("MHZ[,MHZ...]|all");
    app.add_option("--hunt-after", o.hunt_after_s, "with more than one control channel: the others are tried once it is silent "
                   "this long, in seconds (default 3)")->check(number_in(0.5, 600.0))->type_name("S");
    app.add_option("--control-dwell", o.control_dwell_s, "how long each control channel tried is listened to, in seconds "
                   "(default 0.5)")->check(number_in(0.05, 10.0))->type_name("S");
    app.add_option("--ppm", o.ppm, "frequency error of the SDR known beforehand, ppm")->check(number_in(-200.0, 200.0))->type_name("N");
    app.add_option("--gain", o.gain, "SDR gain in dB, or auto (default)")->type_name("DB");
    app.add_option("--voice", o.voice, "the followed call's audio: - for raw S16_LE mono 16 kHz on standard output")->type_name("-")
        ->check(one_of({"-"}));
    app.add_option("--voice-device", o.voice_device, "the followed call's audio on a sound card: default, or a PulseAudio sink name")->type_name("NAME");
    // Compared as numbers, not as text, so "25" and "25.0" are both accepted.
    app.add_option("--voice-bw", o.voice_bw_khz, "voice channel width in kHz, 12.5 or 25 (default 12.5)")->type_name("KHZ")
        ->check(one_of({12.5, 25.0}));
    app.add_option("--record-calls", o.record_calls, "write each followed call heard in the band as a file in DIR (WAV unless --record-format)")->type_name("DIR");
    app.add_option("--record-format", o.record_format, "with --record-calls: the recordings as wav (default), mp3 or opus")
        ->type_name("FORMAT")->check(one_of({"wav", "mp3", "opus"}));
    app.add_flag("--record-calls-all", o.record_calls_all, "with --record-calls: record every call in the band, not only the followed ones");
    // Two literals again, so the vector's type is written out here for the same reason as with
    // --icecast-format.
    app.add_option("--record-layout", o.record_layout,
                   "with --record-calls: flat names (default), or call-recorder: SITE/YYYY/M/D/TALKGROUP-EPOCH_HZ-call_N.wav")
        ->type_name("LAYOUT")->check(one_of(std::vector<std::string>{"flat", "call-recorder"}));
    app.add_flag("--record-json", o.record_json, "with --record-calls: a JSON file beside each recording, as call servers import them");
    return {iq, sdr};
}

// Declares the whole command line except --help, --version, --config and --print-config, which
// Parser adds. The exclusions come last because they need every source option to exist.
void declare_options(CLI::App& app, Options& o, TextValues& t)
{
    app.footer("Also accepted, in either case and any order: /NC:n channel lines shown and tracked "
               "(3..31, default 25), /COM:n slicer port COM1..COM4 (default 1).\n"
               "With no source option the live serial slicer of /COM:n is used.");
    auto* replay = app.add_option("--replay", o.replay, "edge records, little-endian 16-bit, - for standard input")->type_name("FILE");
    auto* audio = app.add_option("--audio", o.audio, "discriminator audio file, or - for raw S16_LE mono on standard input")->type_name("FILE");
    t.rate_option = app.add_option("--rate", t.rate, "sample rate of raw audio in Hz (default 48000)")->type_name("HZ");
    auto* serial = app.add_option("--serial", o.serial, "live data slicer on DEV's modem-status lines (default /dev/ttyS<n-1> from /COM:n)")->type_name("DEV");
    app.add_option("--record", o.record, "also write every edge record taken to FILE (replayable)")->type_name("FILE");
    t.id_option = app.add_option("--id", t.id, "the followed ID, 000 to 7FF in hex; skips the prompt")->type_name("HEX");
    app.add_option("--freqs", o.freqs, "the frequency table (default Edacs.dat)")->type_name("FILE");
    app.add_option("--log", o.log, "the ID log (default Edacs.txt)")->type_name("FILE");
    app.add_option("--scanner", o.scanner, "scanner byte channel: tty, file, FIFO, or none (default /dev/ttyS0)")->type_name("DEV");
    app.add_option("--rigctl", o.rigctl, "also tune a radio through the rigctld protocol at HOST:PORT")->type_name("HOST:PORT");
    app.add_option("--control-rig", o.control_rig, "the rigctld radio that receives the control channel (audio or a slicer): "
                   "tuned to --control's first, and through the list when it moves")->type_name("HOST:PORT");
    app.add_flag("--headless", o.headless, "no terminal; needs --id or --follow; ends at the end of a file source");
    app.add_option("--events", o.events, "JSON lines of what happens, - for standard output")->type_name("FILE");
    t.speed_option = app.add_option("--speed", t.speed, "replay pace of file sources, 1 = real time, 0 = as fast as possible")->type_name("X");
    CLI::Option* subscribe = declare_calls_and_page(app, o, t);
    const auto [iq, sdr] = declare_iq_options(app, o);
    // CLI11 makes an exclusion count in both directions, so each pair is written once: replay has
    // four others to name, audio three, serial two and iq one, ten pairs for five sources. Each
    // call returns the option it was made on, which lets them be chained. A new source has to be
    // added to each of these lines.
    replay->excludes(audio)->excludes(serial)->excludes(iq)->excludes(sdr);
    audio->excludes(serial)->excludes(iq)->excludes(sdr);
    serial->excludes(iq)->excludes(sdr);
    iq->excludes(sdr);
    subscribe->excludes(replay)->excludes(audio)->excludes(serial)->excludes(iq)->excludes(sdr);
}

// CLI11's own reading: false when it ended the parse (help or an error in result).
bool run_parser(CLI::App& app, const std::vector<std::string>& linux_args, ParseResult& result)
{
    // Looked at first, since CLI11 would stop at an unknown option with its own words and without
    // a suggestion.
    if (std::string bad = first_bad_argument(app, linux_args); !bad.empty()) {
        result.error = std::move(bad);
        return false;
    }
    // App::parse with a vector takes its arguments from the back, so the first one has to stand
    // last. In the given order, values would be read before their options.
    std::vector<std::string> reversed(linux_args.rbegin(), linux_args.rend());
    try {
        // The order of the handlers matters: the help and version requests are themselves kinds of
        // ParseError, and behind the general handler they would be reported as errors.
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        result.help = true;
        return false;
    } catch (const CLI::CallForVersion&) {
        result.version = true;
        return false;
    } catch (const CLI::ParseError& e) {
        result.error = e.what();
        // CLI11's messages may lack the full stop the program's own sentences end with.
        if (!result.error.empty() && result.error.back() != '.') result.error += '.';
        return false;
    }
    // An empty value names nothing; falling back to a default would hide the mistake.
    for (const CLI::Option* opt : app.get_options()) {
        // Reached after a successful parse, for the form "--log" with an empty argument behind it,
        // which CLI11 accepts. One empty value among several is enough to refuse.
        const auto& given = opt->results();
        if (std::any_of(given.begin(), given.end(), [](const std::string& v) { return v.empty(); })) {
            result.error = opt->get_name() + empty_value;
            return false;
        }
    }
    return true;
}

// The first of the readers parse_site runs. They share one form: an empty string when all is well,
// else the sentence to show, and a field of `o` is left at its default when its option was not
// given.
std::string read_rate_and_speed(const TextValues& t, Options& o)
{
    if (*t.rate_option) {
        const auto hz = whole_number(t.rate);
        if (!hz || *hz < 22050 || *hz > 192000)
            return "--rate takes hertz, such as 48000 (22050 to 192000), not \"" + t.rate + "\".";
        o.rate = static_cast<int>(*hz);
        // Lets later code tell --rate 48000 from the default of the same value.
        o.rate_given = true;
    }
    if (*t.speed_option) {
        char* end = nullptr;
        const double v = std::strtod(t.speed.c_str(), &end);
        // The text must be used up to its end, and finite: "2x", "nan" and "inf" are refused here
        // along with negative factors. Zero passes, as it has a meaning of its own.
        if (end == t.speed.c_str() || *end != '\0' || !std::isfinite(v) || v < 0)
            return "--speed takes 0 (as fast as possible) or a positive factor such as 1 or 2.5, not \"" + t.speed +
                   "\".";
        o.speed = v;
    }
    return {};
}

// Two different refusals: text that is not a hex ID at all, and one that reads well but lies above
// the highest ID, such as 800. What passes is at most 7FF, or 2047, and so fits the 16-bit field.
std::string read_id(const TextValues& t, Options& o)
{
    if (!*t.id_option) return {};
    const auto v = tracking::parse_hex_id(t.id);
    if (!v) return "--id takes one to three hexadecimal digits, such as 1A5, not \"" + t.id + "\".";
    if (*v > tracking::max_id) return "IDs run 000 to 7FF, so --id " + t.id + " can never be heard.";
    o.id = static_cast<std::int16_t>(*v);
    return {};
}

// The band's options need IQ samples; the voice on standard output needs it free.
std::string check_band(const TextValues&, Options& o)
{
    // control_mhz is always rebuilt from the text. It stays empty for "all" and "auto" and when
    // --control is not given, and band_holds then treats the band as unknown.
    o.control_mhz.clear();
    if (!o.control.empty() && o.control != "auto" && o.control != "all") {
        std::stringstream list(o.control);
        std::string one;
        while (std::getline(list, one, ',')) {
            char* end = nullptr;
            const double mhz = std::strtod(one.c_str(), &end);
            // Written as "not within" rather than "below or above": with NaN every comparison is
            // false, so only this form refuses it. An empty item, as in "851.0125,,851.2625", is
            // refused because strtod does not move past its start.
            if (end == one.c_str() || *end != '\0' || !(mhz >= 1.0 && mhz <= 6000.0))
                return "--control takes frequencies in MHz such as 851.0125 or 851.0125,851.2625, or all, not \"" + o.control + "\".";
            // Named twice is one channel, or the hunt would try it twice.
            if (std::none_of(o.control_mhz.begin(), o.control_mhz.end(), [&](double f) { return std::abs(f - mhz) < 1e-6; }))
                o.control_mhz.push_back(mhz);
        }
        // getline gives no last, empty item for "851.0125,", so a comma at the end has to be
        // looked for separately.
        if (o.control_mhz.empty() || o.control.back() == ',')
            return "--control takes frequencies in MHz such as 851.0125 or 851.0125,851.2625, or all, not \"" + o.control + "\".";
    }
    if (o.band_input() && !o.control_rig.empty())
        return "--control-rig tunes the radio that feeds audio or a slicer; with IQ the band itself is searched, so leave it out.";
    // --control has two uses: with IQ it names channels in the band, and with --control-rig it
    // gives the frequencies to tune that radio to. Without IQ it is therefore accepted when the
    // rig is there, while the other options in this test have no such second use.
    if (!o.band_input() && ((!o.control.empty() && o.control_rig.empty()) || o.center_mhz || o.iq_rate || !o.iq_format.empty() || o.ppm ||
                            !o.voice.empty() || !o.voice_device.empty() || !o.record_calls.empty()))
        return "--control, --center, --iq-rate, --iq-format, --ppm, --voice, --voice-device and --record-calls "
               "work on IQ samples; give --iq FILE or --sdr ARGS.";
    if (!o.survey.empty() && !o.band_input())
        return "--survey learns the channels from IQ samples; give --iq FILE or --sdr ARGS.";
    // Since --record-calls was refused above without IQ samples, needing it here means the
    // recording options need IQ too. The layout and format are compared with their defaults, so
    // writing out --record-layout flat without a folder passes.
    if (o.record_calls_all && o.record_calls.empty())
        return "--record-calls-all needs the folder to record into, given with --record-calls DIR.";
    if (o.record_layout != "flat" && o.record_calls.empty())
        return "--record-layout names the recordings: give their folder with --record-calls DIR.";
    if (o.record_json && o.record_calls.empty())
        return "--record-json writes beside the recordings: give their folder with --record-calls DIR.";
    if (o.record_format != "wav" && o.record_calls.empty())
        return "--record-format is the recordings' format: give their folder with --record-calls DIR.";
    // Raw audio and JSON lines mixed in one stream could be read by neither receiver, and the
    // screen would mix with the audio in the same way.
    if (o.voice == "-" && o.events == "-")
        return "--voice - and --events - cannot both use standard output; write the events to a file.";
    if (o.voice == "-" && !o.headless)
        return "--voice - needs --headless, since the terminal screen uses standard output; or use --voice-device.";
    return {};
}

std::string check_page_and_mqtt(const TextValues&, Options& o)
{
    if (!o.mqtt_subscribe.empty() && o.http.empty())
        return "--mqtt-subscribe shows the sites on the web page: give --http ADDR:PORT too.";
    if (o.metrics_talkgroups && o.http.empty())
        return "--metrics-talkgroups adds to the page server's /metrics: give --http ADDR:PORT too.";
    // The site name may be left empty, as the system ID then stands in for it, so it is checked
    // only when given. The two prefixes below are checked on every run, even when MQTT is not
    // used.
    if (!o.site.empty())
        if (std::string why = mqtt::topic_part_error(o.site, "--site"); !why.empty()) return why;
    if (std::string why = mqtt::topic_part_error(o.mqtt_prefix, "--mqtt-prefix"); !why.empty()) return why;
    if (o.homeassistant && o.mqtt.empty())
        return "--homeassistant announces the site through the MQTT broker: give --mqtt URL too.";
    if (std::string why = mqtt::topic_part_error(o.homeassistant_prefix, "--homeassistant-prefix"); !why.empty()) return why;
    return {};
}

// Has to run before read_lists: a value such as 03-043 means a different ID under a different
// split. Without --afs, `o` keeps its default split.
std::string read_afs(const TextValues& t, Options& o)
{
    if (!*t.afs_option) return {};
    const auto split = tracking::parse_afs_split(t.afs);
    if (!split)
        return "--afs takes the bits of agency, fleet and subfleet, each at least 1 and 11 in all, such as 4:4:3, not \"" +
               t.afs + "\".";
    o.afs = *split;
    return {};
}

// After --afs, which the lists' AFS values are read with.
std::string read_lists(const TextValues& t, Options& o)
{
    // The text goes in by pointer and the option pointer serves as the key: comparing it with
    // follow_option further down decides which list is filled.
    for (auto [opt, text, name] : {std::tuple{t.follow_option, &t.follow, "--follow"},
                                   std::tuple{t.lockout_option, &t.lockout, "--lockout"}}) {
        if (!*opt) continue;
        auto parsed = tracking::parse_follow_list(*text, o.afs);
        // `why` is set for some bad items and replaces the general list of accepted forms when it
        // is; the item itself is named either way.
        if (!parsed.list)
            return std::string(name) + ": \"" + parsed.bad_item + "\" " +
                   (parsed.why.empty() ? std::string("is not ") + follow_forms : parsed.why) + ".";
        // The word "talkgroups" in a list stands for what the --talkgroups file holds, so without
        // that file there is nothing it could mean.
        if (parsed.list->talkgroups && o.talkgroups.empty())
            return std::string(name) + " talkgroups needs the talkgroups file with --talkgroups.";
        if (opt == t.follow_option) o.follow = std::move(*parsed.list);
        else o.lockout = std::move(*parsed.list);
    }
    for (auto [opt, text, name] : {std::tuple{t.upload_allow_option, &t.upload_allow, "--upload-allow"},
                                   std::tuple{t.upload_deny_option, &t.upload_deny, "--upload-deny"}}) {
        if (!*opt) continue;
        auto parsed = tracking::parse_follow_list(*text, o.afs);
        // The upload lists go through the same parser but may not use the word "talkgroups". When
        // the list did parse, that word is the culprit and is named in the error, since the parser
        // then has no bad item to report.
        if (!parsed.list || parsed.list->talkgroups)
            return std::string(name) + ": \"" + (parsed.list ? std::string("talkgroups") : parsed.bad_item) +
                   "\" is not an ID (1A3), an AFS value (03-043), a range (100-10F) or any.";
        if (opt == t.upload_allow_option) o.upload_allow = std::move(*parsed.list);
        else o.upload_deny = std::move(*parsed.list);
    }
    return {};
}

// Three outcomes: without the option the default stays, "none" empties the optional so that the
// scanner is not parked, and a frequency is stored in its four decimal form, "810" as "810.0000".
std::string read_park(const TextValues& t, Options& o)
{
    if (!*t.park_option) return {};
    if (t.park == "none") {
        o.park.reset();
    } else if (auto f = park_frequency(t.park)) {
        o.park = *f;
    } else {
        return "--park takes a frequency in MHz from 100 to 999.9999, such as 810.0000, or none, not \"" + t.park +
               "\".";
    }
    return {};
}

// One ID or a follow list, and what only a follow list takes.
std::string check_what_to_follow(const TextValues& t, Options& o)
{
    // Looks at o.id and o.follow, so it has to run after read_id and read_lists have filled them.
    if (o.follow && o.id) return "--id and --follow both say what to follow; give one (an ID can stand in the follow list).";
    // Asks whether the options were given rather than what they hold, since --hold has a default
    // that would look like a value. With both given, --lockout is the one named.
    if (!o.follow && (*t.lockout_option || *t.hold_option))
        return std::string(*t.lockout_option ? "--lockout" : "--hold") + " works with a follow list; add --follow.";
    return {};
}

// Options that are fine one by one but not together.
std::string check_combinations(const Options& o)
{
    // --mqtt-subscribe is let through because main hands such a run to the viewer, which follows
    // no ID of its own.
    if (o.headless && !o.id && !o.follow && o.mqtt_subscribe.empty())
        return "--headless needs the followed ID with --id or a follow list with --follow, since there is no prompt to "
               "type it.";
    if (o.events == "-" && !o.headless)
        return "--events - writes to standard output, which the screen uses; add --headless or give a file.";
    // One sentence serves both options; when both are given, --upload-rdio is the one named.
    if ((!o.upload_rdio.empty() || !o.on_call.empty()) && o.record_calls.empty())
        return std::string(o.upload_rdio.empty() ? "--on-call" : "--upload-rdio") +
               " hands on each call's recording: give --record-calls DIR (with --iq or --sdr) too.";
    if (!o.upload_rdio.empty() && o.upload_key.empty())
        return "--upload-rdio needs the call server's API key, in a file given with --upload-key FILE.";
    if (o.icecast.empty() && (!o.icecast_auth.empty() || !o.icecast_format.empty()))
        return "--icecast-auth and --icecast-format belong to a stream: give it with --icecast icecast://HOST:PORT/MOUNT.";
    if (!o.icecast.empty()) {
        std::string error;
        // Called for its checks alone: the parsed address is dropped and the error, if any, is
        // passed on.
        if (!site::parse_icecast_address(o.icecast, o.icecast_format, error)) return error;
        if (!o.band_input())
            return "--icecast streams the followed calls as the program hears them from IQ samples; give --iq FILE or --sdr ARGS.";
        if (o.icecast_auth.empty())
            return "--icecast needs the source password, in a file given with --icecast-auth FILE (never on the command line).";
    }
    return {};
}

// The app every parse reads the options with; `config` and `print_config` take those two.
struct Parser {
    // The app holds references to `texts`, `config`, `print_config` and the Options given to the
    // constructor, so a Parser stays in place and must not outlive those Options. Apart from
    // parse_site, it is also built over a scratch Options where just the knowledge of which
    // options exist is needed.
    CLI::App app{"edacs-follow: follows the IDs you choose on an EDACS site's control channel, tuning a scanner, a radio or its own SDR to their calls.",
                 "edacs-follow"};
    TextValues texts;
    // Bound so that CLI11 accepts --config and lists it in the help. The value is not used from
    // here: parse finds the file's name in the raw arguments, before any app reads them.
    std::string config;
    bool print_config = false;

    explicit Parser(Options& o)
    {
        // Set before the options are declared, and used whenever app.help() is asked for.
        app.formatter(std::make_shared<PlainHelp>());
        app.set_help_flag("-h,--help", "show this help and end");
        app.set_version_flag("--version", version_text(), "show the program's version and end");
        declare_options(app, o, texts);
        app.add_option("--config", config, "read options from a TOML file whose keys are the long options, with [[source]] and [[site]] tables for several sites; the command line wins")
            ->type_name("FILE");
        app.add_flag("--print-config", print_config, "print the options in effect as a file --config reads, and end");
    }
};

// One site's options from its arguments, checked.
void parse_site(const Options& base, const std::vector<std::string>& args, ParseResult& result)
{
    // Works directly in result.options, starting from `base`, which carries the slash options. A
    // call therefore never sees what an earlier one left there, and parse_sites can try one source
    // after another.
    Options& o = result.options;
    o = base;
    Parser parser(o);
    // Filled before the parse, so the caller has the usage text whether the parse ends in success,
    // help or an error.
    result.usage = parser.app.help();
    if (!run_parser(parser.app, args, result)) return;
    result.print_config = parser.print_config;
    // Leaves before the checks, as listing devices needs none of what a run needs, such as an ID
    // with --headless.
    if (o.sdr == "list") {
        result.list_sdr = true;
        return;
    }
    // In order: the lists are read with the split --afs gives.
    for (const auto& read : {read_rate_and_speed, read_id, check_band, check_page_and_mqtt, read_afs, read_lists, check_what_to_follow, read_park}) {
        // The first error ends the reading, so the user sees one problem at a time, and later
        // readers may count on the earlier ones having succeeded.
        if (result.error = read(parser.texts, o); !result.error.empty()) return;
    }
    // Last, because it compares fields from all the readers.
    result.error = check_combinations(o);
}

// The band a site's options give, when known without opening it: the control channels inside it.
bool band_holds(const Options& o)
{
    // False means "outside" and also "not known": no IQ source, no listed control channel, or no
    // centre or rate to work with. parse_sites then looks for a source by other means.
    if (!o.band_input() || o.control_mhz.empty()) return false;
    std::optional<double> center = o.center_mhz, rate = o.iq_rate;
    // A SigMF recording carries its own centre and rate; they only fill in what the options leave
    // open, so a value the user gave still counts.
    if (!o.iq.empty() && iq::is_sigmf(o.iq)) {
        const iq::SigmfRecording rec = iq::read_sigmf(o.iq);
        if (!center && rec.center_hz) center = *rec.center_hz / 1e6;
        if (!rate) rate = rec.rate_hz;
    }
    if (!center || !rate) return false;
    // Every listed channel must lie inside with 12500 Hz to spare. With the centre at 851.5 MHz
    // and a rate of 2400000, 851.0125 is 487500 Hz away; plus 12500 that is 500000, below the half
    // rate of 1200000, so it fits. With the centre at 852.25 the sum is 1250000 and it does not.
    return std::all_of(o.control_mhz.begin(), o.control_mhz.end(),
                       [&](double mhz) { return std::abs(mhz - *center) * 1e6 + 12500.0 < *rate / 2; });
}

// Per-site outputs two sites cannot share, and what a second site must say for itself.
std::string check_sites(const std::vector<Options>& sites, const std::vector<int>& lines, const std::string& file)
{
    // Pairs a key's name in the config file with the field it sets, so that one loop can compare
    // all the outputs and name the one at fault.
    struct Own {
        const char* key;
        std::string Options::*path;
    };
    // `lines` runs parallel to `sites` and gives each site's line in the file for the errors. Each
    // site is compared with all those before it, so the error points at the later of the two.
    for (std::size_t k = 0; k < sites.size(); ++k) {
        const std::string where = file + ":" + std::to_string(lines[k]) + ": ";
        if (k > 0 && !sites[k].id && !sites[k].follow)
            return where + "a site after the first needs id or follow, since only the first is asked for its ID.";
        for (std::size_t j = 0; j < k; ++j)
            for (const Own& own : {Own{"log", &Options::log}, Own{"calls", &Options::calls}, Own{"events", &Options::events},
                                   Own{"record", &Options::record}, Own{"record-calls", &Options::record_calls},
                                   Own{"scanner", &Options::scanner}}) {
                const std::string& a = sites[k].*own.path;
                // Values that write nowhere, or to /dev/null, may be shared. Defaults count like
                // any other value: two sites that both leave the log at Edacs.txt are refused, and
                // so are two that both send events to "-".
                if (a.empty() || a == "none" || a == "/dev/null" || a != sites[j].*own.path) continue;
                return where + "this site's " + own.key + " " + a + " is the site's at line " + std::to_string(lines[j]) +
                       " too; give each [[site]] its own " + own.key + ".";
            }
    }
    return {};
}

// A file with [[source]] and [[site]] tables: each site's options, the
// command line over its table, its table over its source's, that over the
// top; each site taken from the source whose band holds its control
// channel, or else from the next source with no band of its own.
void parse_sites(const Options& base, const ConfigLayout& layout, const std::string& file,
                 const std::vector<std::string>& command_line, ParseResult& result)
{
    // Marks the sources that already feed a site. A source whose band holds several control
    // channels may be used again; the fallback further down passes over used ones.
    std::vector<bool> used(layout.sources.size(), false);
    std::vector<int> lines;
    for (const ConfigTable& site : layout.sites) {
        const std::string where = file + ":" + std::to_string(site.line) + ": ";
        std::optional<std::size_t> chosen;
        std::string unparsed;   // what is wrong with the site on the first source, when it parses on none
        bool parsed = false;
        // A band not yet taken first: two dongles on the same band feed a site each.
        for (const bool taken_too : {false, true})
            for (std::size_t s = 0; s < layout.sources.size() && !chosen; ++s) {
                if (used[s] && !taken_too) continue;
                ParseResult one;
                // Later lists win in the merge, so the order here is the order of precedence: the
                // file's top, the source, the site, the command line.
                parse_site(base, merge_arguments({layout.top, layout.sources[s].args, site.args, command_line}), one);
                if (one.error.empty() && band_holds(one.options)) chosen = s;
                // The site may fail to parse on one source and not on another, for instance when
                // it needs IQ. Its error is reported only if no source suits it, and then the
                // first source's is taken to stand for them all.
                if (s == 0) unparsed = one.error;
                parsed = parsed || one.error.empty();
            }
        if (!chosen && !parsed) {
            result.error = where + unparsed;
            return;
        }
        // No band was known to hold the site. The source is now parsed without the site's and the
        // command line's options, to see what it is by itself: an audio, replay or serial source
        // has no band and is taken, and a lone source is taken whatever it is, as there is no
        // choice to get wrong.
        for (std::size_t s = 0; s < layout.sources.size() && !chosen; ++s) {
            if (used[s]) continue;
            ParseResult one;
            parse_site(base, merge_arguments({layout.top, layout.sources[s].args}), one);
            if (!one.options.band_input() || layout.sources.size() == 1) chosen = s;
        }
        if (!chosen) {
            result.error = where + "this site's control channel lies in no [[source]]'s band; give its control = MHZ inside one, "
                                   "or a [[source]] of its own.";
            return;
        }
        ParseResult one;
        // Parsed once more with the chosen source, since the results of the search were thrown
        // away and the fallback never tried this combination without looking at errors.
        parse_site(base, merge_arguments({layout.top, layout.sources[*chosen].args, site.args, command_line}), one);
        if (!one.error.empty()) {
            result.error = where + one.error;
            return;
        }
        if (used[*chosen] && !one.options.band_input()) {
            result.error = where + "only an IQ file or an SDR can feed two sites; give this [[site]] a [[source]] of its own.";
            return;
        }
        // From here sites, source_of and lines grow together, so that one index stands for the
        // same site in all three; check_sites and printed_config depend on it.
        used[*chosen] = true;
        result.sites.push_back(std::move(one.options));
        result.source_of.push_back(*chosen);
        result.print_config = one.print_config;
        lines.push_back(site.line);
    }
    // An unused source is refused rather than ignored, as it most likely means a wrong control
    // frequency or centre.
    for (std::size_t s = 0; s < layout.sources.size(); ++s)
        if (!used[s]) {
            result.error = file + ":" + std::to_string(layout.sources[s].line) +
                           ": this [[source]] holds no [[site]]'s control channel; give a site whose control lies in its "
                           "band, or leave the source out.";
            return;
        }
    if (std::string why = check_sites(result.sites, lines, file); !why.empty()) {
        result.error = why;
        return;
    }
    // Callers that look at a single set of options get the first site's. There is one, since parse
    // calls this function only when the file has a [[site]].
    result.options = result.sites.front();
}

// The options in effect as a file that --config reads back.
std::string printed_config(const ConfigLayout& layout, const std::vector<std::string>& command_line,
                           const std::vector<std::size_t>& source_of)
{
    // Nothing is parsed into these; the app is needed because toml_of_arguments looks the options
    // up in it.
    Options scratch;
    Parser parser(scratch);
    const auto keys_of = [](const std::vector<std::string>& args, KeyPlace place, bool all) {
        std::vector<std::string> out;
        for (std::size_t k = 0; k < args.size(); ++k) {
            if (args[k].rfind("--", 0) != 0) continue;
            // For "--log=a.txt" the sign is at 5, so 3 characters are taken: "log". Without a
            // sign, npos less 2 is still far beyond the end and the rest of the argument is taken.
            const std::string name = args[k].substr(2, args[k].find('=') - 2);
            const bool mine = all || key_place(name) == place;
            // An option's values run up to the next "--" argument, so they are kept or left out
            // together with it. From "--log", "a.txt", "--headless" the first step covers two
            // arguments and the second one.
            std::size_t end = k + 1;
            while (end < args.size() && args[end].rfind("--", 0) != 0) ++end;
            if (mine) out.insert(out.end(), args.begin() + static_cast<long>(k), args.begin() + static_cast<long>(end));
            // One less than `end`, as the loop's own increment follows.
            k = end - 1;
        }
        return out;
    };
    if (layout.sites.empty())
        return "# edacs-follow --config: the options in effect\n" +
               toml_of_arguments(merge_arguments({layout.top, command_line}), parser.app);
    // Every site's merged keys, split where each belongs.
    std::string out = "# edacs-follow --config: the options in effect\n";
    // Only the command line's program-wide keys belong at the top. Its source and site keys are
    // merged into each table below, where they win over what the file says.
    const std::vector<std::string> top = merge_arguments({layout.top, keys_of(command_line, KeyPlace::program, false)});
    out += toml_of_arguments(keys_of(top, KeyPlace::program, false), parser.app);
    std::vector<bool> printed(layout.sources.size(), false);
    for (std::size_t k = 0; k < layout.sites.size(); ++k) {
        const std::size_t s = source_of[k];
        // The same four lists in the same order as in parse_sites, so what is printed is what each
        // site was really parsed with.
        const std::vector<std::string> all = merge_arguments({layout.top, layout.sources[s].args, layout.sites[k].args, command_line});
        // A source that feeds two sites is written once, in front of the first of them, with that
        // site's merged arguments. Sources thus appear in the order they are first used.
        if (!printed[s]) {
            printed[s] = true;
            out += "\n[[source]]\n" + toml_of_arguments(keys_of(all, KeyPlace::source, false), parser.app);
        }
        out += "\n[[site]]\n" + toml_of_arguments(keys_of(all, KeyPlace::site, false), parser.app);
    }
    return out;
}

// Reads the command line in two rounds: once for the config file's name, then in full together
// with what the file holds. Slash options go into `base`, which every site starts from.
ParseResult parse(int argc, const char* const* argv)
{
    ParseResult result;
    Options base;
    const std::vector<std::string> linux_args = take_slash_options(argc, argv, base);
    std::string file;
    for (std::size_t k = 0; k < linux_args.size(); ++k) {
        const std::string& a = linux_args[k];
        // Accepts "--config FILE" and "--config=FILE"; the nine characters cut off in the second
        // are "--config=" itself. Any other argument goes on to the next, and the first match ends
        // the loop.
        if (a == "--config" && k + 1 < linux_args.size()) file = linux_args[k + 1];
        else if (a.rfind("--config=", 0) == 0) file = a.substr(9);
        else continue;
        break;
    }
    ConfigLayout layout;
    if (!file.empty()) {
        // The file is read against the app's declared options, which supply its valid keys, before
        // any site is parsed.
        Options scratch;
        Parser parser(scratch);
        layout = read_config_file(file, parser.app);
        if (!layout.error.empty()) {
            result.error = std::move(layout.error);
            Parser usage(scratch);
            result.usage = usage.app.help();
            return result;
        }
    }
    if (layout.sites.empty()) {
        parse_site(base, merge_arguments({layout.top, linux_args}), result);
        if (result.error.empty() && !result.help && !result.version) {
            // Without [[site]] tables the run is one site on source 0, set only on success, so
            // callers can treat both kinds of configuration alike.
            result.sites = {result.options};
            result.source_of = {0};
        }
    } else {
        // The command line by itself may well be incomplete, for example --headless with the ID in
        // the file, so an error found here is dropped with the rest of the result; only the usage
        // text is carried over.
        parse_site(base, linux_args, result);   // --help, --version and the usage
        if (result.help || result.version) return result;
        std::string usage = std::move(result.usage);
        result = ParseResult{};
        result.usage = std::move(usage);
        parse_sites(base, layout, file, linux_args, result);
    }
    // Comes last because it needs source_of, and because options that did not pass the checks are
    // not worth printing.
    if (result.error.empty() && result.print_config) result.printed_config = printed_config(layout, linux_args, result.source_of);
    return result;
}

} // namespace

} // namespace driver

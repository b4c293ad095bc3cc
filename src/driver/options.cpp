#include "driver/options.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace driver {

std::string Options::serial_device() const
{
    if (!serial.empty()) return serial;
    return "/dev/ttyS" + std::to_string(sport - 1);
}

std::optional<std::int16_t> scan_dos_option(const std::string& upper_arg, const char* prefix)
{
    const std::size_t n = std::strlen(prefix);
    if (upper_arg.compare(0, n, prefix) != 0) return std::nullopt;
    const char* start = upper_arg.c_str() + n;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(start, &end, 0);
    if (end == start) return std::nullopt;
    return static_cast<std::int16_t>(std::clamp<long>(v, INT16_MIN, INT16_MAX));
}

namespace {

// The "--" options that take no value; every other one takes the next argument.
bool is_flag(const std::string& arg)
{
    return arg == "--headless" || arg == "--help";
}

} // namespace

namespace {

// An argument quoted in an error may hold a line end or a control
// character; the error stays one line.
std::string one_line(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text;
}

ParseResult checked(ParseResult r)
{
    r.error = one_line(std::move(r.error));
    return r;
}

ParseResult parse(int argc, const char* const* argv);

} // namespace

ParseResult parse_command_line(int argc, const char* const* argv) { return checked(parse(argc, argv)); }

namespace {

ParseResult parse(int argc, const char* const* argv)
{
    ParseResult result;
    Options& o = result.options;

    // DOS arguments are scanned in order and any that is not an option is
    // ignored; "--" arguments (with their values) go to the Linux parser.
    std::vector<std::string> linux_args;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg.rfind("--", 0) == 0 || arg == "-h") {
            linux_args.push_back(arg);
            if (arg.find('=') == std::string::npos && !is_flag(arg) && arg != "-h" && k + 1 < argc)
                linux_args.push_back(argv[++k]);
            continue;
        }
        std::string temp = arg;  // read whole, however long
        std::transform(temp.begin(), temp.end(), temp.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (auto v = scan_dos_option(temp, "/NC:")) o.nucha = *v;
        if (auto v = scan_dos_option(temp, "/COM:")) o.sport = *v;
    }
    o.nucha = std::clamp<std::int16_t>(o.nucha, 3, 31);
    o.sport = std::clamp<std::int16_t>(o.sport, 1, 4);

    CLI::App app{"edacs-follow: follows one ID on an EDACS site's control channel.", "edacs-follow"};
    app.footer("DOS options, either case, any order: /NC:n channels shown (3..31, default 25), "
               "/COM:n slicer port (1..4, default 1).\n"
               "With no source option the live serial slicer of /COM:n is used.");
    std::string id_text;
    double speed = 0;
    auto* replay = app.add_option("--replay", o.replay, "edge records, little-endian 16-bit, - for standard input");
    auto* audio = app.add_option("--audio", o.audio, "discriminator audio file, or - for raw S16_LE mono on standard input");
    app.add_option("--rate", o.rate, "sample rate of raw audio in Hz (default 48000)")->check(CLI::Range(22050, 192000));
    auto* serial = app.add_option("--serial", o.serial, "live data slicer on DEV's modem-status lines (default /dev/ttyS<n-1> from /COM:n)");
    app.add_option("--record", o.record, "also write every edge record taken to FILE (replayable)");
    auto* id = app.add_option("--id", id_text, "the followed ID, up to three hex digits; skips the prompt");
    app.add_option("--freqs", o.freqs, "the frequency table (default Edacs.dat)");
    app.add_option("--log", o.log, "the ID log (default Edacs.txt)");
    app.add_option("--scanner", o.scanner, "scanner byte channel: tty, file, FIFO, or none (default /dev/ttyS0)");
    app.add_option("--rigctl", o.rigctl, "also tune a radio through the rigctld protocol at HOST:PORT");
    app.add_flag("--headless", o.headless, "no terminal; needs --id; ends at the end of a file source");
    app.add_option("--events", o.events, "JSON lines of what happens, - for standard output");
    auto* sp = app.add_option("--speed", speed, "replay pace of file sources, 1 = real time, 0 = as fast as possible")
                   ->check(CLI::NonNegativeNumber);
    app.add_option("--http", o.http, "serve the live page and its JSON on ADDR:PORT (address default 127.0.0.1)");
    app.add_option("--http-token", o.http_token, "file holding the token that allows control from the page");
    app.add_option("--mqtt", o.mqtt, "publish calls, channels and figures to mqtt://HOST:PORT or mqtts://HOST:PORT");
    app.add_option("--mqtt-auth", o.mqtt_auth, "file holding the broker's user:password");
    app.add_option("--mqtt-ca", o.mqtt_ca, "CA certificate that signed an mqtts:// broker's (default: the system's)");
    app.add_option("--mqtt-prefix", o.mqtt_prefix, "first level of the topics (default edacs)");
    auto* subscribe = app.add_option("--mqtt-subscribe", o.mqtt_subscribe,
                                     "show every site publishing to this broker on the --http page; no receiver");
    app.add_option("--site", o.site, "site name in topics and on the page (default: the system ID)");
    subscribe->excludes(replay)->excludes(audio)->excludes(serial);
    replay->excludes(audio)->excludes(serial);
    audio->excludes(serial);
    result.usage = app.help();

    std::vector<std::string> reversed(linux_args.rbegin(), linux_args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        result.help = true;
        return result;
    } catch (const CLI::ParseError& e) {
        result.error = e.what();
        if (!result.error.empty() && result.error.back() != '.') result.error += '.';
        return result;
    }
    if (*sp) o.speed = speed;
    if (*id) {
        const bool hex = !id_text.empty() && id_text.size() <= 3 &&
                         std::all_of(id_text.begin(), id_text.end(), [](unsigned char c) { return std::isxdigit(c); });
        if (!hex) {
            result.error = "--id takes one to three hexadecimal digits, such as 1A5, not \"" + id_text + "\".";
            return result;
        }
        o.id = static_cast<std::int16_t>(std::stoi(id_text, nullptr, 16));
    }
    if (!o.mqtt_subscribe.empty() && o.http.empty()) {
        result.error = "--mqtt-subscribe shows the sites on the web page: give --http ADDR:PORT too.";
        return result;
    }
    const auto topic_safe = [](const std::string& s) {
        return s.find_first_of("/+#") == std::string::npos &&
               std::none_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20; });
    };
    if (!topic_safe(o.site) || o.mqtt_prefix.empty() || !topic_safe(o.mqtt_prefix)) {
        result.error = "--site and --mqtt-prefix are one topic level each: no /, + or #, and --mqtt-prefix not empty.";
        return result;
    }
    if (o.headless && !o.id && o.mqtt_subscribe.empty()) {
        result.error = "--headless needs the followed ID with --id, since there is no prompt to type it.";
        return result;
    }
    return result;
}

} // namespace

} // namespace driver

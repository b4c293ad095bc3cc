// edacs-synth: makes an EDACS control channel from a scenario, as messages,
// bits, or the edge records the capture hardware would take from a slicer.
#include "iq/iq_format.hpp"
#include "scanner/frequency_table.hpp"
#include "tools/synth/audio_renderer.hpp"
#include "tools/synth/audio_writer.hpp"
#include "tools/synth/call_source.hpp"
#include "tools/synth/generator.hpp"
#include "tools/synth/iq_renderer.hpp"
#include "tools/synth/line_options.hpp"
#include "tools/synth/random.hpp"
#include "tools/synth/record_encoder.hpp"
#include "tools/synth/scenario.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <complex>
#include <fstream>
#include <map>
#include <numbers>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const outputs_help =
    "\nOutputs (any subset, '-' for standard output):\n"
    "  --edges     edge records, little-endian 16-bit, ticks of 1/1193182 s since the previous edge with\n"
    "              the new level in bit 15 (level 1: t | 0x8000, level 0: t & 0x3FFF), as edacs-follow --replay reads\n"
    "  --messages  JSON lines, every message sent in order: {\"t\":frame start s,\"cmd\":..,\"lcn\":..,\"stat\":..,\"id\":..}\n"
    "  --bits      ASCII '0'/'1' per bit as put on the line (bit errors included), one line per 288-bit frame\n"
    "  --audio     discriminator audio, mono 16-bit: WAV (FLAC for a name ending .flac), or raw S16_LE for '-' and names ending .raw or .s16;\n"
    "              the line's level changes through a Gaussian low-pass, then DC, drift and white noise\n"
    "              (--snr: clean signal power over the noise power from 0 to rate/2)\n"
    "  --iq        complex IQ as an SDR records it (--iq-format cu8|cs8|cs16|cf32, interleaved I then Q, little-endian)\n"
    "              at --iq-rate around --center MHz: the control channel (GFSK) at --control MHz, an FM voice\n"
    "              carrier with a tone of its own for every call whose LCN --freqs gives, noise at --cnr (carrier\n"
    "              over noise in 25 kHz) and the dongle's error --freq-ppm; a name ending .sigmf-data also gets\n"
    "              its .sigmf-meta. --calls writes each voice call with its tone, JSON lines. The LCN that --freqs\n"
    "              gives --control's frequency is the control channel: a --busy site never assigns it, and a\n"
    "              scenario's call there gets no carrier. --second-control MHZ puts a second site's control channel\n"
    "              in the same capture, with its own calls (--second-scenario or --second-busy, the next seed) and\n"
    "              voice carriers (--second-freqs, listed by --second-calls)\n"
    "Jitter is Gaussian with the given standard deviation; glitches come as a Poisson process.\n\n";

struct Output {
    std::FILE* file = nullptr;
    std::string name;
    bool owned = false;

    bool open(const std::string& path, std::string& error)
    {
        name = path;
        if (path == "-") {
            file = stdout;
            return true;
        }
        file = std::fopen(path.c_str(), "wb");
        if (!file) {
            error = "Cannot write " + path + ": " + std::strerror(errno) + "; check the folder and permissions.";
            return false;
        }
        owned = true;
        return true;
    }
    // False if anything written was lost.
    bool close()
    {
        if (!file)
            return true;
        bool good = std::fflush(file) == 0 && !std::ferror(file);
        if (owned)
            good = std::fclose(file) == 0 && good;
        file = nullptr;
        return good;
    }
};

// The line that says where the control channel went, in the truth files.
std::string move_line(const synth::IqOptions& iq, const synth::ControlMove& move)
{
    char line[96];
    std::snprintf(line, sizeof line, "{\"t\":%.6f,\"control\":\"%.4f\",\"lcn\":%d}\n", move.at_s, iq.move_to_mhz, move.to_lcn);
    return line;
}

class Writer : public synth::FrameListener {
public:
    Writer(std::FILE* messages, std::FILE* bits, double move_at_s, std::string move_line)
        : messages_(messages), bits_(bits), move_at_s_(move_at_s), move_line_(std::move(move_line))
    {
    }
    void on_frame(const synth::Frame& f) override
    {
        if (messages_ && !move_line_.empty() && f.start_s >= move_at_s_) {
            std::fputs(move_line_.c_str(), messages_);
            move_line_.clear();
        }
        if (messages_)
            for (const synth::Message& m : f.messages)
                std::fprintf(messages_, "{\"t\":%.6f,\"cmd\":%d,\"lcn\":%d,\"stat\":%d,\"id\":%d}\n", f.start_s, m.cmd,
                             m.lcn, m.stat, m.id);
        if (bits_) {
            char line[synth::frame_bits + 1];
            for (int k = 0; k < synth::frame_bits; ++k)
                line[k] = static_cast<char>('0' + f.bits[k]);
            line[synth::frame_bits] = '\n';
            std::fwrite(line, 1, sizeof line, bits_);
        }
    }

private:
    std::FILE* messages_;
    std::FILE* bits_;
    double move_at_s_;
    std::string move_line_;   // not yet written
};


bool parse_gap(const std::string& text, synth::Gap& gap)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    try {
        std::size_t used = 0;
        gap.start_s = std::stod(text.substr(0, colon), &used);
        if (used != colon)
            return false;
        const std::string rest = text.substr(colon + 1);
        gap.length_s = std::stod(rest, &used);
        return used == rest.size();
    } catch (const std::exception&) {
        return false;
    }
}

// "T:MHZ", the time in seconds and the new frequency.
bool parse_move(const std::string& text, double& at_s, double& mhz)
{
    synth::Gap g;
    if (!parse_gap(text, g)) return false;
    at_s = g.start_s;
    mhz = g.length_s;
    return at_s >= 0 && mhz > 0;
}

// The voice carriers of the LCNs the table gives, read as edacs-follow reads
// it: the same bad lines are warned, and an LCN without a frequency has none.
bool read_lcn_table(const std::string& path, std::map<int, double>& table)
{
    scanner::FrequencyTable freqs;
    const scanner::LoadResult load = freqs.loadfreqs(path);
    for (const std::string& w : load.warnings)
        std::fprintf(stderr, "edacs-synth: %s\n", w.c_str());
    for (int lcn = 1; lcn <= scanner::FrequencyTable::entries; ++lcn)
        if (const char* f = freqs.frequency(lcn))
            table[lcn] = std::atof(f);
    return load.opened;
}

// The same frequencies on other LCNs, drawn from the seed: a site whose
// LCN order is not frequency order.
void shuffle_table(std::map<int, double>& table, std::uint64_t seed)
{
    std::vector<double> freqs;
    for (const auto& [lcn, mhz] : table) freqs.push_back(mhz);
    synth::Random rng(seed * 8 + 7);
    for (std::size_t k = freqs.size(); k > 1; --k) std::swap(freqs[k - 1], freqs[rng.below(k)]);
    std::size_t k = 0;
    for (auto& entry : table) entry.second = freqs[k++];
}

// Line n holds LCN n; an LCN without a frequency gets an empty line.
void write_lcn_table(std::FILE* out, const std::map<int, double>& table)
{
    const int last = table.empty() ? 0 : table.rbegin()->first;
    for (int lcn = 1; lcn <= last; ++lcn) {
        if (const auto f = table.find(lcn); f != table.end()) std::fprintf(out, "%.4f", f->second);
        std::fputc('\n', out);
    }
}

int fail(const std::string& sentence)
{
    std::fprintf(stderr, "edacs-synth: %s\n", sentence.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Makes an EDACS control channel from a scenario or a random busy site."};
    app.footer(std::string(outputs_help) + synth::scenario_format);

    std::string scenario_path, edges_path, messages_path, bits_path, scenario_out;
    int busy_channels = 0;
    double minutes = 3.0;
    std::vector<std::string> gap_texts;
    double invert_at = -1.0;
    bool invert = false;
    synth::LineOptions line;

    auto* scenario_opt = app.add_option("--scenario", scenario_path, "scenario file");
    auto* busy_opt = app.add_option("--busy", busy_channels, "random busy site with this many channels (1..31)")
                         ->check(CLI::Range(1, 31));
    scenario_opt->excludes(busy_opt);
    app.add_option("--minutes", minutes, "length of the busy site, minutes")->check(CLI::PositiveNumber)
        ->needs(busy_opt);
    app.add_option("--seed", line.seed, "seed of the busy site and of every impairment")->capture_default_str();
    app.add_option("--edges", edges_path, "write edge records");
    app.add_option("--messages", messages_path, "write the messages sent, JSON lines");
    app.add_option("--bits", bits_path, "write the bits sent, ASCII");
    app.add_option("--write-scenario", scenario_out, "write the scenario (e.g. a busy site) as a scenario file");
    app.add_option("--bit-rate", line.bit_rate, "the site's bit rate, bit/s (4800: half the usual)")->capture_default_str();
    app.add_option("--ppm", line.rate_ppm, "bit rate offset from the bit rate, ppm");
    double unknown_share = 0.0;
    bool paired_ids = false;
    app.add_option("--unknown-commands", unknown_share,
                   "share of the message slots (the system ID's aside) given commands outside the known set, 0..1")
        ->check(CLI::Range(0.0, 1.0));
    app.add_flag("--paired-ids", paired_ids,
                 "another addressing variant: each call's message is followed by one naming another ID on its channel");
    app.add_option("--jitter", line.jitter_ticks, "Gaussian edge jitter, standard deviation in ticks");
    app.add_option("--ber", line.bit_error_rate, "random bit error rate, 0..1");
    app.add_option("--glitches", line.glitches_per_s, "short pulses per second (Poisson)");
    app.add_option("--glitch-ticks", line.glitch_ticks, "length of a pulse, ticks")->capture_default_str();
    auto* invert_flag = app.add_flag("--invert", invert, "inverted polarity from the start");
    app.add_option("--invert-at", invert_at, "inverted polarity from this time on, seconds")->excludes(invert_flag);
    app.add_option("--gap", gap_texts, "silence START:LENGTH in seconds; the line holds its level (repeatable)");

    std::string audio_path, audio_format;
    synth::AudioOptions audio;
    double snr_db = 0.0;
    app.add_option("--audio", audio_path, "write discriminator audio");
    app.add_option("--audio-format", audio_format, "wav or raw (S16_LE); by default from the name")
        ->check(CLI::IsMember({"wav", "raw"}));
    app.add_option("--rate", audio.rate_hz, "audio sample rate, Hz")->capture_default_str();
    auto* snr_opt = app.add_option("--snr", snr_db, "signal-to-noise ratio of the audio, dB (default: no noise)");
    app.add_option("--bt", audio.bt, "Gaussian filter bandwidth-time product")->capture_default_str();
    app.add_option("--amplitude", audio.amplitude, "peak of the clean audio, full scale")->capture_default_str();
    app.add_option("--dc", audio.dc, "DC offset of the audio, share of the swing");
    app.add_option("--drift", audio.drift, "peak of a slow sine drift, share of the swing");
    app.add_option("--drift-hz", audio.drift_hz, "frequency of the drift, Hz")->capture_default_str();

    std::string iq_path, iq_format_name = "cu8", iq_freqs_path, iq_calls_path;
    synth::IqOptions iq;
    double cnr_db = 0.0;
    app.add_option("--iq", iq_path, "write complex IQ samples");
    app.add_option("--iq-format", iq_format_name, "cu8, cs8, cs16 or cf32")->capture_default_str()
        ->check(CLI::IsMember({"cu8", "cs8", "cs16", "cf32"}));
    app.add_option("--iq-rate", iq.rate_hz, "IQ sample rate, Hz")->capture_default_str();
    app.add_option("--center", iq.center_mhz, "centre of the capture, MHz")->capture_default_str();
    app.add_option("--control", iq.control_mhz, "control channel, MHz")->capture_default_str();
    auto* cnr_opt = app.add_option("--cnr", cnr_db, "carrier-to-noise ratio in 25 kHz, dB (default: no noise)");
    app.add_option("--freq-ppm", iq.freq_ppm, "frequency error of the dongle: carriers appear this many ppm high");
    app.add_option("--voice-deviation", iq.voice_deviation_hz, "voice carriers' peak deviation, Hz (5000: full for 25 kHz)")
        ->capture_default_str();
    app.add_option("--freqs", iq_freqs_path, "frequency table (line n = LCN n, MHz) for the voice carriers");
    app.add_option("--calls", iq_calls_path, "write the voice calls and their tones, JSON lines");
    std::string move_text, old_control = "silent";
    app.add_option("--move-control", move_text, "the control channel moves to MHZ at T seconds, T:MHZ");
    app.add_option("--old-control", old_control, "after the move the old control channel is silent, or carries calls (voice)")
        ->check(CLI::IsMember({"silent", "voice"}))->capture_default_str();
    bool shuffle_lcns = false;
    std::string freqs_out;
    app.add_flag("--shuffle-lcns", shuffle_lcns,
                 "give --freqs's frequencies to its LCNs in an order drawn from --seed, not the file's");
    app.add_option("--write-freqs", freqs_out, "write the frequency table the site uses (line n = LCN n)");

    // A neighbouring site in the same capture: its own calls, control channel and table.
    std::string second_scenario, second_freqs, second_calls_path;
    int second_busy = 0;
    double second_control = 0;
    auto* second_control_opt = app.add_option("--second-control", second_control,
                                              "IQ: a second site's control channel in the same capture, MHz");
    auto* second_scenario_opt = app.add_option("--second-scenario", second_scenario, "the second site's scenario file")
                                    ->needs(second_control_opt);
    auto* second_busy_opt = app.add_option("--second-busy", second_busy, "the second site as a random busy site with this many channels")
                                ->check(CLI::Range(1, 31))->needs(second_control_opt);
    second_scenario_opt->excludes(second_busy_opt);
    app.add_option("--second-freqs", second_freqs, "the second site's frequency table, for its voice carriers")
        ->needs(second_control_opt);
    app.add_option("--second-calls", second_calls_path, "write the second site's voice calls, JSON lines")
        ->needs(second_control_opt);

    // A bad command line is one sentence and status 2, as edacs-follow says it.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        if (!what.empty() && what.back() != '.') what += '.';
        fail(what);
        return 2;
    }
    if (!scenario_path.empty() && !std::ifstream(scenario_path)) {
        fail("Cannot read the scenario file " + scenario_path + " (" + std::strerror(errno) +
             "); give its path with --scenario.");
        return 2;
    }
    iq.seed = line.seed;
    if (!move_text.empty() && !parse_move(move_text, iq.move_at_s, iq.move_to_mhz))
        return fail("The move \"" + move_text + "\" is not T:MHZ, e.g. --move-control 60:851.2625.");
    iq.old_control_to_voice = old_control == "voice";
    if (*cnr_opt)
        iq.cnr_db = cnr_db;
    if ((shuffle_lcns || !freqs_out.empty()) && iq_freqs_path.empty())
        return fail("--shuffle-lcns and --write-freqs need the site's frequencies; give them with --freqs FILE.");
    if (!iq_path.empty())
        if (const std::string problem = synth::check_iq_options(iq); !problem.empty())
            return fail(problem);
    if (!iq_freqs_path.empty()) {
        if (!read_lcn_table(iq_freqs_path, iq.lcn_mhz))
            return fail("Cannot open the frequency table " + iq_freqs_path + " (" + std::strerror(errno) +
                        "); check the path or give one with --freqs.");
        if (shuffle_lcns) shuffle_table(iq.lcn_mhz, line.seed);
        if (!freqs_out.empty()) {
            Output out;
            std::string error;
            if (!out.open(freqs_out, error)) return fail(error);
            write_lcn_table(out.file, iq.lcn_mhz);
            if (!out.close()) return fail("Writing " + freqs_out + " failed; check the free space.");
        }
    }
    const bool second_site = second_control_opt->count() > 0;
    synth::IqOptions iq2 = iq;
    if (second_site) {
        if (iq_path.empty()) return fail("A second site is made only into a capture; give --iq FILE.");
        if (second_scenario.empty() && second_busy == 0)
            return fail("Give the second site's calls with --second-scenario FILE or --second-busy CHANNELS.");
        iq2.control_mhz = second_control;
        iq2.cnr_db.reset();   // the band's noise is the first site's
        iq2.seed = line.seed + 1;
        iq2.lcn_mhz.clear();
        if (const std::string problem = synth::check_iq_options(iq2); !problem.empty()) return fail(problem);
        if (!second_freqs.empty() && !read_lcn_table(second_freqs, iq2.lcn_mhz))
            return fail("Cannot open the frequency table " + second_freqs + " (" + std::strerror(errno) +
                        "); check the path given with --second-freqs.");
    }

    audio.seed = line.seed;
    if (*snr_opt)
        audio.snr_db = snr_db;
    if (!audio_path.empty())
        if (const std::string problem = synth::check_audio_options(audio); !problem.empty())
            return fail(problem);

    if (scenario_path.empty() && busy_channels == 0)
        return fail("Give a scenario with --scenario FILE or a random site with --busy CHANNELS.");
    if (edges_path.empty() && messages_path.empty() && bits_path.empty() && scenario_out.empty() && audio_path.empty() &&
        iq_path.empty())
        return fail("Nothing to write; give --edges, --messages, --bits, --audio, --iq or --write-scenario.");
    if ((edges_path == "-") + (messages_path == "-") + (bits_path == "-") + (scenario_out == "-") +
            (audio_path == "-") + (iq_path == "-") + (iq_calls_path == "-") + (second_calls_path == "-") > 1)
        return fail("Only one output can go to standard output; give the others file names.");
    for (const std::string& text : gap_texts) {
        synth::Gap g;
        if (!parse_gap(text, g))
            return fail("The gap \"" + text + "\" is not START:LENGTH in seconds, e.g. --gap 12.5:0.2.");
        line.gaps.push_back(g);
    }
    if (invert)
        line.invert_from_s = 0.0;
    else if (invert_at >= 0.0)
        line.invert_from_s = invert_at;
    else if (app.count("--invert-at"))
        return fail("The polarity inversion time must not be negative.");
    if (const std::string problem = synth::check_line_options(line); !problem.empty())
        return fail(problem);

    // Each pass over the calls gets a fresh source; the busy site is the same for the same seed.
    synth::Site site;
    std::vector<synth::Call> calls;
    if (!scenario_path.empty()) {
        std::ifstream in(scenario_path);
        if (!in)
            return fail("Cannot read " + scenario_path + "; check the name and permissions.");
        synth::ScenarioParse parsed = synth::parse_scenario(in);
        if (!parsed.ok())
            return fail(scenario_path + " " + parsed.error);
        site = parsed.scenario.site;
        calls = std::move(parsed.scenario.calls);
    } else {
        site = synth::BusySite(busy_channels, minutes, line.seed).site();
    }
    site.unknown_share = unknown_share;
    site.paired_ids = paired_ids;
    const int control_lcn = synth::control_lcn(iq);
    const synth::ControlMove move = synth::control_move(iq);
    auto make_calls = [&]() -> std::unique_ptr<synth::CallSource> {
        if (!scenario_path.empty())
            return std::make_unique<synth::CallList>(calls);
        return std::make_unique<synth::BusySite>(busy_channels, minutes, line.seed, control_lcn, move);
    };

    // The second site's calls, from its scenario or a busy site of the next seed.
    synth::Site site2;
    std::vector<synth::Call> calls2;
    synth::LineOptions line2 = line;
    line2.seed = line.seed + 1;
    if (!second_scenario.empty()) {
        std::ifstream in(second_scenario);
        if (!in) return fail("Cannot read the scenario file " + second_scenario + "; give its path with --second-scenario.");
        synth::ScenarioParse parsed = synth::parse_scenario(in);
        if (!parsed.ok()) return fail(second_scenario + " " + parsed.error);
        site2 = parsed.scenario.site;
        calls2 = std::move(parsed.scenario.calls);
    } else if (second_busy > 0) {
        site2 = synth::BusySite(second_busy, minutes, line2.seed).site();
    }
    const int control_lcn2 = synth::control_lcn(iq2);
    auto make_calls2 = [&]() -> std::unique_ptr<synth::CallSource> {
        if (!second_scenario.empty()) return std::make_unique<synth::CallList>(calls2);
        return std::make_unique<synth::BusySite>(second_busy, minutes, line2.seed, control_lcn2);
    };

    if (!scenario_out.empty()) {
        std::ostringstream text;
        auto source = make_calls();
        synth::write_scenario(text, site, *source);
        Output out;
        std::string error;
        if (!out.open(scenario_out, error))
            return fail(error);
        std::fputs(text.str().c_str(), out.file);
        if (!out.close())
            return fail("Writing " + scenario_out + " failed; check the free space.");
    }
    if (!audio_path.empty()) {
        // A pass of its own: the same seed gives the same stream as the other outputs.
        const bool raw = audio_format.empty()
                             ? audio_path == "-" || audio_path.ends_with(".raw") || audio_path.ends_with(".s16")
                             : audio_format == "raw";
        synth::AudioWriter writer;
        if (const std::string problem =
                writer.open(audio_path, raw ? synth::AudioFormat::raw : synth::AudioFormat::wav, audio.rate_hz);
            !problem.empty())
            return fail(problem);
        auto source = make_calls();
        synth::Generator gen(site, *source, line);
        synth::AudioRenderer renderer(gen, audio);
        std::vector<float> block(8192);
        while (const std::size_t n = renderer.render(block.data(), block.size()))
            if (!writer.write(block.data(), n))
                break;
        if (const std::string problem = writer.close(); !problem.empty())
            return fail(problem);
    }
    if (!iq_path.empty()) {
        const iq::IqFormat format = *iq::format_named(iq_format_name);
        const std::size_t sample_bytes = iq::info(format).bytes;
        Output out, calls_out, calls2_out;
        std::string error;
        if (!out.open(iq_path, error) || (!iq_calls_path.empty() && !calls_out.open(iq_calls_path, error)) ||
            (!second_calls_path.empty() && !calls2_out.open(second_calls_path, error)))
            return fail(error);
        auto source = make_calls();
        auto voice_source = make_calls();
        synth::Generator gen(site, *source, line);
        synth::IqRenderer renderer(gen, *voice_source, iq);
        std::unique_ptr<synth::CallSource> source2, voice_source2;
        std::unique_ptr<synth::Generator> gen2;
        std::unique_ptr<synth::IqRenderer> renderer2;
        if (second_site) {
            source2 = make_calls2();
            voice_source2 = make_calls2();
            gen2 = std::make_unique<synth::Generator>(site2, *source2, line2);
            renderer2 = std::make_unique<synth::IqRenderer>(*gen2, *voice_source2, iq2);
        }
        std::vector<std::complex<float>> block(16384), block2(renderer2 ? block.size() : 0);
        std::vector<unsigned char> bytes(block.size() * sample_bytes);
        for (;;) {
            std::size_t n = renderer.render(block.data(), block.size());
            if (renderer2) {
                // Two sites share the band's level; the shorter one ends in silence.
                std::fill(block.begin() + static_cast<long>(n), block.end(), std::complex<float>{});
                const std::size_t n2 = renderer2->render(block2.data(), block2.size());
                n = std::max(n, n2);
                for (std::size_t k = 0; k < n; ++k)
                    block[k] = (block[k] + (k < n2 ? block2[k] : std::complex<float>{})) * static_cast<float>(1.0 / std::numbers::sqrt2);
            }
            if (n == 0) break;
            iq::encode_iq(block.data(), n, format, bytes.data());
            if (std::fwrite(bytes.data(), sample_bytes, n, out.file) != n)
                break;
        }
        if (!out.close())
            return fail("Writing " + iq_path + " failed; check the free space.");
        if (calls_out.file) {
            std::string moved = move.moves() ? move_line(iq, move) : std::string();
            for (const synth::VoiceCall& v : renderer.voice_calls()) {
                if (!moved.empty() && v.call.start_s >= move.at_s) {
                    std::fputs(moved.c_str(), calls_out.file);
                    moved.clear();
                }
                std::fprintf(calls_out.file,
                             "{\"id\":\"%03X\",\"lcn\":%d,\"start\":%.6f,\"end\":%.6f,\"freq\":\"%.4f\",\"tone\":%.1f}\n",
                             v.call.id, v.call.lcn, v.call.start_s, v.call.end_s, v.mhz, v.tone_hz);
            }
            if (!moved.empty()) std::fputs(moved.c_str(), calls_out.file);
            if (!calls_out.close())
                return fail("Writing " + iq_calls_path + " failed; check the free space.");
        }
        if (calls2_out.file) {
            for (const synth::VoiceCall& v : renderer2->voice_calls())
                std::fprintf(calls2_out.file,
                             "{\"id\":\"%03X\",\"lcn\":%d,\"start\":%.6f,\"end\":%.6f,\"freq\":\"%.4f\",\"tone\":%.1f}\n",
                             v.call.id, v.call.lcn, v.call.start_s, v.call.end_s, v.mhz, v.tone_hz);
            if (!calls2_out.close())
                return fail("Writing " + second_calls_path + " failed; check the free space.");
        }
        const std::string data_ext = ".sigmf-data";
        if (iq_path.size() > data_ext.size() && iq_path.ends_with(data_ext)) {
            const std::string meta_path = iq_path.substr(0, iq_path.size() - data_ext.size()) + ".sigmf-meta";
            Output meta;
            if (!meta.open(meta_path, error))
                return fail(error);
            std::fprintf(meta.file,
                         "{\n  \"global\": {\"core:datatype\": \"%s\", \"core:sample_rate\": %ld, "
                         "\"core:version\": \"1.0.0\", \"core:description\": \"edacs-synth site\"},\n"
                         "  \"captures\": [{\"core:sample_start\": 0, \"core:frequency\": %.1f}],\n"
                         "  \"annotations\": []\n}\n",
                         iq::info(format).sigmf, iq.rate_hz, iq.center_mhz * 1e6);
            if (!meta.close())
                return fail("Writing " + meta_path + " failed; check the free space.");
        }
    }
    if (edges_path.empty() && messages_path.empty() && bits_path.empty())
        return 0;

    Output edges, messages, bits;
    std::string error;
    if ((!edges_path.empty() && !edges.open(edges_path, error))
        || (!messages_path.empty() && !messages.open(messages_path, error))
        || (!bits_path.empty() && !bits.open(bits_path, error)))
        return fail(error);

    Writer writer(messages.file, bits.file, move.at_s, move.moves() ? move_line(iq, move) : std::string());
    auto source = make_calls();
    synth::Generator gen(site, *source, line, &writer);
    synth::RecordEncoder encoder;
    synth::Edge e;
    while (gen.next(e)) {
        if (edges.file) {
            const std::uint16_t r = encoder.record(e);
            const unsigned char bytes[2] = {static_cast<unsigned char>(r & 0xFF), static_cast<unsigned char>(r >> 8)};
            std::fwrite(bytes, 1, 2, edges.file);
        }
    }
    for (Output* o : {&edges, &messages, &bits})
        if (!o->close())
            return fail("Writing " + o->name + " failed; check the free space.");
    return 0;
}

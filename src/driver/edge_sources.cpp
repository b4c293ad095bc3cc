#include "driver/edge_sources.hpp"

#include "capture/audio_source.hpp"
#include "capture/replay_source.hpp"
#include "capture/serial_source.hpp"
#include "capture/tty_modem_lines.hpp"
#include "driver/file_look.hpp"
#include "iq/iq_input.hpp"
#include "iq/band_tap.hpp"
#include "iq/iq_source.hpp"
#include "iq/sigmf.hpp"
#include "iq/soapy_input.hpp"
#include "scanner/frequency_table.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace driver {

namespace {

// The size of a regular file; none for standard input, a FIFO or a device.
std::optional<std::uint64_t> file_bytes(const std::string& path)
{
    struct stat st {};
    if (path == "-" || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// Four decimals resolve 100 Hz, so 851012500 gives 851.0125.
std::string mhz_text(double hz)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", hz / 1e6);
    return text;
}

// Where the band comes from and where in it the control channel may be.
struct BandPlan {
    std::unique_ptr<iq::IqInput> input;
    iq::ControlSettings settings;
    std::string error;
    std::vector<std::string> warnings;   // said once the run starts
    std::function<std::string()> nothing_decoded;
    InputExtent extent;
};

// The samples' source as the command line and a SigMF recording give it.
struct BandInput {
    std::optional<double> rate;     // Hz
    std::optional<double> center;   // Hz
    iq::IqFormat format = iq::IqFormat::cu8;
    std::string format_from = "the default";   // who said the format, for advice
    std::string path;
};

// An SDR with no --center or --iq-rate: the table's channels, with room
// for the pull-in either side, at the lowest usual rate that holds them.
std::string choose_band(const Options& o, std::optional<double>& rate, std::optional<double>& center)
{
    scanner::FrequencyTable table;
    if (!table.loadfreqs(o.freqs).opened)
        return "Give --center and --iq-rate, or a frequency table to choose them from; " + o.freqs + " cannot be read.";
    // Zero doubles as "no frequency seen yet", which the check after the loop relies on.
    double lo = 0, hi = 0;
    for (int lcn = 1; lcn <= scanner::FrequencyTable::entries; ++lcn)
        if (const char* f = table.frequency(lcn)) {
            const double hz = std::atof(f) * 1e6;
            lo = lo == 0 ? hz : std::min(lo, hz);
            hi = std::max(hi, hz);
        }
    if (lo == 0) return "The frequency table " + o.freqs + " holds no frequency; give --center and --iq-rate.";
    if (!center) center = (lo + hi) / 2;
    // The channel farther from the centre decides, as the band is symmetric about it. With
    // channels from 851 to 852 MHz and the centre at 851.5, this is 2 * (500000 + 12500 + 55380) =
    // 1135760 Hz, so 1400000 is chosen below.
    const double need = 2 * (std::max(hi - *center, *center - lo) + 12500 + 65e-6 * hi);
    // The rates must stay in ascending order: the first that fits fills rate, which stops later
    // ones from replacing it. A rate from the command line is kept in the same way.
    for (const double r : {240000.0, 1024000.0, 1400000.0, 1800000.0, 2048000.0, 2400000.0, 2560000.0, 3200000.0})
        if (!rate && r >= need) rate = r;
    if (!rate)
        return "The table's channels span " + std::to_string(static_cast<long>((hi - lo) / 1000)) +
               " kHz, more than an SDR's 3.2 MHz; give --center and --iq-rate for the part to hear.";
    return {};
}

// Where the samples come from and their rate, centre and format: a SigMF
// recording says them, an SDR's are chosen from the table, a plain file's
// are given. One sentence when they cannot be had.
std::string band_of_input(const Options& o, BandInput& in, std::vector<std::string>& warnings)
{
    in.rate = o.iq_rate;
    if (o.center_mhz) in.center = *o.center_mhz * 1e6;
    in.path = o.iq;
    if (iq::is_sigmf(o.iq)) {
        // What the options give stands; the metadata fills in the rest, and
        // a fault in it matters only when it leaves something unknown.
        const iq::SigmfRecording rec = iq::read_sigmf(o.iq);
        in.path = rec.data_path;
        std::optional<iq::IqFormat> format = rec.format;
        if (!o.iq_format.empty()) format = *iq::format_named(o.iq_format);
        in.format_from = o.iq_format.empty() ? "the SigMF metadata" : "--iq-format";
        if (!in.rate) in.rate = rec.rate_hz;
        if (!in.center) in.center = rec.center_hz;
        if (!format || !in.rate || !in.center)
            return rec.fault + "; give --iq-format, --iq-rate and --center with the data file instead.";
        in.format = *format;
        if (!rec.fault.empty()) warnings.push_back(rec.fault + "; what --iq-format, --iq-rate and --center give is used instead.");
        return {};
    }
    if (!o.sdr.empty()) return in.rate && in.center ? std::string() : choose_band(o, in.rate, in.center);
    if (!o.iq_format.empty()) {
        in.format = *iq::format_named(o.iq_format);
        in.format_from = "--iq-format";
    }
    if (!in.rate) return "Give the IQ sample rate with --iq-rate HZ, such as --iq-rate 2400000 for rtl_sdr -s 2.4M.";
    if (!in.center) return "Give the capture's centre frequency with --center MHZ, as tuned with rtl_sdr -f.";
    return {};
}

// Where in the band the control channel may be: --control's list, the centre,
// or with all (or an SDR tuned from the table) every table frequency inside the band.
std::string control_candidates(const Options& o, iq::ControlSettings& s)
{
    s.hunt_after_s = o.hunt_after_s;
    s.dwell_s = o.control_dwell_s;
    // A channel is usable when its 25 kHz and the pull-in fit inside the band.
    const auto inside = [&](double hz) { return std::abs(hz - s.center_hz) + 12500.0 < s.rate_hz / 2; };
    const std::string band = mhz_text(s.center_hz) + " MHz +- " + std::to_string(static_cast<long>(s.rate_hz / 2000)) + " kHz";
    // An SDR's centre chosen from the table is no channel anyone named: every table frequency is tried.
    const bool search_all = o.control == "auto" || o.control == "all" || (o.control.empty() && !o.center_mhz && !o.sdr.empty());
    if (!search_all) {
        std::vector<double> named;
        for (const double mhz : o.control_mhz) named.push_back(mhz * 1e6);
        if (named.empty()) named.push_back(s.center_hz);
        for (const double control : named) {
            if (!inside(control))
                return "The control channel " + mhz_text(control) + " MHz lies outside the band of " + band +
                       "; move --center closer to it or raise --iq-rate.";
            s.candidates_hz.push_back(control);
        }
    }
    // The table's frequencies in the band: a carrier found near the named
    // channel may be one of them. A FIFO is left for the tracker to read.
    scanner::FrequencyTable table;
    std::error_code ec;
    s.table_known = std::filesystem::is_regular_file(o.freqs, ec) && table.loadfreqs(o.freqs).opened;
    if (!s.table_known && search_all) return "--control " + (o.control.empty() ? std::string("all") : o.control) + " needs the frequency table, and " + o.freqs + " cannot be read.";
    for (int lcn = 1; lcn <= scanner::FrequencyTable::entries; ++lcn)
        if (const char* f = table.frequency(lcn); f && inside(std::atof(f) * 1e6)) s.table_hz.push_back(std::atof(f) * 1e6);
    if (!search_all) return {};
    s.candidates_hz = s.table_hz;
    if (s.candidates_hz.empty())
        return "No frequency of " + o.freqs + " lies inside the band of " + band + "; move --center or raise --iq-rate.";
    return {};
}

BandPlan plan_band(const Options& o, const platform::OpenWait& wait)
{
    BandPlan plan;
    BandInput in;
    if (!(plan.error = band_of_input(o, in, plan.warnings)).empty()) return plan;
    auto& s = plan.settings;
    s.rate_hz = *in.rate;
    s.center_hz = *in.center;
    s.ppm = o.ppm.value_or(0.0);
    if (!(plan.error = control_candidates(o, s)).empty()) return plan;
    if (!o.sdr.empty())
        plan.input = std::make_unique<iq::SoapyIqInput>(iq::SdrSettings{o.sdr, s.rate_hz, s.center_hz, o.gain});
    else {
        plan.input = std::make_unique<iq::FileIqInput>(in.path, in.format, wait);
        if (const auto bytes = file_bytes(in.path))
            plan.extent.seconds = static_cast<double>(*bytes) / static_cast<double>(iq::info(in.format).bytes) / s.rate_hz;
        plan.nothing_decoded = [in, rate = s.rate_hz] {
            return nothing_decoded_from_iq(in.path, in.format, in.format_from, rate);
        };
    }
    return plan;
}

site::SiteInput make_band_source(const Options& options, capture::RingBuffer& ring, platform::PortSpace& ports,
                            platform::VectorTable& vectors, const platform::OpenWait& wait)
{
    site::SiteInput made;
    BandPlan plan = plan_band(options, wait);
    if (!plan.input) {
        made.error = plan.error;
        return made;
    }
    auto source = std::make_unique<iq::IqSource>(ring, std::move(plan.input), plan.settings, options.pace(), ports, vectors);
    if (!source->open()) {
        made.error = source->error();
        return made;
    }
    made.band = source.get();
    made.control = &source->control();
    made.source = std::move(source);
    made.warnings = std::move(plan.warnings);
    made.nothing_decoded = std::move(plan.nothing_decoded);
    made.extent = plan.extent;
    return made;
}

} // namespace

site::SiteInput make_edge_source(const Options& options, capture::RingBuffer& ring, platform::PortSpace& ports,
                            platform::VectorTable& vectors, const platform::OpenWait& wait)
{
    site::SiteInput made;
    const bool from_stdin = options.replay == "-" || options.audio == "-" || options.iq == "-";
    if (from_stdin && ::isatty(STDIN_FILENO)) {
        made.error = std::string("Standard input is the terminal, not a stream of ") +
                     (options.replay == "-" ? "edge records" : options.iq == "-" ? "IQ samples" : "audio") +
                     "; pipe the input in, e.g. rtl_fm ... | edacs-follow --audio -.";
        return made;
    }
    if (!options.replay.empty()) {
        made.source = std::make_unique<capture::ReplaySource>(ring, options.replay, options.pace());
        made.nothing_decoded = [path = options.replay] { return nothing_decoded_from_edges(path); };
        if (const auto bytes = file_bytes(options.replay)) made.extent.records = *bytes / 2;
        return made;
    }
    if (options.band_input()) return make_band_source(options, ring, ports, vectors, wait);
    if (!options.audio.empty()) {
        auto audio = std::make_unique<capture::AudioSource>(ring, options.audio, options.rate, options.pace(), ports,
                                                             vectors);
        if (!audio->open(wait)) {
            made.error = audio->error();
            return made;
        }
        // A file's header says its rate; --rate is for raw audio on standard input.
        if (options.rate_given && options.audio != "-" && audio->rate_hz() != options.rate)
            made.warnings.push_back("--rate " + std::to_string(options.rate) + " is ignored: " + options.audio +
                                    " says in its header that it holds " + std::to_string(audio->rate_hz()) +
                                    " Hz, and that rate is used (--rate is for raw audio on standard input).");
        if (audio->header_frames() > 0 && options.audio != "-")
            made.extent.seconds = static_cast<double>(audio->header_frames()) / static_cast<double>(audio->rate_hz());
        made.nothing_decoded = [path = options.audio, a = audio.get()] {
            return nothing_decoded_from_audio(path, a->rate_hz());
        };
        made.source = std::move(audio);
        return made;
    }
    auto lines = std::make_unique<capture::TtyModemLines>();
    auto serial = std::make_unique<capture::SerialSource>(*lines, options.serial_device(), options.sport, ports, vectors);
    if (!serial->open()) {
        made.error = serial->error();
        return made;
    }
    made.lines = std::move(lines);
    made.source = std::move(serial);
    return made;
}

site::SiteInput make_band_tap(const Options& options, site::Site& owner, capture::RingBuffer& ring,
                              platform::PortSpace& ports, platform::VectorTable& vectors)
{
    site::SiteInput made;
    if (!owner.band) {
        made.error = "Only an IQ file or an SDR can feed two sites; give the second site a source of its own.";
        return made;
    }
    iq::ControlSettings s;
    s.rate_hz = owner.band->rate_hz();
    s.center_hz = owner.band->control().center_hz();
    s.ppm = options.ppm.value_or(0.0);
    if (!(made.error = control_candidates(options, s)).empty()) return made;
    auto tap = std::make_unique<iq::BandTap>(*owner.band, ring, s, ports, vectors);
    made.band = owner.band;
    made.control = &tap->control();
    made.source = std::move(tap);
    return made;
}

} // namespace driver

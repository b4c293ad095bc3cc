#include "site/site_watch.hpp"

#include "site/site.hpp"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace site {

namespace {

// A live control channel never pauses this long: the receiver or slicer is gone.
constexpr auto no_signal_after = std::chrono::seconds(2);

// What to look at when the input falls silent or never syncs, in the words of the source in use.
struct Advice {
    std::string no_edges, no_sync;
};

Advice advice(InputKind input)
{
    const std::string control = "and that this is a control channel.";
    switch (input) {
    case InputKind::iq:
    case InputKind::sdr:
        return {std::string(input == InputKind::iq ? "No IQ samples have come in for 2 s: check the program that writes them."
                                                   : "No IQ samples have come in for 2 s: check the SDR and its USB connection."),
                "check --iq-rate, --iq-format and --center, that --control names the carrier, " + control};
    case InputKind::audio:
        return {"No audio has come in for 2 s: check the program or sound card that feeds it.",
                "check the sample rate (--rate), that raw audio is mono S16_LE, the receiver's tuning, " + control};
    case InputKind::replay:
        return {"No edges have come in for 2 s: check the program that writes the edge records.",
                "check that the file holds edge records as --record writes them (not audio or IQ), " + control};
    case InputKind::serial: break;
    }
    return {"No edges have come in for 2 s: check the receiver, the slicer and its cable.",
            "check the receiver's tuning, the slicer's level, " + control};
}

} // namespace

void SiteWatch::periodic(std::chrono::steady_clock::time_point now, std::vector<std::string> more)
{
    watch_input(now);
    report_band();
    if (site_.recorder) site_.recorder->flush();   // a failing disk is heard of now, not at the end
    drain_warnings(std::move(more));
    if (site_.voice) site_.voice->tell_finished();
}

void SiteWatch::syncs_moved()
{
    const decode::DecoderChain& chain = *site_.chain;
    const std::uint64_t ticks = site_.clock.ticks;
    if (chain.sync.syncs != syncs_seen_) {
        syncs_seen_ = chain.sync.syncs;
        last_sync_ticks_ = ticks;
        bits_at_last_sync_ = chain.clock.bits;
        if (no_sync_) {
            no_sync_ = false;
            site_.events.warning("Frame syncs are coming in again.");
        }
    } else if (!no_sync_ && ticks - last_sync_ticks_ > no_sync_after_ticks && chain.clock.bits != bits_at_last_sync_) {
        no_sync_ = true;
        site_.events.warning("Bits are coming in but no frame sync for 5 s: " + advice(site_.settings().input).no_sync);
    }
}

bool SiteWatch::note_input_ended()
{
    if (input_ended_) return false;
    input_ended_ = true;
    return true;
}

// One warning when the input stops, one when it is back; a file that has
// simply ended is not an outage.
void SiteWatch::watch_input(std::chrono::steady_clock::time_point now)
{
    if (const auto w = site_.feed.written(); w != written_at_last_refresh_) {
        written_at_last_refresh_ = w;
        last_record_seen_ = now;
    }
    // A FIFO still waiting for its writer has said so; that is not an outage.
    const auto& source = site_.source;
    if (source && source->awaiting_writer()) last_record_seen_ = now;
    const bool silent = source && source->running() && !input_ended_ && now - last_record_seen_ > no_signal_after;
    if (silent == no_signal_) return;
    no_signal_ = silent;
    // A source that stopped or ran dry has not come back.
    if (!silent && !(source && source->running() && !input_ended_)) return;
    site_.events.warning(silent ? advice(site_.settings().input).no_edges : "Edges are coming in again.");
}

void SiteWatch::drain_warnings(std::vector<std::string> more)
{
    auto& source = site_.source;
    std::vector<std::string> w = source ? source->take_warnings() : std::vector<std::string>{};
    // An error stays set once it happened: say it once.
    const auto once = [&w](bool& shown, const std::string& error) {
        if (shown || error.empty()) return;
        shown = true;
        w.push_back(error);
    };
    if (source) once(source_error_shown_, source->error());
    if (site_.rig) site_.rig->drain_warnings(w);
    if (site_.control_rig) site_.control_rig->drain_warnings(w);
    if (site_.voice)
        for (auto& text : site_.voice->take_warnings()) w.push_back(std::move(text));
    if (site_.scanner_port) site_.scanner_port->drain_warnings(w);
    if (site_.recorder) once(recorder_error_shown_, site_.recorder->error());
    once(events_failure_shown_, site_.events.failure());
    for (auto& text : more) w.push_back(std::move(text));
    if (site_.chain) site_.format_watch.bit_runs(site_.chain->sync.runs, site_.chain->sync.single_runs, site_.chain->sync.syncs);
    for (site::Output* o : site_.outputs) o->warnings(w);
    for (const auto& text : w) site_.events.warning(text);
}

void SiteWatch::write_line()
{
    const auto c = site_.counts();
    char buf[160];
    const char* state = input_ended_ ? " (ended)" : no_signal_ ? " (no signal)" : "";
    // Counts and the newest warning first: the source's name is the part
    // that may be cut off at column 80.
    std::snprintf(buf, sizeof buf, "%" PRIu64 " records | %" PRIu64 " lost%s | ", c.records, c.lost, state);
    std::string line = buf;
    // Before the warning, which may run past the edge.
    if (site_.survey) line += site_.survey->progress() + " | ";
    line += std::to_string(site_.events.warnings()) + " warnings";
    if (!site_.events.last_warning().empty()) line += ": " + site_.events.last_warning();
    if (site_.source) line += " | " + site_.source->describe();
    site_.screen().status_line(line.substr(0, console::Screen::cols));
    status_text_ = std::move(line);
}

void SiteWatch::report_band()
{
    if (!site_.control) return;
    const iq::ControlReceiver& c = *site_.control;
    if (!c.locked()) return;
    // A move is said where it happens in the stream, settled with it.
    if (c.hunt() && c.hunt()->moves() && control_reported_) settled_reported_ = true;
    // Said once locked, and again when the voice channels have settled which frequency it is.
    if (!control_reported_ || (c.settled() && !settled_reported_)) {
        const bool first = !control_reported_;
        control_reported_ = true;
        settled_reported_ = c.settled();
        ppm_reported_ = c.ppm();
        char freq[16];
        std::snprintf(freq, sizeof freq, "%.4f", c.control_hz() / 1e6);
        site_.events.control(freq, c.found(), c.ppm(), c.settled() ? 1 : c.guesses());
        if (!first) return;
        if (!c.found())
            site_.events.warning(std::string("No control channel decodes at ") + freq +
                                 " MHz within 65 ppm; check --center, --control and the antenna.");
        else if (!c.table_known())
            site_.events.warning(std::string("The carrier found for ") + freq +
                                 " MHz may be a neighbouring channel's, as the search reaches 65 ppm; give the "
                                 "frequency table with --freqs so the voice channels can tell.");
        return;
    }
    if (c.found() && c.settled() && site_.tracking) site_.tracking->call_keeper().health().ppm(c.ppm());
    // The error drifts with the dongle's temperature: said again when it has moved.
    if (std::abs(c.ppm() - ppm_reported_) >= 0.5) {
        ppm_reported_ = c.ppm();
        site_.events.ppm(ppm_reported_);
    }
}

} // namespace site

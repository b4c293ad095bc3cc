#include "driver/heartbeat.hpp"

#include "console/layout.hpp"
#include "tracking/wide_view.hpp"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace driver {

namespace {

constexpr auto refresh_period = std::chrono::milliseconds(33);
// A live control channel never pauses this long: the receiver or slicer is gone.
constexpr auto no_signal_after = std::chrono::seconds(2);

} // namespace

void Heartbeat::refresh(bool force)
{
    const auto now = std::chrono::steady_clock::now();
    parts_.events.flush_if_due(now);
    if (!force && now - last_refresh_ < refresh_period) return;
    last_refresh_ = now;
    watch_input(now);
    report_band();
    if (parts_.recorder) parts_.recorder->flush();   // a failing disk is heard of now, not at the end
    drain_warnings();
    if (parts_.voice) parts_.voice->tell_finished();
    if (session_.loop_running && !session_.control_paused && between_records_) between_records_();
    live_.figures_tick(now, status_.counts(), no_signal_, parts_.events, parts_.band, parts_.voice.get());
    if (progress_ && !input_ended_) progress_->show(now, status_.records, static_cast<double>(parts_.clock.ticks) / capture::HardwareSource::ticks_per_second);
    write_line();
    if (!session_.display) return;
    overlay_.resize(session_.display->cols(), session_.display->rows());
    if (parts_.tracking && overlay_.shows_more()) {
        const auto& keeper = parts_.tracking->call_keeper();
        tracking::draw_wide(overlay_, keeper.calls(), parts_.tracking->channels().statuses(), session_.options.nucha,
                            keeper.clock().now_ms());
    }
    // Row 25 goes on to the terminal's last column.
    if (overlay_.cols() > console::Screen::cols) {
        std::string rest = status_text_.size() > console::Screen::cols ? status_text_.substr(console::Screen::cols) : "";
        rest.resize(static_cast<std::size_t>(overlay_.cols() - console::Screen::cols), ' ');
        overlay_.put(console::Screen::cols + 1, console::layout::status_row, rest);
    }
    if (force) session_.display->render_now(session_.screen, overlay_);
    else session_.display->render(session_.screen, overlay_);
}

void Heartbeat::input_started()
{
    last_record_seen_ = std::chrono::steady_clock::now();
    // Only a person watching a long file decode needs it; a log or a pipe does not.
    if (session_.options.headless && parts_.extent.known() && ::isatty(STDERR_FILENO) == 1)
        progress_.emplace(stderr, parts_.extent);
}

int Heartbeat::fail_source()
{
    drain_warnings();   // says the source's sentence, once
    status_.end_with(RunStatus::exit_bad_input, parts_.source->error());
    return RunStatus::exit_bad_input;
}

namespace {

// What to look at when the input falls silent or never syncs, in the words of the source in use.
struct Advice {
    std::string no_edges, no_sync;
};

Advice advice(const Options& o)
{
    const std::string control = "and that this is a control channel.";
    if (!o.iq.empty() || !o.sdr.empty())
        return {std::string(o.sdr.empty() ? "No IQ samples have come in for 2 s: check the program that writes them."
                                          : "No IQ samples have come in for 2 s: check the SDR and its USB connection."),
                "check --iq-rate, --iq-format and --center, that --control names the carrier, " + control};
    if (!o.audio.empty())
        return {"No audio has come in for 2 s: check the program or sound card that feeds it.",
                "check the sample rate (--rate), that raw audio is mono S16_LE, the receiver's tuning, " + control};
    if (!o.replay.empty())
        return {"No edges have come in for 2 s: check the program that writes the edge records.",
                "check that the file holds edge records as --record writes them (not audio or IQ), " + control};
    return {"No edges have come in for 2 s: check the receiver, the slicer and its cable.",
            "check the receiver's tuning, the slicer's level, " + control};
}

} // namespace

void Heartbeat::syncs_moved()
{
    const decode::DecoderChain& chain = *parts_.chain;
    const std::uint64_t ticks = parts_.clock.ticks;
    if (chain.sync.syncs != syncs_seen_) {
        syncs_seen_ = chain.sync.syncs;
        last_sync_ticks_ = ticks;
        bits_at_last_sync_ = chain.clock.bits;
        if (no_sync_) {
            no_sync_ = false;
            parts_.events.warning("Frame syncs are coming in again.");
        }
    } else if (!no_sync_ && ticks - last_sync_ticks_ > no_sync_after_ticks && chain.clock.bits != bits_at_last_sync_) {
        no_sync_ = true;
        parts_.events.warning("Bits are coming in but no frame sync for 5 s: " + advice(session_.options).no_sync);
    }
}

void Heartbeat::note_input_ended()
{
    if (input_ended_) return;
    input_ended_ = true;
    end_progress();
    refresh(true);   // the source's last warnings and its error, if any, go out here
    // A file that ran to its end without one message was the wrong input,
    // not a quiet site: say what it looks like; headless, where that end is
    // the run's, the status says it too (on the terminal Ctrl-X ends with 0).
    const auto& source = parts_.source;
    if (parts_.nothing_decoded && source && source->error().empty() && parts_.chain &&
        parts_.chain->decoder.good_messages == 0) {
        const std::string why = parts_.nothing_decoded();
        if (session_.options.headless) status_.fail(RunStatus::exit_nothing_decoded, why);
        else parts_.events.warning(why);
        refresh(true);
    }
}

// One warning when the input stops, one when it is back; a file that has
// simply ended is not an outage.
void Heartbeat::watch_input(std::chrono::steady_clock::time_point now)
{
    if (const auto w = parts_.feed.written(); w != written_at_last_refresh_) {
        written_at_last_refresh_ = w;
        last_record_seen_ = now;
    }
    // A FIFO still waiting for its writer has said so; that is not an outage.
    const auto& source = parts_.source;
    if (source && source->awaiting_writer()) last_record_seen_ = now;
    const bool silent = source && source->running() && !input_ended_ && now - last_record_seen_ > no_signal_after;
    if (silent == no_signal_) return;
    no_signal_ = silent;
    // A source that stopped or ran dry has not come back.
    if (!silent && !(source && source->running() && !input_ended_)) return;
    parts_.events.warning(silent ? advice(session_.options).no_edges : "Edges are coming in again.");
}

void Heartbeat::drain_warnings()
{
    auto& source = parts_.source;
    std::vector<std::string> w = source ? source->take_warnings() : std::vector<std::string>{};
    // An error stays set once it happened: say it once.
    const auto once = [&w](bool& shown, const std::string& error) {
        if (shown || error.empty()) return;
        shown = true;
        w.push_back(error);
    };
    if (source) once(source_error_shown_, source->error());
    if (parts_.rig) parts_.rig->drain_warnings(w);
    if (parts_.control_rig) parts_.control_rig->drain_warnings(w);
    if (parts_.voice)
        for (auto& text : parts_.voice->take_warnings()) w.push_back(std::move(text));
    if (parts_.scanner_port) parts_.scanner_port->drain_warnings(w);
    if (parts_.recorder) once(recorder_error_shown_, parts_.recorder->error());
    once(events_failure_shown_, parts_.events.failure());
    live_.drain_warnings(w);
    for (site::Output* o : parts_.outputs) o->warnings(w);
    for (const auto& text : w) parts_.events.warning(text);
}

void Heartbeat::write_line()
{
    const auto c = status_.counts();
    char buf[160];
    const char* state = input_ended_ ? " (ended)" : no_signal_ ? " (no signal)" : "";
    // Counts and the newest warning first: the source's name is the part
    // that may be cut off at column 80.
    std::snprintf(buf, sizeof buf, "%" PRIu64 " records | %" PRIu64 " lost%s | %d warnings", c.records, c.lost,
                  state, parts_.events.warnings());
    std::string line = buf;
    if (!parts_.events.last_warning().empty()) line += ": " + parts_.events.last_warning();
    if (parts_.source) line += " | " + parts_.source->describe();
    session_.screen.status_line(line.substr(0, console::Screen::cols));
    status_text_ = std::move(line);
}

void Heartbeat::report_band()
{
    if (!parts_.band) return;
    const iq::ControlReceiver& c = parts_.band->control();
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
        parts_.events.control(freq, c.found(), c.ppm(), c.settled() ? 1 : c.guesses());
        if (!first) return;
        if (!c.found())
            parts_.events.warning(std::string("No control channel decodes at ") + freq +
                                  " MHz within 65 ppm; check --center, --control and the antenna.");
        else if (!c.table_known())
            parts_.events.warning(std::string("The carrier found for ") + freq +
                                  " MHz may be a neighbouring channel's, as the search reaches 65 ppm; give the "
                                  "frequency table with --freqs so the voice channels can tell.");
        return;
    }
    // The error drifts with the dongle's temperature: said again when it has moved.
    if (std::abs(c.ppm() - ppm_reported_) >= 0.5) {
        ppm_reported_ = c.ppm();
        parts_.events.ppm(ppm_reported_);
    }
}

} // namespace driver

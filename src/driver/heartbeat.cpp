#include "driver/heartbeat.hpp"

#include "console/layout.hpp"
#include "tracking/wide_view.hpp"

#include <string>
#include <vector>

#include <unistd.h>

namespace driver {

namespace {

constexpr auto refresh_period = std::chrono::milliseconds(33);

} // namespace

void Heartbeat::refresh(bool force)
{
    const auto now = std::chrono::steady_clock::now();
    for (const auto& s : sites_) s->events.flush_if_due(now);
    if (!force && now - last_refresh_ < refresh_period) return;
    last_refresh_ = now;
    for (const auto& s : sites_) {
        std::vector<std::string> program_wide;
        if (s.get() == &sites_.first()) live_.drain_warnings(program_wide);
        s->watch().periodic(now, std::move(program_wide));
    }
    if (session_.loop_running && !session_.control_paused && between_records_) between_records_();
    for (std::size_t k = 0; k < sites_.size(); ++k) live_.figures_tick(now, k, *sites_.list[k]);
    if (site::Site& first = sites_.first(); progress_ && !first.watch().input_ended())
        progress_->show(now, first.records, static_cast<double>(first.clock.ticks) / capture::HardwareSource::ticks_per_second);
    for (const auto& s : sites_) s->watch().write_line();
    if (!session_.display) return;
    draw();
    site::Site& shown = sites_.on_screen();
    if (force) session_.display->render_now(shown.screen(), overlay_);
    else session_.display->render(shown.screen(), overlay_);
}

void Heartbeat::draw()
{
    site::Site& shown = sites_.on_screen();
    overlay_.resize(session_.display->cols(), session_.display->rows());
    if (shown.tracking && overlay_.shows_more()) {
        const auto& keeper = shown.tracking->call_keeper();
        tracking::draw_wide(overlay_, keeper.calls(), shown.tracking->channels().statuses(), shown.settings().nucha,
                            keeper.clock().now_ms());
    }
    // Row 25 goes on to the terminal's last column.
    if (overlay_.cols() > console::Screen::cols) {
        const std::string& text = shown.watch().status_text();
        std::string rest = text.size() > console::Screen::cols ? text.substr(console::Screen::cols) : "";
        rest.resize(static_cast<std::size_t>(overlay_.cols() - console::Screen::cols), ' ');
        overlay_.put(console::Screen::cols + 1, console::layout::status_row, rest);
    }
}

void Heartbeat::drain_warnings()
{
    for (const auto& s : sites_) {
        std::vector<std::string> program_wide;
        if (s.get() == &sites_.first()) live_.drain_warnings(program_wide);
        s->watch().drain_warnings(std::move(program_wide));
    }
}

void Heartbeat::inputs_started()
{
    for (const auto& s : sites_) s->watch().input_started();
    // Only a person watching a long file decode needs it; a log or a pipe does not.
    if (session_.options.headless && sites_.first().extent.known() && ::isatty(STDERR_FILENO) == 1)
        progress_.emplace(stderr, sites_.first().extent);
}

bool Heartbeat::note_input_ended(site::Site& site)
{
    if (!site.watch().note_input_ended()) return false;
    if (&site == &sites_.first()) end_progress();
    refresh(true);   // the source's last warnings and its error, if any, go out here
    // A file that ran to its end without one message was the wrong input,
    // not a quiet site: say what it looks like; headless, where that end is
    // the run's, the status says it too (on the terminal Ctrl-X ends with 0).
    const auto& source = site.source;
    if (site.nothing_decoded && source && source->error().empty() && site.chain &&
        site.chain->decoder.good_messages == 0) {
        const std::string why = site.nothing_decoded();
        site.events.warning(why);
        if (session_.options.headless) status_.end_with(RunStatus::exit_nothing_decoded, why);
        refresh(true);
    }
    return true;
}

int Heartbeat::fail_source(site::Site& site)
{
    drain_warnings();   // says the source's sentence, once
    status_.end_with(RunStatus::exit_bad_input, site.source->error());
    return RunStatus::exit_bad_input;
}

void Heartbeat::report_bands()
{
    for (const auto& s : sites_) s->watch().report_band();
}

} // namespace driver

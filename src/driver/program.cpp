#include "driver/program.hpp"

#include "driver/edge_sources.hpp"
#include "driver/site_options.hpp"
#include "driver/start_files.hpp"
#include "driver/start_up.hpp"

#include <chrono>
#include <cstdio>

namespace driver {

namespace {

std::vector<std::size_t> own_sources(std::size_t n)
{
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < n; ++k) out.push_back(k);
    return out;
}

} // namespace

Program::Program(const Options& options, console::Screen& screen, console::Keyboard& keys, Display* display,
                 const std::atomic<int>* termination_signal, SourceFactory source_factory)
    : Program(std::vector<Options>{options}, own_sources(1), screen, keys, display, termination_signal)
{
    source_factory_ = std::move(source_factory);
}

Program::Program(std::vector<Options> site_options, std::vector<std::size_t> source_of, console::Screen& screen,
                 console::Keyboard& keys, Display* display, const std::atomic<int>* termination_signal)
    : session_{site_options.front(), screen, keys, display, termination_signal},
      site_options_(std::move(site_options)),
      source_of_(std::move(source_of)),
      sites_(make_sites(site_options_, screen, screens_))
{
}

// Before the loop, which takes each site's feed.
Sites Program::make_sites(const std::vector<Options>& site_options, console::Screen& screen,
                          std::vector<std::unique_ptr<console::Screen>>& screens)
{
    Sites sites;
    for (std::size_t k = 0; k < site_options.size(); ++k) {
        console::Screen* shown_on = &screen;
        if (k > 0) shown_on = screens.emplace_back(std::make_unique<console::Screen>()).get();
        sites.list.push_back(std::make_unique<site::Site>(site_settings(site_options[k]), *shown_on));
    }
    return sites;
}

Program::~Program()
{
    // Every source stops before any site goes: a band's thread feeds the sites that share it.
    for (const auto& s : sites_)
        if (s->source) s->source->stop();
}

site::SiteInput Program::make_input(std::size_t k, site::Site& site)
{
    if (source_factory_) {
        site::SiteInput in;
        in.source = source_factory_(site.ring);
        return in;
    }
    for (std::size_t j = 0; j < k; ++j)
        if (source_of_[j] == source_of_[k])
            return make_band_tap(site_options_[k], *sites_.list[j], site.ring, site.ports, site.vectors);
    return make_edge_source(site_options_[k], site.ring, site.ports, site.vectors, id_entry_.fifo_wait());
}

int Program::run()
{
    std::vector<StartFiles> made;
    for (const Options& o : site_options_) made.emplace_back(o);
    const int status = StartUp(session_, site_options_, sites_, status_, heartbeat_, id_entry_, live_, voice_feed_)
                           .run([this](std::size_t k, site::Site& site) { return make_input(k, site); }, !source_factory_);
    if (status == 0) loop_.run();
    end_steps(status == 0);
    if (status != 0)
        for (const StartFiles& files : made) files.remove_unused();
    return status_.finish(status);
}

void Program::end_steps(bool ran)
{
    heartbeat_.end_progress();
    // The mask byte and the old handler go back before the source stops.
    for (const auto& s : sites_)
        if (s->interrupt) s->interrupt->give_back();
    for (const auto& s : sites_)
        if (s->source) s->source->stop();
    for (const auto& s : sites_)
        if (s->voice) s->voice->finish(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    for (const auto& s : sites_)
        if (s->remote_mode) s->remote_mode->give_back();
    finish_outputs();
    if (ran) {
        heartbeat_.report_bands();
        heartbeat_.drain_warnings();
    }
    for (const auto& s : sites_) end_site(*s);
    if (ran && session_.options.summary) {
        site::Site& first = sites_.first();
        status_.summary = first.tracking->call_keeper().summary_table(first.counts()) +
                          first.tracking->call_keeper().health().line(first.clock.seconds(),
                                                                      first.tracking->channels().statuses().heard_counts());
    }
    live_.stop();
    for (const auto& sentence : live_.last_words()) status_.say(sentence);
    for (const auto& sentence : live_.losses()) status_.lost(sentence);
    heartbeat_.refresh(true);
}

// A site's calls, recordings and outputs finished, then its end event.
void Program::end_site(site::Site& site)
{
    // A run stopped before its loop ends its outputs as well: readers of
    // the events and the call log wait for their end.
    if (site.tracking) {
        site.tracking->close_log();
        site.tracking->call_keeper().finish();
    }
    if (site.voice) site.voice->tell_finished();   // after the calls' own events
    for (site::Output* o : site.outputs) {
        if (const std::string said = o->finish(std::chrono::steady_clock::now() + std::chrono::seconds(2)); !said.empty())
            site.events.warning(said);
    }
    std::string end_members;
    if (site.tracking) {
        const auto& statuses = site.tracking->channels().statuses();
        end_members = site.tracking->call_keeper().end_members() + statuses.json_members() + site.format_watch.json_members() +
                      site.tracking->call_keeper().health().json_members(site.clock.seconds(), statuses.heard_counts());
    }
    // What a slow reader or the SDR lost is counted where the run's figures end; a run that lost none ends as before.
    if (site.voice && site.voice->lost_samples() > 0) {
        char lost[48];
        std::snprintf(lost, sizeof lost, ",\"voice_lost_s\":%.1f",
                      static_cast<double>(site.voice->lost_samples()) / iq::VoiceChannel::audio_rate_hz);
        end_members += lost;
    }
    if (site.band && site.band->overruns().overflows > 0) {
        const auto o = site.band->overruns();
        end_members += ",\"sdr_overflows\":" + std::to_string(o.overflows) + ",\"sdr_dropped\":" + std::to_string(o.dropped);
    }
    site.events.end(site.counts(), end_members);
}

void Program::finish_outputs()
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(2);
    const auto left = [&] { return duration_cast<milliseconds>(max(deadline - steady_clock::now(), steady_clock::duration{})); };
    for (const auto& s : sites_) {
        site::Site& site = *s;
        // On the terminal row 25 is gone a moment later: these also go to standard error after it.
        const auto warn = [&](const std::string& sentence) {
            site.events.warning(sentence);
            if (!session_.options.headless) status_.say(sentence);
        };
        for (scanner::RigctlClient* rig : {site.rig.get(), site.control_rig.get()})
            if (rig)
                if (const std::string why = rig->deliver_last(left()); !why.empty()) warn(why);
        if (site.scanner_port && !site.scanner_port->finish(left()))
            warn("The scanner port " + site.settings().scanner +
                 " did not take its last frames within 2 s; the scanner may be left in remote mode.");
        if (site.recorder) site.recorder->close();
    }
}

} // namespace driver

#include "driver/program.hpp"

#include "driver/start_files.hpp"
#include "driver/start_up.hpp"

#include <chrono>
#include <cstdio>

namespace driver {

Program::Program(const Options& options, console::Screen& screen, console::Keyboard& keys, Display* display,
                 const std::atomic<int>* termination_signal, SourceFactory source_factory)
    : session_{options, screen, keys, display, termination_signal},
      source_factory_(std::move(source_factory)),
      parts_(options)
{
}

Program::~Program()
{
    if (parts_.source) parts_.source->stop();
}

int Program::run()
{
    const StartFiles made(session_.options);
    const int status = StartUp(session_, parts_, status_, heartbeat_, id_entry_, live_).run(source_factory_);
    if (status == 0) loop_.run();
    end_steps(status == 0);
    if (status != 0) made.remove_unused();
    return status_.finish(status);
}

void Program::end_steps(bool ran)
{
    heartbeat_.end_progress();
    // The mask byte and the old handler go back before the source stops.
    if (parts_.interrupt) parts_.interrupt->give_back();
    if (parts_.source) parts_.source->stop();
    if (parts_.voice) parts_.voice->finish(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    if (parts_.remote_mode) parts_.remote_mode->give_back();
    finish_outputs();
    if (ran) {
        heartbeat_.report_band();
        heartbeat_.drain_warnings();
    }
    // A run stopped before its loop ends its outputs as well: readers of
    // the events and the call log wait for their end.
    if (parts_.tracking) {
        parts_.tracking->close_log();
        parts_.tracking->call_keeper().finish();
    }
    if (parts_.voice) parts_.voice->tell_finished();   // after the calls' own events
    for (site::Output* o : parts_.outputs) {
        if (const std::string said = o->finish(std::chrono::steady_clock::now() + std::chrono::seconds(2)); !said.empty())
            parts_.events.warning(said);
    }
    std::string end_members = parts_.tracking ? parts_.tracking->call_keeper().end_members() +
                                                      parts_.tracking->channels().statuses().json_members()
                                                : std::string();
    // What a slow reader or the SDR lost is counted where the run's figures end; a run that lost none ends as before.
    if (parts_.voice && parts_.voice->lost_samples() > 0) {
        char lost[48];
        std::snprintf(lost, sizeof lost, ",\"voice_lost_s\":%.1f",
                      static_cast<double>(parts_.voice->lost_samples()) / iq::VoiceChannel::audio_rate_hz);
        end_members += lost;
    }
    if (parts_.band && parts_.band->overruns().overflows > 0) {
        const auto o = parts_.band->overruns();
        end_members += ",\"sdr_overflows\":" + std::to_string(o.overflows) + ",\"sdr_dropped\":" + std::to_string(o.dropped);
    }
    parts_.events.end(status_.counts(), end_members);
    if (ran && session_.options.summary) status_.summary = parts_.tracking->call_keeper().summary_table(status_.counts());
    live_.stop();
    for (const auto& sentence : live_.last_words()) status_.say(sentence);
    for (const auto& sentence : live_.losses()) status_.lost(sentence);
    heartbeat_.refresh(true);
}

void Program::finish_outputs()
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(2);
    const auto left = [&] { return duration_cast<milliseconds>(max(deadline - steady_clock::now(), steady_clock::duration{})); };
    // On the terminal row 25 is gone a moment later: these also go to standard error after it.
    const auto warn = [this](const std::string& sentence) {
        parts_.events.warning(sentence);
        if (!session_.options.headless) status_.say(sentence);
    };
    for (scanner::RigctlClient* rig : {parts_.rig.get(), parts_.control_rig.get()})
        if (rig)
            if (const std::string why = rig->deliver_last(left()); !why.empty()) warn(why);
    if (parts_.scanner_port && !parts_.scanner_port->finish(left()))
        warn("The scanner port " + session_.options.scanner +
             " did not take its last frames within 2 s; the scanner may be left in remote mode.");
    if (parts_.recorder) parts_.recorder->close();
}

} // namespace driver

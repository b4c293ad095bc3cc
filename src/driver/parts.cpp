#include "driver/parts.hpp"

#include "driver/edge_sources.hpp"
#include "driver/examples.hpp"
#include "encode/audio_format.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <unistd.h>

namespace driver {

namespace {

tracking::TrackingSettings tracking_settings(const Options& o, platform::OpenWait wait, std::int64_t run_start_ms)
{
    tracking::TrackingSettings s;
    s.fifo_wait = std::move(wait);
    s.nucha = o.nucha;
    s.sport = o.sport;
    s.source = !o.sdr.empty() ? "SDR" : !o.iq.empty() ? "IQ" : !o.audio.empty() ? "file" : !o.replay.empty() ? "file" : "";
    if (o.audio == "-" || o.replay == "-" || o.iq == "-") s.source = "pipe";
    s.log_path = o.log;
    s.freqs_path = o.freqs;
    s.park = o.park;
    if (o.follow) s.follow = tracking::FollowRules{*o.follow, o.lockout, static_cast<std::int64_t>(o.hold_s * 1000.0 + 0.5)};
    s.talkgroups_path = o.talkgroups;
    s.call_keeper.enabled = o.monitoring();
    s.call_keeper.calls_path = o.calls;
    s.call_keeper.afs = o.afs;
    s.call_keeper.live = o.live_source();
    s.call_keeper.run_start_ms = run_start_ms;
    return s;
}

} // namespace

Parts::Parts(const Options& options)
    : port(capture::slicer_port(options.sport)), ports(port.comport), capture(ports, ring, port.comport)
{
    if (options.headless) events.echo_warnings(stderr, ::isatty(STDERR_FILENO) == 1);
}

std::string Parts::build(const Options& options, console::Screen& screen, const SourceFactory& source_factory,
                         const platform::OpenWait& wait)
{
    // Sources that cannot even be opened fail before anything is touched.
    MadeSource made;
    if (source_factory) made.source = source_factory(ring);
    else made = make_edge_source(options, ring, ports, vectors, wait);
    if (!made.source) return made.error;
    for (const std::string& w : made.warnings) events.warning(w);
    lines = std::move(made.lines);
    band = made.band;
    nothing_decoded = std::move(made.nothing_decoded);
    extent = made.extent;
    source = std::move(made.source);
    if (!options.record.empty()) {
        recorder = std::make_unique<capture::RecordWriter>();
        if (!recorder->open(options.record, wait)) return recorder->error();
    }
    return build_outputs(options, screen, wait);
}

std::string Parts::build_outputs(const Options& options, console::Screen& screen, const platform::OpenWait& wait)
{
    scanner_port = std::make_unique<scanner::ScannerWriter>(options.scanner);
    tracking::TrackingSettings settings = tracking_settings(options, wait, run_start_ms);
    settings.stream_clock = &clock;
    tracking = std::make_unique<tracking::Tracking>(screen, events, *scanner_port, settings);
    remote_mode.emplace(tracking->scanner());
    if (const auto* groups = tracking->talkgroups(); groups && !groups->loaded()) {
        // The example shows what a file holds.
        std::string why = groups->error();
        if (why.ends_with(".")) why.insert(why.size() - 1, example_hint("talkgroups.csv"));
        return why;
    }
    if (std::string e = tracking->call_keeper().check_outputs(wait); !e.empty()) return e;
    if (!options.rigctl.empty()) {
        auto made = scanner::RigctlClient::create(options.rigctl);
        if (!made.client) return made.error;
        rig = std::move(made.client);
        tune_listeners.add(rig.get());
    }
    if (std::string e = build_control_rig(options); !e.empty()) return e;
    if (band) {
        assignments = std::make_unique<iq::AssignmentFeed>(clock, band->control(), band->rate_hz(),
                                                           [this](int lcn) { return tracking->freqs().frequency(lcn); });
        tracking->watch_channels(assignments.get());
    }
    if (std::string e = build_voice(options); !e.empty()) return e;
    if (options.record_json) {
        call_json = std::make_unique<site::CallJsonOutput>(options.site);
        outputs.push_back(call_json.get());
    }
    for (site::Output* o : outputs) events.add_output(*o);
    if (!tune_listeners.empty()) tracking->scanner().set_listener(&tune_listeners);
    decode::MessageSink* decoded = &tracking->tracker();
    if (band && band->control().hunt()) {
        control_moves = std::make_unique<iq::ControlMoves>(*decoded, band->control().hunt(), clock,
                                                           [this](const iq::ControlMove& m) { control_moved(m); });
        decoded = control_moves.get();
    }
    chain = std::make_unique<decode::DecoderChain>(*decoded);
    return {};
}

void Parts::control_moved(const iq::ControlMove& m)
{
    char from[16], to[16];
    std::snprintf(from, sizeof from, "%.4f", m.from_hz / 1e6);
    std::snprintf(to, sizeof to, "%.4f", m.to_hz / 1e6);
    control_moved(from, to, m.lost_s, band->control().ppm());
}

void Parts::control_moved(const std::string& from, const std::string& to, double lost_s, double ppm)
{
    char lost[32];
    std::snprintf(lost, sizeof lost, "%.1f", lost_s);
    // The calls first: the new channel's messages find them closed or going on.
    tracking->call_keeper().control_lost(lost_s);
    events.control(to, true, ppm, 1, from);
    events.warning("The control channel moved from " + from + " to " + to + " MHz; calls not heard again end at " + lost +
                   " s, when it was lost.");
}

// The radio on the control channel, tuned through --control's list (or the whole table).
std::string Parts::build_control_rig(const Options& o)
{
    if (o.control_rig.empty()) return {};
    std::vector<std::string> list;
    char text[16];
    for (const double mhz : o.control_mhz) {
        std::snprintf(text, sizeof text, "%.4f", mhz);
        list.emplace_back(text);
    }
    if (o.control == "all" || o.control == "auto") {
        // Read here, before the tracker's set-up reads it; a FIFO is left for the tracker.
        scanner::FrequencyTable table;
        std::error_code ec;
        if (std::filesystem::is_regular_file(o.freqs, ec)) table.loadfreqs(o.freqs);
        for (int lcn = 1; lcn <= scanner::FrequencyTable::entries; ++lcn)
            if (const char* f = table.frequency(lcn); f && std::find(list.begin(), list.end(), f) == list.end())
                list.emplace_back(f);
    }
    if (list.empty())
        return o.control.empty() ? "--control-rig needs the control channel, or the list of them, with --control MHZ[,MHZ...] or all."
                                 : "--control all found no frequency to tune --control-rig to in " + o.freqs +
                                       "; give the table as a file with --freqs, or the list with --control.";
    auto made = scanner::RigctlClient::create(o.control_rig);
    if (!made.client) return made.error;
    control_rig = std::move(made.client);
    control_rig_hunt = std::make_unique<ControlRigHunt>(
        *control_rig, std::move(list), o.hunt_after_s, o.control_dwell_s,
        [this](const ControlRigHunt::Move& m) { control_moved(m.from, m.to, m.lost_s, 0.0); });
    control_rig_hunt->start();
    return {};
}

// The followed call's voice from the band, when asked for (the page may play it) and the source takes IQ.
std::string Parts::build_voice(const Options& o)
{
    if (!band || (o.voice.empty() && o.voice_device.empty() && o.record_calls.empty() && o.http.empty())) return {};
    iq::VoiceSettings v;
    v.width_hz = o.voice_bw_khz * 1000.0;
    v.stdout_fd = o.voice == "-" ? 1 : -1;
    v.device = o.voice_device;
    v.record_dir = o.record_calls;
    v.record_format = encode::parse_audio_format(o.record_format).value_or(encode::AudioFormat::wav);
    v.record_all = o.record_calls_all;
    v.record_layout = o.record_layout == "call-recorder" ? iq::RecordLayout::call_recorder : iq::RecordLayout::flat;
    v.site_name = o.site;
    v.whole_recordings = !band->live();
    // A recording is named by its call's start on the call log's clock.
    voice = std::make_unique<iq::CallVoice>(tracking->call_keeper().clock(), events, band->control(), band->rate_hz(), v);
    if (std::string problem = voice->open(); !problem.empty()) return problem;
    band->add_listener(voice.get());
    tracking->call_keeper().add_watcher(voice.get());
    voice->on_recorded([this](int lcn, const std::string& file) { tracking->call_keeper().recorded(lcn, file); });
    if (!o.http.empty()) {
        voice->on_audio([this](const std::int16_t* pcm, std::size_t n) { voice_feed.push(pcm, n); },
                        [this] { return voice_feed.listeners() > 0; });
        voice_feed.enable();
    }
    return {};
}

} // namespace driver

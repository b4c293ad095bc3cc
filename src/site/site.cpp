/*
 * Builds one site's pipeline from its settings and then runs edge records through it. build()
 * takes the opened input, and build_outputs() makes tracking first, because the radios, voice,
 * stream and survey that follow hang on it, and the decoder chain last. Each step that can fail
 * returns one sentence, empty for success, and the first failure stops the build. take() uses the
 * chain and tracking unchecked, so it needs a build that succeeded. It moves one shared stream
 * clock forward record by record, and the parts holding that clock read their time from it.
 * Control channel moves, whether found in the band or by a separate radio, end in the same
 * control_moved().
 */
#include "site/site.hpp"

#include "platform/secret_file.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <unistd.h>

namespace site {

namespace {

// A pipe is named as such whatever kind of input comes through it, so that test comes before the
// switch. Serial input gives an empty word.
const char* panel_word(const SiteSettings& s)
{
    if (s.input_is_pipe) return "pipe";
    switch (s.input) {
    case InputKind::sdr: return "SDR";
    case InputKind::iq: return "IQ";
    case InputKind::audio:
    case InputKind::replay: return "file";
    case InputKind::serial: break;
    }
    return "";
}

// Copies the site's options into the form tracking takes. The stream clock is not set here; the
// caller adds it before tracking is built.
tracking::TrackingSettings tracking_settings(const SiteSettings& o, platform::OpenWait wait, std::int64_t run_start_ms)
{
    tracking::TrackingSettings s;
    s.fifo_wait = std::move(wait);
    s.nucha = o.nucha;
    s.sport = o.sport;
    s.source = panel_word(o);
    s.log_path = o.log_path;
    s.freqs_path = o.freqs_path;
    // A missing table is accepted only when a survey path is set, since the survey can then learn
    // the channels and write them out.
    s.freqs_may_be_missing = o.freqs_missing && !o.survey_path.empty();
    s.park = o.park;
    s.follow = o.follow;
    s.talkgroups_path = o.talkgroups_path;
    s.call_keeper.enabled = o.monitoring;
    s.call_keeper.calls_path = o.calls_path;
    s.call_keeper.afs = o.afs;
    s.call_keeper.live = o.live;
    s.call_keeper.run_start_ms = run_start_ms;
    return s;
}

} // namespace

// The initialisers lean on the member order in the class: ports needs port's comport, and capture
// needs ports, the ring and that comport, so port and ports must stay declared before capture.
Site::Site(const SiteSettings& settings, console::Screen& screen)
    : settings_(settings), port(capture::slicer_port(static_cast<std::int16_t>(settings.sport))), ports(port.comport),
      capture(ports, ring, port.comport), screen_(&screen)
{
    // The flag passed along says whether stderr is a terminal.
    if (settings.echo_warnings) events.echo_warnings(stderr, ::isatty(STDERR_FILENO) == 1);
}

// Sets up the input first, then the recorder, then the outputs. After a failure the members
// already made stay in place until the site is destroyed, so a failed build is not undone here.
std::string Site::build(const InputMaker& make_input, const platform::OpenWait& wait)
{
    // Sources that cannot even be opened fail before anything is touched.
    SiteInput made = make_input(*this);
    // Nothing has been moved into the site yet at this point, so a failed source leaves its
    // members as they were.
    if (!made.source) return made.error;
    for (const std::string& w : made.warnings) events.warning(w);
    lines = std::move(made.lines);
    band = made.band;
    control = made.control;
    nothing_decoded = std::move(made.nothing_decoded);
    extent = made.extent;
    source = std::move(made.source);
    if (!settings_.record_path.empty()) {
        recorder = std::make_unique<capture::RecordWriter>();
        if (!recorder->open(settings_.record_path, wait)) return recorder->error();
    }
    return build_outputs(wait);
}

// The order matters: tracking comes before everything that calls into it, the lists of outputs and
// listeners are filled before they are handed over, and the chain comes last, once its message
// sink is settled.
std::string Site::build_outputs(const platform::OpenWait& wait)
{
    scanner_port = std::make_unique<scanner::ScannerWriter>(settings_.scanner);
    tracking::TrackingSettings ts = tracking_settings(settings_, wait, run_start_ms);
    ts.stream_clock = &clock;
    tracking = std::make_unique<tracking::Tracking>(*screen_, events, *scanner_port, ts);
    remote_mode.emplace(tracking->scanner());
    if (const auto* groups = tracking->talkgroups(); groups && !groups->loaded()) {
        // The example shows what a file holds.
        std::string why = groups->error();
        // The example goes in front of the closing full stop: "No groups." has 10 characters, so
        // it is inserted at 9 and the stop still ends the sentence. An error without a full stop
        // is returned unchanged.
        if (why.ends_with(".")) why.insert(why.size() - 1, settings_.talkgroups_example);
        return why;
    }
    if (std::string e = tracking->call_keeper().check_outputs(wait); !e.empty()) return e;
    if (!settings_.rigctl.empty()) {
        auto made = scanner::RigctlClient::create(settings_.rigctl);
        if (!made.client) return made.error;
        rig = std::move(made.client);
        tune_listeners.add(rig.get());
    }
    if (std::string e = build_control_rig(); !e.empty()) return e;
    if (band) {
        // The lookup goes through tracking at each call, so it sees frequencies the table gains
        // later in the run.
        assignments = std::make_unique<iq::AssignmentFeed>(clock, *control, band->rate_hz(),
                                                           [this](int lcn) { return tracking->freqs().frequency(lcn); });
        tracking->watch_channels(assignments.get());
    }
    // The stream is made before the voice, because build_voice() checks icecast both to decide
    // whether a voice is needed and to connect its audio.
    if (std::string e = build_stream(); !e.empty()) return e;
    if (std::string e = build_voice(); !e.empty()) return e;
    build_survey();
    outputs.push_back(&format_watch);
    if (settings_.conversations) {
        conversations = std::make_unique<tracking::Conversations>(events, settings_.conversation_gap_s);
        outputs.push_back(conversations.get());
    }
    if (settings_.record_json) {
        call_json = std::make_unique<site::CallJsonOutput>(settings_.name);
        outputs.push_back(call_json.get());
    }
    // Events reach only outputs already on the list here, so a new output must be pushed above
    // this loop.
    for (site::Output* o : outputs) events.add_output(*o);
    if (!tune_listeners.empty()) tracking->scanner().set_listener(&tune_listeners);
    // Messages go straight to the tracker unless the control channel is hunted in the band; then
    // ControlMoves sits between and passes on to the tracker.
    decode::MessageSink* decoded = &tracking->tracker();
    if (control && control->hunt()) {
        control_moves = std::make_unique<iq::ControlMoves>(*decoded, control->hunt(), clock,
                                                           [this](const iq::ControlMove& m) { control_moved(m); });
        decoded = control_moves.get();
    }
    chain = std::make_unique<decode::DecoderChain>(*decoded);
    return {};
}

// Turns hertz into the MHz text the events use, so 851012500 becomes "851.0125".
void Site::control_moved(const iq::ControlMove& m)
{
    char from[16], to[16];
    std::snprintf(from, sizeof from, "%.4f", m.from_hz / 1e6);
    std::snprintf(to, sizeof to, "%.4f", m.to_hz / 1e6);
    control_moved(from, to, m.lost_s, control->ppm());
}

// Shared by both kinds of hunt. The separate radio's hunt measures no frequency error and passes
// 0.0 for ppm.
void Site::control_moved(const std::string& from, const std::string& to, double lost_s, double ppm)
{
    char lost[32];
    std::snprintf(lost, sizeof lost, "%.1f", lost_s);
    // The calls first: the new channel's messages find them closed or going on.
    tracking->call_keeper().control_lost(lost_s);
    events.control(to, true, ppm, 1, from);
    // The new frequency first: row 25 has room for little more after the counts.
    events.warning("Control channel moved to " + to + " MHz from " + from + " MHz; calls not heard again end at " + lost +
                   " s, when it was lost.");
}

// The radio on the control channel, tuned through the control list (or the whole table).
std::string Site::build_control_rig()
{
    const SiteSettings& o = settings_;
    if (o.control_rig.empty()) return {};
    std::vector<std::string> list;
    char text[16];
    // Written with four decimals because the duplicate check below compares text: 851012500 and a
    // table entry "851.0125" count as one channel. The given channels come first, and the table's
    // are added after them.
    for (const std::int64_t hz : o.control_hz) {
        std::snprintf(text, sizeof text, "%.4f", static_cast<double>(hz) / 1e6);
        list.emplace_back(text);
    }
    if (o.control_auto) {
        // Read here, before the tracker's set-up reads it; a FIFO is left for the tracker.
        scanner::FrequencyTable table;
        std::error_code ec;
        // With the error code a path that is missing or unreadable gives false instead of
        // throwing, and the list simply gains nothing from the table.
        if (std::filesystem::is_regular_file(o.freqs_path, ec)) table.loadfreqs(o.freqs_path);
        for (int lcn = 1; lcn <= scanner::FrequencyTable::entries; ++lcn)
            if (const char* f = table.frequency(lcn); f && std::find(list.begin(), list.end(), f) == list.end())
                list.emplace_back(f);
    }
    if (list.empty())
        return !o.control_given ? "--control-rig needs the control channel, or the list of them, with --control MHZ[,MHZ...] or all."
                                : "--control all found no frequency to tune --control-rig to in " + o.freqs_path +
                                      "; give the table as a file with --freqs, or the list with --control.";
    auto made = scanner::RigctlClient::create(o.control_rig);
    if (!made.client) return made.error;
    control_rig = std::move(made.client);
    // The hunt keeps working through the client made above, so control_rig must outlive it; the
    // member order in the class sees to that.
    control_rig_hunt = std::make_unique<ControlRigHunt>(
        *control_rig, std::move(list), o.hunt_after_s, o.control_dwell_s,
        [this](const ControlRigHunt::Move& m) { control_moved(m.from, m.to, m.lost_s, 0.0); });
    control_rig_hunt->start();
    return {};
}

void Site::build_survey()
{
    // Does nothing without a band or a survey path. With a table the survey gets it to read;
    // without one it gets tracking's own table to fill, so what it learns is there for the rest of
    // the site.
    const SiteSettings& o = settings_;
    if (!band || o.survey_path.empty()) return;
    iq::SurveySettings s;
    s.path = o.survey_path;
    s.table = o.freqs_missing ? nullptr : &tracking->freqs();
    if (o.freqs_missing) s.learn_into = &tracking->freqs();
    s.table_name = o.freqs_path;
    s.nucha = o.nucha;
    if (o.freqs_missing)
        events.warning("There is no frequency table " + o.freqs_path + " yet, so the channels are learned from the air and "
                       "written to " + s.path + " once each one heard is settled, and at the end.");
    survey = std::make_unique<iq::SiteSurvey>(*control, band->rate_hz(), events, std::move(s));
    band->add_listener(survey->listener());
    outputs.push_back(survey.get());
}

// The followed call's voice from the band, when asked for (the page may play it) and the source takes IQ.
std::string Site::build_voice()
{
    // A stream alone is reason enough to build the voice, even with no device, recording or page
    // asking for it, since its audio comes from here.
    const SiteSettings& o = settings_;
    if (!band || (!o.voice_stdout && o.voice_device.empty() && o.record_calls.empty() && !o.voice_for_page && !icecast))
        return {};
    iq::VoiceSettings v;
    v.width_hz = o.voice_width_hz;
    v.stdout_fd = o.voice_stdout ? 1 : -1;
    v.device = o.voice_device;
    v.record_dir = o.record_calls;
    v.record_format = o.record_format;
    v.record_all = o.record_calls_all;
    v.record_layout = o.record_layout;
    v.site_name = o.name;
    v.whole_recordings = !band->live();
    // A recording is named by its call's start on the call log's clock.
    voice = std::make_unique<iq::CallVoice>(tracking->call_keeper().clock(), events, *control, band->history(),
                                            band->rate_hz(), v);
    // Opened before it is registered anywhere, so a voice that failed to open is never called by
    // the band or the call keeper.
    if (std::string problem = voice->open(); !problem.empty()) return problem;
    band->add_listener(voice.get());
    tracking->call_keeper().add_watcher(voice.get());
    voice->on_recorded([this](int lcn, const std::string& file) { tracking->call_keeper().recorded(lcn, file); });
    if (icecast)
        voice->add_audio_reader([this](const std::int16_t* pcm, std::size_t n) { icecast->audio(pcm, n); }, [] { return true; },
                                [this](int id, const std::string& alias) { icecast->call_begins(id, alias); });
    return {};
}

// The followed calls streamed live, when asked for; the options have checked the address.
std::string Site::build_stream()
{
    const SiteSettings& o = settings_;
    // Without a band there is no voice to stream, so the address is then ignored without a
    // sentence.
    if (o.icecast_url.empty() || !band) return {};
    IcecastSettings s;
    std::string error;
    const auto address = parse_icecast_address(o.icecast_url, o.icecast_format, error);
    if (!address) return error;
    s.address = *address;
    s.password = platform::read_secret(o.icecast_auth, "--icecast-auth", error);
    if (!error.empty()) return error;
    s.url = o.icecast_url;
    s.name = o.name.empty() ? "edacs-follow" : "edacs-follow " + o.name;
    s.paced = o.icecast_paced;
    icecast = std::make_unique<IcecastStream>(std::move(s));
    outputs.push_back(icecast.get());
    return {};
}

// For each record the clock moves first, so the voice, the hunt and the sync watches see the time
// at the record's end. The record is written before it is decoded, and the sync checks come after
// decoding so they include a sync this record completed.
void Site::take(std::span<const std::uint16_t> records_in, const std::function<void()>& every_1024)
{
    decode::BitClock& bit_clock = chain->clock;
    iq::CallVoice* const call_voice = voice.get();
    capture::RecordWriter* const writer = recorder.get();
    ControlRigHunt* const hunt = control_rig_hunt.get();
    tracking::SiteHealth& health = tracking->call_keeper().health();
    for (const std::uint16_t record : records_in) {
        ++records;
        clock.ticks += capture::record_duration(record);
        if (call_voice) call_voice->heard(clock.ticks);
        // With no recorder this counts as recorded, so a run that records nothing reports no write
        // failure.
        const bool recorded = !writer || writer->write(record);
        bit_clock.proc_edge(record);
        if (hunt) hunt->tick(clock.ticks, chain->sync.syncs);
        health.sync_watch(clock.ticks, chain->sync.syncs);
        watch_.watch_syncs(chain->sync.syncs, clock.ticks);
        watch_.tell_first_failures(recorded, !events.failure().empty());
        // Counts over the whole run, not the batch: after a batch of 1000, the call comes at the
        // 24th record of the next one.
        if ((records & 1023) == 0) every_1024();
    }
}

// Can be called before the chain or source exists; their figures are then 0.
tracking::RunCounts Site::counts() const
{
    tracking::RunCounts c;
    c.records = records;
    c.bits = chain ? chain->clock.bits : 0;
    c.syncs = chain ? chain->sync.syncs : 0;
    c.messages = chain ? chain->decoder.good_messages : 0;
    c.bad = chain ? chain->decoder.bad_messages : 0;
    // Adds what was lost between the ring and the main loop to what the source itself lost.
    c.lost = feed.lost() + (source ? source->lost() : 0);
    return c;
}

} // namespace site

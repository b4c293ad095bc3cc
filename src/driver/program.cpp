#include "driver/program.hpp"

#include "driver/edge_sources.hpp"
#include "driver/start_checks.hpp"

#include "console/layout.hpp"
#include "tracking/wide_view.hpp"

#include <cerrno>
#include <cstring>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

namespace driver {

namespace {

constexpr double baudrate = 1200.0;          // handed to set8250; capture never uses the UART's data path
constexpr std::uint16_t pic_mask_port = 0x21;
constexpr auto refresh_period = std::chrono::milliseconds(33);
// A live control channel never pauses this long: the receiver or slicer is gone.
constexpr auto no_signal_after = std::chrono::seconds(2);
// Stream time with bits but no accepted sync before the input is called undecodable.
constexpr std::uint64_t no_sync_after_ticks = 5 * 1193182;

tracking::TrackingSettings tracking_settings(const Options& o, platform::OpenWait wait)
{
    tracking::TrackingSettings s;
    s.fifo_wait = std::move(wait);
    s.nucha = o.nucha;
    s.sport = o.sport;
    s.log_path = o.log;
    s.freqs_path = o.freqs;
    s.park = o.park;
    if (o.follow) s.follow = tracking::FollowRules{*o.follow, o.lockout, static_cast<std::int64_t>(o.hold_s * 1000.0 + 0.5)};
    s.talkgroups_path = o.talkgroups;
    s.monitor.enabled = o.monitoring();
    s.monitor.calls_path = o.calls;
    s.monitor.afs = o.afs;
    s.monitor.live = o.live_source();
    s.monitor.run_start_ms = tracking::CallClock::wall_ms();
    return s;
}

// A secret's file: its first line, without the line end. Empty with `error` set when unusable.
std::string read_secret(const std::string& path, const char* option, std::string& error)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        error = std::string("Cannot read ") + option + " " + path + "; give a readable file holding the secret.";
        return {};
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.empty()) error = std::string("The first line of ") + option + " " + path + " is empty; put the secret there.";
    return line;
}

double wall_now()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

Program::Program(const Options& options, console::Screen& screen, console::Keyboard& keys, Display* display,
                 const std::atomic<int>* termination_signal, SourceFactory source_factory)
    : options_(options),
      screen_(screen),
      keys_(keys),
      display_(display),
      termination_signal_(termination_signal),
      source_factory_(std::move(source_factory)),
      port_(capture::slicer_port(options.sport)),
      ports_(port_.comport),
      capture_(ports_, ring_, port_.comport),
      loop_(keys, ring_, *this, std::chrono::milliseconds(1))
{
    if (options_.headless) events_.echo_warnings(stderr);
}

Program::~Program()
{
    if (source_) source_->stop();
    give_back_interrupt();
    stop_outputs();
}

int Program::start_outputs()
{
    if (options_.http.empty() && options_.mqtt.empty()) return 0;
    web::HttpSettings http;
    mqtt::PublisherSettings mqtt;
    std::string error;
    if (!options_.http.empty()) {
        http = web::parse_http_address(options_.http, error);
        if (!error.empty()) return fail(exit_bad_input, error);
        if (!options_.http_token.empty()) {
            http.token = read_secret(options_.http_token, "--http-token", error);
            if (!error.empty()) return fail(exit_bad_input, error);
            http.control = &control_;
        }
        http.voice = &voice_feed_;
    }
    if (!options_.mqtt.empty()) {
        mqtt.broker = mqtt::parse_broker_url(options_.mqtt, error);
        if (error.empty() && !options_.mqtt_auth.empty()) mqtt::read_auth_file(options_.mqtt_auth, mqtt.broker, error);
        if (!error.empty()) return fail(exit_bad_input, error);
        mqtt.broker.ca_file = options_.mqtt_ca;
        mqtt.prefix = options_.mqtt_prefix;
        mqtt.site = options_.site;
    }
    hub_ = std::make_unique<monitor::Hub>();
    model_ = std::make_unique<monitor::EventModel>(*hub_, options_.site, wall_now() - clock_.seconds());
    events_.subscribe(*model_);
    if (!options_.http.empty()) {
        auto made = web::HttpServer::start(http, *hub_);
        if (!made.server) return fail(exit_bad_input, made.error);
        http_ = std::move(made.server);
    }
    if (!options_.mqtt.empty()) {
        mqtt_ = std::make_unique<mqtt::Publisher>(mqtt, *hub_);
        mqtt_->start();
    }
    return 0;
}

void Program::stop_outputs()
{
    // The last events reach the hub, MQTT sends what it holds, then the page closes.
    if (model_) model_->flush();
    mqtt_.reset();
    http_.reset();
    model_.reset();
}

std::string Program::change_follow_list(tracking::ListFollower& list, const monitor::ControlRequest& r)
{
    const bool follow = r.kind == monitor::ControlRequest::Kind::follow;
    const auto& rules = list.rules();
    if (follow && list.rank(r.id)) return {};   // already followed
    if (!follow && rules.lockout.position(r.id) >= 0) return {};   // already locked out
    // The ID joins the list as the M key would write it, last in rank.
    const std::string& old = follow ? rules.follow.text : rules.lockout.text;
    const std::string text = (old.empty() ? "" : old + ",") + monitor::hex_id(r.id);
    auto parsed = tracking::parse_follow_list(text, options_.afs);
    if (!parsed.list) return "The list \"" + text + "\" does not parse.";
    if (follow) {
        list.set_list(std::move(*parsed.list));
        if (!list.rank(r.id)) return monitor::hex_id(r.id) + " is locked out.";
    } else {
        list.set_lockout(std::move(*parsed.list));
    }
    return {};
}

void Program::take_control_requests()
{
    control_paused_ = true;   // set_up refreshes the screen, which would come back here
    for (auto& r : control_.take()) {
        std::string why;
        if (auto* list = tracking_->list_follower()) {
            why = change_follow_list(*list, r);
        } else if (r.kind == monitor::ControlRequest::Kind::lockout && r.id != tracking_->follower().iId()) {
            why = "Only the followed ID " + monitor::hex_id(tracking_->follower().iId()) +
                  " can be locked out; give a follow list with --follow to lock out others.";
        } else {
            // As the M key does, with the ID from the page; a locked-out ID is never matched.
            tracking_->set_id(r.kind == monitor::ControlRequest::Kind::follow ? static_cast<std::int16_t>(r.id)
                                                                              : std::int16_t{0x800});
        }
        if (!why.empty()) {
            r.answer.set_value(why);
            continue;
        }
        tracking_->reset_hits();
        tracking_->scanner().local();
        tracking_->scanner().remote();
        tracking_->scanner().init_array();
        if (!set_up()) {
            r.answer.set_value(fatal_);
            loop_.ef = 1;
            continue;
        }
        r.answer.set_value({});
    }
    control_paused_ = false;
}

void Program::figures_tick(std::chrono::steady_clock::time_point now)
{
    if (!model_ || now - last_figures_ < std::chrono::seconds(1)) return;
    last_figures_ = now;
    const auto c = counts();
    const char* sync = no_signal_ ? "no signal" : c.syncs != syncs_at_last_figures_ ? "locked" : "searching";
    syncs_at_last_figures_ = c.syncs;
    char extra[96] = "";
    int used = 0;
    if (band_ && band_->control().locked()) used = std::snprintf(extra, sizeof extra, ",\"ppm\":%.1f", band_->control().ppm());
    if (voice_feed_.enabled())
        std::snprintf(extra + used, sizeof extra - static_cast<std::size_t>(used),
                      ",\"voice_listeners\":%d,\"voice_dropped_s\":%.1f", voice_feed_.listeners(),
                      static_cast<double>(voice_feed_.dropped_samples()) / web::VoiceFeed::rate_hz);
    events_.figures(c, sync, extra);
}

bool Program::termination_requested()
{
    return quit_ || (termination_signal_ && termination_signal_->load() != 0);
}

int Program::fail(int status, const std::string& sentence)
{
    fatal_ = sentence;
    exit_status_ = status;
    events_.warning(sentence);
    if (events_.echoes_warnings()) fatal_said_ = fatal_.size();
    return status;
}

int Program::fail_source()
{
    drain_warnings();   // says the source's sentence, once
    fatal_ = source_->error();
    exit_status_ = exit_bad_input;
    if (events_.echoes_warnings()) fatal_said_ = fatal_.size();
    return exit_status_;
}

void Program::give_back_interrupt()
{
    if (!interrupt_taken_) return;
    ports_.outportb(pic_mask_port, static_cast<std::uint8_t>(n_ & 0xFF));
    vectors_.install(port_.irqv, oldfuncc_);
    interrupt_taken_ = false;
}

int Program::run()
{
    const int status = start_up();
    if (status == 0) {
        loop_running_ = true;
        loop_.run();
        loop_running_ = false;
    }
    // The end steps: the mask byte and the old handler go back.
    give_back_interrupt();
    if (source_) source_->stop();
    if (voice_) voice_->finish();
    finish_outputs();
    if (status == 0) {
        report_band();
        drain_warnings();
        tracking_->monitor().finish();
        events_.end(counts(), tracking_->monitor().end_members());
        if (options_.summary) summary_ = tracking_->monitor().summary_table(counts());
    }
    stop_outputs();
    refresh(true);
    if (status == ended_by_user) return 0;
    if (status != 0) return status;
    return exit_status_ != 0 ? exit_status_ : outputs_status();
}

// The radios get the last tune and the local-mode frame, the recording its
// last records, before the run ends: at most 2 s for the radios together.
void Program::finish_outputs()
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(2);
    const auto left = [&] { return duration_cast<milliseconds>(max(deadline - steady_clock::now(), steady_clock::duration{})); };
    // On the terminal row 25 is gone a moment later: these also go to standard error after it.
    const auto warn = [this](const std::string& sentence) {
        events_.warning(sentence);
        if (!options_.headless) fatal_ += (fatal_.empty() ? "" : "\n") + sentence;
    };
    if (rig_) {
        const std::string why = rig_->deliver_last(left());
        if (!why.empty()) warn(why);
    }
    if (scanner_port_ && !scanner_port_->finish(left()))
        warn("The scanner port " + options_.scanner +
             " did not take its last frames within 2 s; the scanner may be left in remote mode.");
    if (recorder_) recorder_->close();
}

// What each output lost, for the end of the run; status 3 when one did.
int Program::outputs_status()
{
    std::string lost;
    const auto say = [&lost](const std::string& sentence) { lost += (lost.empty() ? "" : "\n") + sentence; };
    if (events_.lost() > 0)
        say("--events " + options_.events + " lost its last " + std::to_string(events_.lost()) + " events (" +
            events_.failure_reason() + ").");
    if (recorder_ && recorder_->lost() > 0)
        say("--record " + options_.record + " lost its last " + std::to_string(recorder_->lost()) + " records (" +
            recorder_->lost_reason() + ").");
    if (tracking_ && tracking_->id_log().lost() > 0)
        say("--log " + options_.log + " lost " + std::to_string(tracking_->id_log().lost()) + " IDs (" +
            tracking_->id_log().failure_reason() + ").");
    if (const auto* log = tracking_ ? tracking_->monitor().call_log() : nullptr; log && log->waiting() > 0)
        say("--calls " + options_.calls + " lost its last " + std::to_string(log->waiting()) + " calls (" +
            log->failure_reason() + ").");
    if (lost.empty()) return 0;
    fatal_ += (fatal_.empty() ? "" : "\n") + lost;
    return exit_output_lost;
}

int Program::start_up()
{
    if (std::string why = check_files(options_); !why.empty()) return fail(exit_bad_input, why);
    if (!options_.events.empty() && !events_.open(options_.events, fifo_wait())) {
        if (wait_given_up_) return ended_by_user;
        return fail(exit_bad_input, "Cannot write the events to " + options_.events + "; give a writable --events file.");
    }
    if (const int status = start_outputs(); status != 0) return status;
    // Sources that cannot even be opened fail before anything is touched.
    MadeSource made;
    if (source_factory_) made.source = source_factory_(ring_);
    else made = make_edge_source(options_, ring_, ports_, vectors_, fifo_wait());
    if (wait_given_up_) return ended_by_user;
    if (!made.source) return fail(exit_bad_input, made.error);
    lines_ = std::move(made.lines);
    band_ = made.band;
    source_ = std::move(made.source);
    if (display_) source_->set_wait_hint(" Ctrl-X ends the wait.");
    if (!options_.record.empty()) {
        recorder_ = std::make_unique<capture::RecordWriter>();
        if (!recorder_->open(options_.record, fifo_wait())) {
            if (wait_given_up_) {
                recorder_.reset();   // nothing was recorded, nothing to report
                return ended_by_user;
            }
            return fail(exit_bad_input, recorder_->error());
        }
    }
    scanner_port_ = std::make_unique<scanner::ScannerWriter>(options_.scanner);
    tracking::TrackingSettings settings = tracking_settings(options_, fifo_wait());
    settings.stream_clock = &clock_;
    tracking_ = std::make_unique<tracking::Tracking>(screen_, events_, *scanner_port_, settings);
    if (const auto* groups = tracking_->talkgroups(); groups && !groups->loaded())
        return wait_given_up_ ? ended_by_user : fail(exit_bad_input, groups->error());
    if (const std::string e = tracking_->monitor().check_outputs(); !e.empty()) return fail(exit_bad_input, e);
    if (!options_.rigctl.empty()) {
        auto rig = scanner::RigctlClient::create(options_.rigctl);
        if (!rig.client) return fail(exit_bad_input, rig.error);
        rig_ = std::move(rig.client);
        tune_listeners_.add(rig_.get());
    }
    if (!set_up_voice()) return exit_status_;
    if (!tune_listeners_.empty()) tracking_->scanner().set_listener(&tune_listeners_);
    chain_ = std::make_unique<decode::DecoderChain>(tracking_->tracker(), screen_);

    screen_.clrscr();

    // Take the slicer's interrupt: save the old handler, install comint,
    // open that one line in the controller's mask.
    n_ = ports_.inportb(pic_mask_port);
    oldfuncc_ = vectors_.handler(port_.irqv);
    vectors_.install(port_.irqv, &capture_);
    interrupt_taken_ = true;
    ports_.outportb(pic_mask_port, static_cast<std::uint8_t>(n_ & port_.mask_and));
    capture_.set8253();
    capture_.set8250(baudrate);
    // The source starts now that every edge it gives will be recorded.
    if (!source_->start()) return fail_source();
    last_record_seen_ = std::chrono::steady_clock::now();   // an outage is counted from here

    screen_.printf("Checking for data coming in on COM%i... \n", options_.sport);
    screen_.printf("If program just sits here press any key to exit...\n");
    refresh(true);
    // A key ends the wait but stays waiting; a file source that ran dry can send no more.
    while (!keys_.kbhit() && ring_.written() < 3 && !source_->finished() && !termination_requested()) {
        refresh(false);
        // Asleep on the ring: a live block wakes it at once, so a fast pipe
        // cannot overrun the ring while nothing takes from it; else it looks
        // a hundred times a second for a key or a signal.
        ring_.wait_for_more(ring_.written(), std::chrono::milliseconds(10));
    }
    if (termination_requested() && ring_.written() < 3) return ended_by_user;
    // Ctrl-X or Ctrl-C while a FIFO waits for its writer gives up the wait, as at an open.
    if (ring_.written() < 3 && source_->awaiting_writer() && keys_.kbhit()) {
        const int key = keys_.getch();
        if (key == MainLoop::key_ctrl_x || key == MainLoop::key_ctrl_c) return ended_by_user;
    }
    if (ring_.written() < 3) {
        screen_.printf("HEY - no data seems to be coming in over your interface.\n\n");
        if (!source_->error().empty()) return fail_source();   // the input failed: say why, not "no data"
        return fail(exit_no_data, "HEY - no data seems to be coming in over your interface.");
    }
    screen_.printf("Interface seems to work properly...\n\n");
    refresh(true);

    if (options_.id) {
        tracking_->set_id(*options_.id);
    } else if (!options_.follow) {
        namespace layout = console::layout;
        enter_id({{layout::prompt_title.column, layout::prompt_title.row, "Connect Ports:"},
                  {layout::prompt_scanner.column, layout::prompt_scanner.row, "Com1:  Pro 2006 / Optoscan 456"},
                  {layout::prompt_slicer.column, layout::prompt_slicer.row, "Com2:  Data Slicer"}});
        if (termination_requested()) return ended_by_user;   // nothing set up, nothing to undo
    }
    if (!set_up()) return wait_given_up_ ? ended_by_user : exit_status_;
    return 0;
}

void Program::enter_id(std::initializer_list<PromptText> texts)
{
    // While the user types an ID, the page's changes wait.
    const bool was_paused = control_paused_;
    control_paused_ = true;
    struct Resume {
        bool& flag;
        bool value;
        ~Resume() { flag = value; }
    } resume{control_paused_, was_paused};
    screen_.clrscr();
    for (const auto& t : texts) {
        screen_.gotoxy(t.x, t.y);
        screen_.printf("%s", t.text);
    }
    for (;;) {
        namespace layout = console::layout;
        screen_.gotoxy(layout::prompt_entry.column, layout::prompt_entry.row);
        screen_.printf("Enter an id : %50s", "");   // blanks what an earlier try left
        screen_.gotoxy(layout::prompt_input.column, layout::prompt_input.row);
        refresh(true);
        const auto entry = console::scan_hex3(keys_, screen_);
        if (entry.quit) quit_ = true;
        if (entry.quit || entry.ended) return;
        // An ID that can never be heard would follow nothing: ask again.
        if (entry.id && *entry.id <= max_id) {
            tracking_->set_id(*entry.id);
            return;
        }
        screen_.gotoxy(layout::prompt_error.column, layout::prompt_error.row);
        screen_.printf("An ID is one to three hex digits, 000 to 7FF.");
    }
}

platform::OpenWait Program::fifo_wait()
{
    return {[this](const std::string& sentence) {
                events_.warning(sentence + (display_ ? " Ctrl-X ends the wait." : ""));
                refresh(true);
            },
            [this] {
                if (termination_requested()) wait_given_up_ = true;
                while (!wait_given_up_ && keys_.kbhit()) {
                    const int key = keys_.getch();
                    wait_given_up_ = key == MainLoop::key_ctrl_x || key == MainLoop::key_ctrl_c;
                }
                return wait_given_up_;
            }};
}

bool Program::set_up()
{
    if (tracking_->show_setup() == tracking::SetupStatus::freqs_missing) {
        const int err = errno;   // of the failed open, the last call show_setup made
        if (wait_given_up_) return false;   // ended while waiting for the table's writer
        screen_.printf("%s", tracking::to_string(tracking::SetupStatus::freqs_missing));
        fail(exit_no_freqs, "Cannot open the frequency table " + options_.freqs + " (" + std::strerror(err) +
                                "); check the path or give one with --freqs.");
        return false;
    }
    if (model_) {
        if (const auto* list = tracking_->list_follower())
            model_->set_follow_list(list->rules().follow.text, list->rules().lockout.text);
        else
            model_->set_followed(tracking_->follower().iId());
    }
    refresh(true);
    return true;
}

void Program::enter_follow_list(tracking::ListFollower& follower)
{
    screen_.clrscr();
    screen_.gotoxy(console::layout::prompt_title.column, console::layout::prompt_title.row);
    screen_.printf("Follow list: %s", follower.rules().follow.text.c_str());
    screen_.gotoxy(console::layout::prompt_help.column, console::layout::prompt_help.row);
    screen_.printf("IDs, AFS values, ranges, talkgroups or any; Enter keeps the list.");
    screen_.gotoxy(console::layout::prompt_entry.column, console::layout::prompt_entry.row);
    screen_.printf("New list : ");
    refresh(true);
    bool quit = false;
    const auto line = console::read_line(keys_, screen_, quit, 200);
    if (quit) quit_ = true;
    if (!line || line->find_first_not_of(" \t") == std::string::npos) return;
    auto parsed = tracking::parse_follow_list(*line, options_.afs);
    if (!parsed.list || (parsed.list->talkgroups && !tracking_->talkgroups())) {
        events_.warning("\"" + (parsed.bad_item.empty() ? *line : parsed.bad_item) +
                        "\" is not an ID, AFS value, range, talkgroups (with --talkgroups) or any; the follow list "
                        "stays as it was.");
        return;
    }
    follower.set_list(std::move(*parsed.list));
}

bool Program::manual()
{
    if (auto* list = tracking_->list_follower()) {
        enter_follow_list(*list);
    } else {
        enter_id({{console::layout::manual_title.column, console::layout::manual_title.row,
                   "Connect Ports:        Com1 .. Pro 2006 / Optoscan 456"},
                  {console::layout::manual_slicer.column, console::layout::manual_slicer.row,
                   "                      Com2 .. Slicer Unit"}});
    }
    if (termination_requested()) return true;   // the next pass ends the run as Ctrl-X does
    tracking_->reset_hits();
    tracking_->scanner().local();
    tracking_->scanner().remote();
    tracking_->scanner().init_array();
    if (set_up()) return true;
    if (wait_given_up_) shut_down();   // ended while the table's FIFO waited: as Ctrl-X does
    return false;
}

void Program::shut_down()
{
    tracking_->close_log();
    tracking_->scanner().local();
    screen_.clrscr();
}

void Program::take(std::uint16_t record)
{
    ++records_;
    clock_.ticks += capture::record_duration(record);
    if (voice_) voice_->heard(clock_.ticks);
    const bool recorded = !recorder_ || recorder_->write(record);
    chain_->clock.proc_edge(record);
    watch_syncs();
    // An output's first failure is told at once, not at the next refresh.
    if ((!recorded && !recorder_error_shown_) || (!events_failure_shown_ && !events_.failure().empty()))
        drain_warnings();
    if (chain_->sync.invfla != last_invfla_) {
        last_invfla_ = chain_->sync.invfla;
        events_.polarity(last_invfla_ == 0);
    }
    if ((records_ & 1023) == 0) refresh(false);
}

void Program::watch_syncs()
{
    if (chain_->sync.syncs != syncs_seen_) {
        syncs_seen_ = chain_->sync.syncs;
        last_sync_ticks_ = clock_.ticks;
        bits_at_last_sync_ = chain_->clock.bits;
        if (no_sync_) {
            no_sync_ = false;
            events_.warning("Frame syncs are coming in again.");
        }
    } else if (!no_sync_ && clock_.ticks - last_sync_ticks_ > no_sync_after_ticks &&
               chain_->clock.bits != bits_at_last_sync_) {
        no_sync_ = true;
        events_.warning("Bits are coming in but no frame sync for 5 s: check the sample rate (--rate), that raw "
                        "audio is mono S16_LE, the receiver's tuning, and that this is a control channel.");
    }
}

bool Program::idle()
{
    if (source_->finished() && !ring_.has_unread()) {
        if (!input_ended_noted_) {
            input_ended_noted_ = true;
            refresh(true);   // the source's last warnings and its error, if any, go out here
        }
        if (options_.headless) {
            // A damaged file ends the run badly, with everything before the
            // fault decoded.
            if (!source_->error().empty()) fail_source();
            return false;   // nothing more can come
        }
    }
    refresh(false);
    events_.flush();   // the decoder has run dry: a reader gets what there is
    // Woken by a batch of records or a live block; the timeout bounds how
    // late the key poll, the screen and the end of a file source are seen:
    // 10 ms is quick for a key and costs a hundred wake-ups a second.
    ring_.wait_for_records(std::chrono::milliseconds(10));
    return true;
}

bool Program::set_up_voice()
{
    const Options& o = options_;
    if (!band_ || (o.voice.empty() && o.voice_device.empty() && o.record_calls.empty() && !http_)) return true;
    iq::VoiceSettings v;
    v.width_hz = o.voice_bw_khz * 1000.0;
    v.stdout_fd = o.voice == "-" ? 1 : -1;
    v.device = o.voice_device;
    v.record_dir = o.record_calls;
    v.record_all = o.record_calls_all;
    v.park = o.park.value_or("");
    const auto lookup = [this](const std::string& freq) {
        iq::CallOnChannel call;
        call.id = tracking_->follower().iId();
        for (int lcn = 1; lcn <= scanner::FrequencyTable::entries; ++lcn)
            if (const char* f = tracking_->freqs().frequency(lcn); f && freq == f) {
                call.lcn = lcn;
                break;
            }
        return call;
    };
    voice_ = std::make_unique<iq::CallVoice>(clock_, events_, band_->control(), band_->rate_hz(), v, lookup,
                                             [this](int lcn) { return tracking_->freqs().frequency(lcn); });
    if (const std::string problem = voice_->open(); !problem.empty()) {
        fail(exit_bad_input, problem);
        return false;
    }
    band_->add_listener(voice_.get());
    tune_listeners_.add(voice_.get());
    tracking_->watch_channels(voice_.get());
    voice_->on_recorded([this](int lcn, const std::string& file) { tracking_->monitor().recorded(lcn, file); });
    if (http_) {
        voice_->on_audio([this](const std::int16_t* pcm, std::size_t n) { voice_feed_.push(pcm, n); });
        voice_feed_.enable();
    }
    return true;
}

void Program::report_band()
{
    if (!band_) return;
    const iq::ControlReceiver& c = band_->control();
    if (!c.locked()) return;
    if (!control_reported_) {
        control_reported_ = true;
        ppm_reported_ = c.ppm();
        char freq[16];
        std::snprintf(freq, sizeof freq, "%.4f", c.control_hz() / 1e6);
        events_.control(freq, c.found(), c.ppm());
        if (!c.found())
            events_.warning(std::string("No control channel decodes at ") + freq +
                            " MHz within 65 ppm; check --center, --control and the antenna.");
        return;
    }
    // The error drifts with the dongle's temperature: said again when it has moved.
    if (std::abs(c.ppm() - ppm_reported_) >= 0.5) {
        ppm_reported_ = c.ppm();
        events_.ppm(ppm_reported_);
    }
}

void Program::drain_warnings()
{
    std::vector<std::string> w = source_ ? source_->take_warnings() : std::vector<std::string>{};
    // An error stays set once it happened: say it once.
    const auto once = [&w](bool& shown, const std::string& error) {
        if (shown || error.empty()) return;
        shown = true;
        w.push_back(error);
    };
    if (source_) once(source_error_shown_, source_->error());
    if (rig_) rig_->drain_warnings(w);
    if (voice_)
        for (auto& text : voice_->take_warnings()) w.push_back(std::move(text));
    if (scanner_port_) scanner_port_->drain_warnings(w);
    if (recorder_) once(recorder_error_shown_, recorder_->error());
    once(events_failure_shown_, events_.failure());
    if (mqtt_) {
        auto more = mqtt_->take_warnings();
        w.insert(w.end(), more.begin(), more.end());
    }
    for (const auto& text : w) events_.warning(text);
}

tracking::RunCounts Program::counts() const
{
    tracking::RunCounts c;
    c.records = records_;
    c.bits = chain_ ? chain_->clock.bits : 0;
    c.syncs = chain_ ? chain_->sync.syncs : 0;
    c.messages = chain_ ? chain_->decoder.good_messages : 0;
    c.bad = chain_ ? chain_->decoder.bad_messages : 0;
    c.lost = ring_.lost() + (source_ ? source_->lost() : 0);
    return c;
}

void Program::status_line()
{
    const auto c = counts();
    char buf[160];
    const char* state = input_ended_noted_ ? " (ended)" : no_signal_ ? " (no signal)" : "";
    // Counts and the newest warning first: the source's name is the part
    // that may be cut off at column 80.
    std::snprintf(buf, sizeof buf, "%" PRIu64 " records | %" PRIu64 " lost%s | %d warnings", c.records, c.lost,
                  state, events_.warnings());
    std::string line = buf;
    if (!events_.last_warning().empty()) line += ": " + events_.last_warning();
    if (source_) line += " | " + source_->describe();
    screen_.status_line(line.substr(0, console::Screen::cols));
}

void Program::refresh(bool force)
{
    const auto now = std::chrono::steady_clock::now();
    events_.flush_if_due(now);
    if (!force && now - last_refresh_ < refresh_period) return;
    last_refresh_ = now;
    if (const auto w = ring_.written(); w != written_at_last_refresh_) {
        written_at_last_refresh_ = w;
        last_record_seen_ = now;
    }
    // One warning when the input stops, one when it is back, for the events;
    // a file that has simply ended is not an outage.
    // A FIFO still waiting for its writer has said so; that is not an outage.
    if (source_ && source_->awaiting_writer()) last_record_seen_ = now;
    const bool silent = source_ && source_->running() && !input_ended_noted_ && now - last_record_seen_ > no_signal_after;
    if (silent != no_signal_) {
        no_signal_ = silent;
        events_.warning(silent ? "No edges have come in for 2 s: check the receiver, the slicer and its cable."
                               : "Edges are coming in again.");
    }
    report_band();
    if (recorder_) recorder_->flush();   // a failing disk is heard of now, not at the end
    drain_warnings();
    if (loop_running_ && !control_paused_) take_control_requests();
    figures_tick(now);
    status_line();
    if (display_) {
        overlay_.resize(display_->cols(), display_->rows());
        if (tracking_ && overlay_.shows_more())
            tracking::draw_wide(overlay_, tracking_->monitor().calls(), options_.nucha, tracking_->monitor().clock().now_ms());
        if (force) display_->render_now(screen_, overlay_);
        else display_->render(screen_, overlay_);
    }
}

} // namespace driver

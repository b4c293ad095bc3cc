#include "driver/program.hpp"

#include "driver/edge_sources.hpp"
#include "driver/start_checks.hpp"

#include <cerrno>
#include <cstring>

#include <cinttypes>
#include <cstdio>
#include <thread>

namespace driver {

namespace {

constexpr auto refresh_period = std::chrono::milliseconds(33);
// A live control channel never pauses this long: the receiver or slicer is gone.
constexpr auto no_signal_after = std::chrono::seconds(2);

tracking::TrackingSettings tracking_settings(const Options& o)
{
    tracking::TrackingSettings s;
    s.nucha = o.nucha;
    s.sport = o.sport;
    s.log_path = o.log;
    s.freqs_path = o.freqs;
    return s;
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
      loop_(keys, ring_, *this)
{
}

Program::~Program()
{
    if (source_) source_->stop();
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
    return status;
}

int Program::run()
{
    const int status = start_up();
    if (status == 0) loop_.run();
    // The end steps: the mask byte and the old handler go back.
    if (interrupt_) interrupt_->give_back();
    if (source_) source_->stop();
    if (status == 0) {
        drain_warnings();
        events_.end(counts());
    }
    refresh(true);
    if (status == ended_by_user) return 0;
    return status != 0 ? status : exit_status_;
}

int Program::start_up()
{
    if (std::string why = check_files(options_); !why.empty()) return fail(exit_bad_input, why);
    if (!options_.events.empty() && !events_.open(options_.events)) {
        return fail(exit_bad_input, "Cannot write the events to " + options_.events + "; give a writable --events file.");
    }
    // Sources that cannot even be opened fail before anything is touched.
    MadeSource made;
    if (source_factory_) made.source = source_factory_(ring_);
    else made = make_edge_source(options_, ring_, ports_, vectors_);
    if (!made.source) return fail(exit_bad_input, made.error);
    lines_ = std::move(made.lines);
    source_ = std::move(made.source);
    if (!options_.record.empty()) {
        recorder_ = std::make_unique<capture::RecordWriter>();
        if (!recorder_->open(options_.record)) return fail(exit_bad_input, recorder_->error());
    }
    scanner_port_ = scanner::make_byte_channel(options_.scanner, [this](const std::string& w) { events_.warning(w); });
    tracking_ = std::make_unique<tracking::Tracking>(screen_, events_, *scanner_port_, tracking_settings(options_));
    if (!options_.rigctl.empty()) {
        auto rig = scanner::RigctlClient::create(options_.rigctl);
        if (!rig.client) return fail(exit_bad_input, rig.error);
        rig_ = std::move(rig.client);
        tracking_->scanner().set_listener(rig_.get());
    }
    chain_ = std::make_unique<decode::DecoderChain>(tracking_->tracker());

    screen_.clrscr();

    interrupt_.emplace(ports_, vectors_, capture_, port_);
    // A live hardware source started when comint went in; a file source
    // starts now that every edge it gives will be recorded.
    if (!source_->start() || !source_->error().empty()) return fail(exit_bad_input, source_->error());

    screen_.printf("Checking for data coming in on COM%i... \n", options_.sport);
    screen_.printf("If program just sits here press any key to exit...\n");
    refresh(true);
    // A key ends the wait but stays waiting; a file source that ran dry can send no more.
    while (!keys_.kbhit() && ring_.written() < 3 && !source_->finished() && !termination_requested()) {
        refresh(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (termination_requested() && ring_.written() < 3) return ended_by_user;
    if (ring_.written() < 3) {
        screen_.printf("HEY - no data seems to be coming in over your interface.\n\n");
        std::string why = "HEY - no data seems to be coming in over your interface.";
        if (!source_->error().empty()) why = source_->error();
        return fail(exit_no_data, why);
    }
    screen_.printf("Interface seems to work properly...\n\n");
    refresh(true);

    if (options_.id) {
        tracking_->set_id(*options_.id);
    } else {
        enter_id({{15, 6, "Connect Ports:"},
                  {24, 8, "Com1:  Pro 2006 / Optoscan 456"},
                  {24, 9, "Com2:  Data Slicer"}});
        if (termination_requested()) return ended_by_user;   // nothing set up, nothing to undo
    }
    return set_up() ? 0 : exit_status_;
}

void Program::enter_id(std::initializer_list<PromptText> texts)
{
    screen_.clrscr();
    for (const auto& t : texts) {
        screen_.gotoxy(t.x, t.y);
        screen_.printf("%s", t.text);
    }
    for (;;) {
        screen_.gotoxy(15, 15);
        screen_.printf("Enter an id : %50s", "");   // blanks what an earlier try left
        screen_.gotoxy(29, 15);
        refresh(true);
        const auto entry = console::scan_hex3(keys_, screen_);
        if (entry.quit) quit_ = true;
        if (entry.quit || entry.ended) return;
        // An ID that can never be heard would follow nothing: ask again.
        if (entry.id && *entry.id <= max_id) {
            tracking_->set_id(*entry.id);
            return;
        }
        screen_.gotoxy(15, 17);
        screen_.printf("An ID is one to three hex digits, 000 to 7FF.");
    }
}

bool Program::set_up()
{
    if (tracking_->show_setup() == tracking::SetupStatus::freqs_missing) {
        const int err = errno;   // of the failed open, the last call show_setup made
        screen_.printf("%s", tracking::to_string(tracking::SetupStatus::freqs_missing));
        fail(exit_no_freqs, "Cannot open the frequency table " + options_.freqs + " (" + std::strerror(err) +
                                "); check the path or give one with --freqs.");
        return false;
    }
    refresh(true);
    return true;
}

bool Program::manual()
{
    enter_id({{15, 7, "Connect Ports:        Com1 .. Pro 2006 / Optoscan 456"},
              {15, 9, "                      Com2 .. Slicer Unit"}});
    if (termination_requested()) return true;   // the next pass ends the run as Ctrl-X does
    tracking_->reset_hits();
    tracking_->scanner().local();
    tracking_->scanner().remote();
    tracking_->scanner().init_array();
    return set_up();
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
    if (recorder_) recorder_->write(record);
    chain_->clock.proc_edge(record);
    if ((records_ & 1023) == 0) refresh(false);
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
            // fault decoded; its sentence is already among the warnings.
            if (!source_->error().empty()) {
                fatal_ = source_->error();
                exit_status_ = exit_bad_input;
            }
            return false;   // nothing more can come
        }
    }
    refresh(false);
    std::this_thread::sleep_for(std::chrono::microseconds(options_.headless ? 50 : 1000));
    return true;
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
    if (recorder_) once(recorder_error_shown_, recorder_->error());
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
    if (!force && now - last_refresh_ < refresh_period) return;
    last_refresh_ = now;
    if (const auto w = ring_.written(); w != written_at_last_refresh_) {
        written_at_last_refresh_ = w;
        last_record_seen_ = now;
    }
    // One warning when the input stops, one when it is back, for the events;
    // a file that has simply ended is not an outage.
    const bool silent = !input_ended_noted_ && now - last_record_seen_ > no_signal_after;
    if (silent != no_signal_) {
        no_signal_ = silent;
        events_.warning(silent ? "No edges have come in for 2 s: check the receiver, the slicer and its cable."
                               : "Edges are coming in again.");
    }
    drain_warnings();
    status_line();
    if (display_) {
        if (force) display_->render_now(screen_);
        else display_->render(screen_);
    }
}

} // namespace driver

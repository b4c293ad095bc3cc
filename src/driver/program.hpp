// The whole program from start-up to its end, built once from the command
// line and wired by reference: hardware stand-ins, edge source, ring,
// decoding chain, tracking, scanner and events.
#pragma once

#include "capture/edge_capture.hpp"
#include "capture/edge_source.hpp"
#include "capture/modem_lines.hpp"
#include "capture/record_writer.hpp"
#include "capture/ring_buffer.hpp"
#include "console/keyboard.hpp"
#include "console/overlay.hpp"
#include "console/screen.hpp"
#include "decode/decoder_chain.hpp"
#include "driver/main_loop.hpp"
#include "driver/options.hpp"
#include "iq/call_voice.hpp"
#include "iq/iq_source.hpp"
#include "monitor/control_queue.hpp"
#include "monitor/event_model.hpp"
#include "monitor/hub.hpp"
#include "mqtt/publisher.hpp"
#include "platform/port_space.hpp"
#include "platform/vector_table.hpp"
#include "scanner/byte_channel.hpp"
#include "scanner/rigctl_client.hpp"
#include "scanner/scanner_writer.hpp"
#include "tracking/event_stream.hpp"
#include "tracking/tracking.hpp"
#include "web/http_server.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

namespace driver {

// Where the screen model is shown: the terminal, or nowhere when headless.
class Display {
public:
    virtual ~Display() = default;
    // The overlay holds what a display larger than 80 x 25 shows beyond it.
    virtual void render(const console::Screen& screen, const console::Overlay& overlay) = 0;      // cheap; throttled inside
    virtual void render_now(const console::Screen& screen, const console::Overlay& overlay) = 0;  // at once
    virtual int cols() const { return console::Screen::cols; }
    virtual int rows() const { return console::Screen::rows; }
};

class Program : private LoopActions {
public:
    // Exit statuses besides 0: no data at start-up and no frequency table
    // (both 1, as the screen's sentences say), input that cannot be read,
    // and an output that lost data.
    static constexpr int exit_no_data = 1;
    static constexpr int exit_no_freqs = 1;
    static constexpr int exit_bad_input = 2;
    static constexpr int exit_output_lost = 3;

    // `screen` is the model the display shows and the keyboard echoes on.
    // Builds an edge source for the ring, in place of the one the options name.
    using SourceFactory = std::function<std::unique_ptr<capture::EdgeSource>(capture::RingBuffer&)>;

    Program(const Options& options, console::Screen& screen, console::Keyboard& keys, Display* display,
            const std::atomic<int>* termination_signal, SourceFactory source_factory = {});
    ~Program() override;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    int run();

    // The sentences to repeat on standard error once the terminal is given
    // back, one a line: what ended the run badly, what an output lost, and
    // on the terminal a radio left off its last frequency. Empty after a
    // clean end.
    const std::string& fatal_message() const { return fatal_; }
    // The --summary table, for standard output once the terminal is given back.
    const std::string& summary() const { return summary_; }
    // What of it is still to go to standard error: headless, a sentence that
    // was a warning is there already.
    std::string fatal_unsaid() const
    {
        const std::string rest = fatal_.substr(std::min(fatal_said_, fatal_.size()));
        return rest.empty() || rest[0] != '\n' ? rest : rest.substr(1);
    }
    const console::Screen& screen() const { return screen_; }
    // The PC stand-ins, for tests that check what start-up took and gave back.
    const platform::PortSpace& ports() const { return ports_; }
    const platform::VectorTable& vectors() const { return vectors_; }
    int irqv() const { return port_.irqv; }
    // The live page's port once started (0: none); tests ask for port 0 and read it here.
    int http_port() const { return http_ ? http_->port() : 0; }

private:
    bool manual() override;
    void shut_down() override;
    void take(std::uint16_t record) override;
    bool idle() override;
    bool termination_requested() override;

    static constexpr int ended_by_user = -1;   // a signal during start-up: end cleanly
    int start_up();
    int fail(int status, const std::string& sentence);
    int fail_source();   // the source failed: its sentence ends the run, status 2
    void give_back_interrupt();
    struct PromptText { int x, y; const char* text; };
    // Draws an ID prompt screen and reads the followed ID.
    void enter_id(std::initializer_list<PromptText> texts);
    // The M key with a follow list: shows it and reads a new one.
    void enter_follow_list(tracking::ListFollower& follower);
    // The screen set-up; false when the frequency table is gone, which ends the run.
    bool set_up();
    // How an input or output that is a FIFO waits for its other end: said on
    // row 25 (and standard error headless), ended by a signal, Ctrl-X or Ctrl-C.
    platform::OpenWait fifo_wait();
    // The page and MQTT, when asked for; false with the sentence set when they cannot start.
    int start_outputs();
    void stop_outputs();
    void take_control_requests();
    // A page's follow or lockout applied to the follow list; the sentence why not, or empty.
    std::string change_follow_list(tracking::ListFollower& list, const monitor::ControlRequest& r);
    void figures_tick(std::chrono::steady_clock::time_point now);
    void refresh(bool force);
    void drain_warnings();
    // One warning when bits come but no sync is accepted for a while, one when syncs are back.
    void watch_syncs();
    void finish_outputs();
    int outputs_status();
    void status_line();
    bool set_up_voice();
    void report_band();
    tracking::RunCounts counts() const;

    Options options_;
    console::Screen& screen_;
    console::Keyboard& keys_;
    Display* display_;
    const std::atomic<int>* termination_signal_;
    SourceFactory source_factory_;

    tracking::StreamClock clock_;
    tracking::EventStream events_{clock_};
    capture::RingBuffer ring_;
    capture::SlicerPort port_;
    platform::PortSpace ports_;
    platform::VectorTable vectors_;
    capture::EdgeCapture capture_;
    std::unique_ptr<capture::ModemLines> lines_;      // outlives source_
    std::unique_ptr<capture::EdgeSource> source_;
    std::unique_ptr<capture::RecordWriter> recorder_;
    std::unique_ptr<scanner::ScannerWriter> scanner_port_;
    std::unique_ptr<scanner::RigctlClient> rig_;
    iq::IqSource* band_ = nullptr;                     // source_, when it takes IQ samples
    web::VoiceFeed voice_feed_;                        // outlives voice_ and the page
    std::unique_ptr<iq::CallVoice> voice_;
    scanner::TuneListeners tune_listeners_;
    bool control_reported_ = false;
    double ppm_reported_ = 0;
    std::unique_ptr<tracking::Tracking> tracking_;
    std::unique_ptr<decode::DecoderChain> chain_;
    MainLoop loop_;

    // Read from the event stream in their own threads; declared last, so they go first.
    monitor::ControlQueue control_;
    std::unique_ptr<monitor::Hub> hub_;
    std::unique_ptr<monitor::EventModel> model_;
    std::unique_ptr<web::HttpServer> http_;
    std::unique_ptr<mqtt::Publisher> mqtt_;
    std::chrono::steady_clock::time_point last_figures_{};
    std::uint64_t syncs_at_last_figures_ = 0;
    bool loop_running_ = false;   // page requests are taken only between records of the main loop
    bool control_paused_ = false;   // inside a change or at the ID prompt

    std::uint16_t n_ = 0;                               // interrupt mask as start-up found it
    platform::InterruptHandler* oldfuncc_ = nullptr;    // handler the slicer vector held before
    bool interrupt_taken_ = false;
    bool quit_ = false;   // Ctrl-X at an ID prompt: the run ends as Ctrl-X ends it elsewhere
    std::int16_t last_invfla_ = 1;
    std::uint64_t records_ = 0;
    bool input_ended_noted_ = false;
    bool recorder_error_shown_ = false;
    bool events_failure_shown_ = false;
    bool source_error_shown_ = false;
    bool no_signal_ = false;   // no records for a while: the status line and one warning say so
    bool no_sync_ = false;     // bits but no accepted sync for a while: one warning says so
    bool wait_given_up_ = false;   // a FIFO wait was ended by the user
    std::size_t fatal_said_ = 0;   // the head of fatal_ that standard error has already
    std::uint64_t syncs_seen_ = 0;
    std::uint64_t last_sync_ticks_ = 0;   // stream time of the last accepted sync
    std::uint64_t bits_at_last_sync_ = 0;
    int exit_status_ = 0;
    std::string fatal_;
    std::string summary_;
    console::Overlay overlay_;   // beyond 80 x 25 on a larger terminal
    std::chrono::steady_clock::time_point last_refresh_{};
    std::uint64_t written_at_last_refresh_ = 0;
    std::chrono::steady_clock::time_point last_record_seen_ = std::chrono::steady_clock::now();  // records last came in
};

} // namespace driver

// The whole program from start-up to its end, built once from the command
// line and wired by reference: hardware stand-ins, edge source, ring,
// decoding chain, tracking, scanner and events.
#pragma once

#include "capture/edge_capture.hpp"
#include "capture/edge_source.hpp"
#include "capture/modem_lines.hpp"
#include "capture/record_writer.hpp"
#include "capture/ring_buffer.hpp"
#include "capture/slicer_interrupt.hpp"
#include "console/keyboard.hpp"
#include "console/screen.hpp"
#include "decode/decoder_chain.hpp"
#include "driver/main_loop.hpp"
#include "driver/options.hpp"
#include "platform/port_space.hpp"
#include "platform/vector_table.hpp"
#include "scanner/byte_channel.hpp"
#include "scanner/rigctl_client.hpp"
#include "tracking/event_stream.hpp"
#include "tracking/tracking.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

namespace driver {

// Where the screen model is shown: the terminal, or nowhere when headless.
class Display {
public:
    virtual ~Display() = default;
    virtual void render(const console::Screen& screen) = 0;      // cheap; throttled inside
    virtual void render_now(const console::Screen& screen) = 0;  // at once
};

class Program : private LoopActions {
public:
    // Exit statuses besides 0: no data at start-up and no frequency table
    // (both 1, as the screen's sentences say), and input that cannot be read.
    static constexpr int exit_no_data = 1;
    static constexpr int exit_no_freqs = 1;
    static constexpr int exit_bad_input = 2;

    // `screen` is the model the display shows and the keyboard echoes on.
    // Builds an edge source for the ring, in place of the one the options name.
    using SourceFactory = std::function<std::unique_ptr<capture::EdgeSource>(capture::RingBuffer&)>;

    Program(const Options& options, console::Screen& screen, console::Keyboard& keys, Display* display,
            const std::atomic<int>* termination_signal, SourceFactory source_factory = {});
    ~Program() override;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    int run();

    // The sentence that ended the run badly, to repeat on standard error once
    // the terminal is given back; empty after a normal end.
    const std::string& fatal_message() const { return fatal_; }
    const console::Screen& screen() const { return screen_; }
    // The PC stand-ins, for tests that check what start-up took and gave back.
    const platform::PortSpace& ports() const { return ports_; }
    const platform::VectorTable& vectors() const { return vectors_; }
    int irqv() const { return port_.irqv; }

private:
    bool manual() override;
    void shut_down() override;
    void take(std::uint16_t record) override;
    bool idle() override;
    bool termination_requested() override;

    static constexpr int ended_by_user = -1;   // a signal during start-up: end cleanly
    int start_up();
    int fail(int status, const std::string& sentence);
    struct PromptText { int x, y; const char* text; };
    // Draws an ID prompt screen and reads the followed ID.
    void enter_id(std::initializer_list<PromptText> texts);
    // The screen set-up; false when the frequency table is gone, which ends the run.
    bool set_up();
    void refresh(bool force);
    void drain_warnings();
    void status_line();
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
    std::unique_ptr<scanner::ByteChannel> scanner_port_;
    std::unique_ptr<scanner::RigctlClient> rig_;
    std::unique_ptr<tracking::Tracking> tracking_;
    std::unique_ptr<decode::DecoderChain> chain_;
    MainLoop loop_;

    std::optional<capture::SlicerInterrupt> interrupt_;   // held from start-up to the end steps
    bool quit_ = false;   // Ctrl-X at an ID prompt: the run ends as Ctrl-X ends it elsewhere
    std::uint64_t records_ = 0;
    bool input_ended_noted_ = false;
    bool recorder_error_shown_ = false;
    bool source_error_shown_ = false;
    bool no_signal_ = false;   // no records for a while: the status line and one warning say so
    int exit_status_ = 0;
    std::string fatal_;
    std::chrono::steady_clock::time_point last_refresh_{};
    std::uint64_t written_at_last_refresh_ = 0;
    std::chrono::steady_clock::time_point last_record_seen_ = std::chrono::steady_clock::now();  // records last came in
};

} // namespace driver

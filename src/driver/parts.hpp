// The program's pieces, built from the command line and wired by reference:
// hardware stand-ins, edge source, ring, recorder, scanner, tracking,
// decoding chain and events, with the guards of what a run must give back.
#pragma once

#include "capture/edge_capture.hpp"
#include "capture/edge_source.hpp"
#include "capture/modem_lines.hpp"
#include "capture/record_feed.hpp"
#include "capture/record_writer.hpp"
#include "capture/ring_buffer.hpp"
#include "capture/slicer_interrupt.hpp"
#include "console/screen.hpp"
#include "decode/decoder_chain.hpp"
#include "driver/control_rig_hunt.hpp"
#include "driver/options.hpp"
#include "driver/progress_line.hpp"
#include "iq/assignment_feed.hpp"
#include "iq/call_voice.hpp"
#include "iq/control_moves.hpp"
#include "web/voice_feed.hpp"
#include "iq/iq_source.hpp"
#include "platform/open_waiting.hpp"
#include "platform/port_space.hpp"
#include "platform/vector_table.hpp"
#include "scanner/byte_channel.hpp"
#include "scanner/rigctl_client.hpp"
#include "scanner/scanner_link.hpp"
#include "scanner/scanner_writer.hpp"
#include "site/call_json_output.hpp"
#include "site/output.hpp"
#include "tracking/call_clock.hpp"
#include "tracking/event_stream.hpp"
#include "tracking/tracking.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace driver {

// Builds an edge source for the ring, in place of the one the options name.
using SourceFactory = std::function<std::unique_ptr<capture::EdgeSource>(capture::RingBuffer&)>;

struct Parts {
    explicit Parts(const Options& options);
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;

    // Opens everything the options name after the events, in start-up order, and wires it:
    // one sentence when something cannot be opened, empty when all is built.
    // An input or output that is a FIFO waits for its other end as `wait` says.
    std::string build(const Options& options, console::Screen& screen, const SourceFactory& source_factory,
                      const platform::OpenWait& wait);

    tracking::StreamClock clock;
    // The wall time stream time counts from, one value for every output that
    // dates by it (the call log, the page, MQTT), so they agree to the millisecond.
    std::int64_t run_start_ms = tracking::CallClock::wall_ms();
    tracking::EventStream events{clock};
    capture::RingBuffer ring;
    capture::RecordFeed feed{ring};   // what the main loop takes records from
    capture::SlicerPort port;
    platform::PortSpace ports;
    platform::VectorTable vectors;
    capture::EdgeCapture capture;
    std::unique_ptr<capture::ModemLines> lines;      // outlives source
    std::unique_ptr<capture::EdgeSource> source;
    std::unique_ptr<capture::RecordWriter> recorder;
    std::unique_ptr<scanner::ScannerWriter> scanner_port;
    std::unique_ptr<scanner::RigctlClient> rig;
    std::unique_ptr<scanner::RigctlClient> control_rig;   // the radio on the control channel (--control-rig)
    std::unique_ptr<ControlRigHunt> control_rig_hunt;
    iq::IqSource* band = nullptr;                  // source, when it takes IQ samples
    std::function<std::string()> nothing_decoded;  // a file source's sentence for an end without a message
    InputExtent extent;                             // how much a file source holds
    web::VoiceFeed voice_feed;                      // the voice for the page; outlives voice
    std::unique_ptr<iq::CallVoice> voice;           // the followed call heard from the band
    std::unique_ptr<iq::AssignmentFeed> assignments;   // settles which table frequency --control auto found
    scanner::TuneListeners tune_listeners;          // the rigctl radio and the voice
    std::unique_ptr<tracking::Tracking> tracking;
    std::unique_ptr<iq::ControlMoves> control_moves;   // between the decoder and the tracker, when the band is hunted
    std::unique_ptr<decode::DecoderChain> chain;
    // Outputs of the typed events, registered in build_outputs; the driver
    // asks each of them alike for warnings, the end and what was lost.
    std::unique_ptr<site::CallJsonOutput> call_json;
    std::vector<site::Output*> outputs;

    // Declared last, so they give back before what they guard goes.
    std::optional<scanner::RemoteMode> remote_mode;
    std::optional<capture::SlicerInterrupt> interrupt;   // held from start-up to the end steps

private:
    std::string build_outputs(const Options& options, console::Screen& screen, const platform::OpenWait& wait);
    std::string build_voice(const Options& options);
    std::string build_control_rig(const Options& options);
    void control_moved(const iq::ControlMove& move);
    void control_moved(const std::string& from, const std::string& to, double lost_s, double ppm);
};

} // namespace driver

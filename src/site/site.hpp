// site/: one site's pipeline (the edge source it takes, decoding, tracking,
// calls, voice and its outputs), the typed events it reports and the
// outputs they go to. Includes, of ours, capture/, console/, decode/, iq/,
// platform/, scanner/ and tracking/.
//
// One site, built from its settings and the input a source gives it, wired
// by reference: hardware stand-ins, ring, recorder, scanner, tracking,
// decoding chain and events, with the guards of what a run must give back,
// and the site's own periodic step (its half of the heartbeat).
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
#include "iq/assignment_feed.hpp"
#include "iq/call_voice.hpp"
#include "iq/control_moves.hpp"
#include "iq/control_receiver.hpp"
#include "iq/iq_source.hpp"
#include "iq/site_survey.hpp"
#include "platform/open_waiting.hpp"
#include "platform/port_space.hpp"
#include "platform/vector_table.hpp"
#include "scanner/byte_channel.hpp"
#include "scanner/rigctl_client.hpp"
#include "scanner/scanner_link.hpp"
#include "scanner/scanner_writer.hpp"
#include "site/call_json_output.hpp"
#include "site/control_rig_hunt.hpp"
#include "site/icecast_stream.hpp"
#include "site/input_extent.hpp"
#include "site/output.hpp"
#include "site/site_settings.hpp"
#include "site/site_watch.hpp"
#include "tracking/call_clock.hpp"
#include "tracking/conversations.hpp"
#include "tracking/event_stream.hpp"
#include "tracking/format_watch.hpp"
#include "tracking/tracking.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace site {

// What a source gives a site: its edges, and with a band the receiver of its control channel.
struct SiteInput {
    std::unique_ptr<capture::ModemLines> lines;    // the serial slicer's kernel seam; outlives source
    std::unique_ptr<capture::EdgeSource> source;   // empty when it cannot be opened
    std::string error;                             // one sentence then
    iq::IqSource* band = nullptr;                  // the band the site's channels are heard from
    iq::ControlReceiver* control = nullptr;        // the site's control channel in it
    std::vector<std::string> warnings;             // about the input, for the events
    // A file or stream source that can end: the sentence for an end without
    // one message decoded, saying what the input looks like. Empty for live devices.
    std::function<std::string()> nothing_decoded;
    InputExtent extent;   // how much a file holds, for the progress line
};

class Site {
public:
    // Makes the site's input on its ring and PC stand-ins.
    using InputMaker = std::function<SiteInput(Site&)>;

    // Tracking draws on `screen`, which outlives the site.
    Site(const SiteSettings& settings, console::Screen& screen);
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    // Opens everything the settings name after the events, in start-up order, and wires it:
    // one sentence when something cannot be opened, empty when all is built.
    // A FIFO waits for its other end as `wait` says.
    std::string build(const InputMaker& make_input, const platform::OpenWait& wait);

    const SiteSettings& settings() const { return settings_; }
    console::Screen& screen() { return *screen_; }
    SiteWatch& watch() { return watch_; }
    const SiteWatch& watch() const { return watch_; }
    // The decode figures so far, as the end event counts them.
    tracking::RunCounts counts() const;
    // The site's records through the chain, a batch at a time; `every_1024`
    // after each 1024th record of the run (the heartbeat's chance on a busy input).
    void take(std::span<const std::uint16_t> records, const std::function<void()>& every_1024);

private:
    const SiteSettings settings_;

public:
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
    iq::IqSource* band = nullptr;                  // the band, when the input takes IQ samples
    iq::ControlReceiver* control = nullptr;        // this site's control channel in it
    std::function<std::string()> nothing_decoded;  // a file source's sentence for an end without a message
    InputExtent extent;                             // how much a file source holds
    std::unique_ptr<iq::CallVoice> voice;           // the followed call heard from the band
    std::unique_ptr<iq::AssignmentFeed> assignments;   // settles which table frequency --control auto found
    scanner::TuneListeners tune_listeners;          // the rigctl radio and the voice
    std::unique_ptr<tracking::Tracking> tracking;
    std::unique_ptr<iq::ControlMoves> control_moves;   // between the decoder and the tracker, when the band is hunted
    std::unique_ptr<decode::DecoderChain> chain;
    // Outputs of the typed events, registered in build_outputs; the driver
    // asks each of them alike for warnings, the end and what was lost.
    std::unique_ptr<site::CallJsonOutput> call_json;
    std::unique_ptr<IcecastStream> icecast;   // the followed calls, live
    std::unique_ptr<iq::SiteSurvey> survey;                   // --survey, or a first IQ run with no table
    tracking::FormatWatch format_watch;                       // says when the site seems to speak another format
    std::unique_ptr<tracking::Conversations> conversations;   // --conversations
    std::vector<site::Output*> outputs;
    std::uint64_t records = 0;   // taken from the ring

    // Declared last, so they give back before what they guard goes.
    std::optional<scanner::RemoteMode> remote_mode;
    std::optional<capture::SlicerInterrupt> interrupt;   // held from start-up to the end steps

private:
    std::string build_outputs(const platform::OpenWait& wait);
    std::string build_voice();
    std::string build_stream();
    void build_survey();
    std::string build_control_rig();
    void control_moved(const iq::ControlMove& move);
    void control_moved(const std::string& from, const std::string& to, double lost_s, double ppm);

    console::Screen* const screen_;
    SiteWatch watch_{*this};
};

} // namespace site

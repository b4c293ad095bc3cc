// tracking/: what the good messages mean for the screen, the followed ID,
// the ID log and the events. Includes decode/, scanner/ and, of console/,
// only text_screen.hpp.
//
// Everything after a good message reaches show, wired once: tracker, status
// screen, following, ID log, frequency table and scanner link.
#pragma once

#include "console/text_screen.hpp"
#include "scanner/byte_channel.hpp"
#include "scanner/frequency_table.hpp"
#include "scanner/scanner_link.hpp"
#include "scanner/tune_listener.hpp"
#include "tracking/event_stream.hpp"
#include "tracking/follower.hpp"
#include "tracking/id_log.hpp"
#include "tracking/status_screen.hpp"
#include "tracking/tracker.hpp"

#include <cstdint>
#include <string>

namespace tracking {

struct TrackingSettings {
    int nucha = 25;                              // channels shown and tracked, 3..31
    int sport = 1;                               // slicer port number, shown on the panel
    std::int16_t iId = 0;                        // the followed ID
    std::string log_path = "Edacs.txt";          // the ID log
    std::string freqs_path = "Edacs.dat";        // the frequency table
    scanner::TuneListener* listener = nullptr;   // a second radio hearing every tune
};

class Tracking {
public:
    Tracking(console::TextScreen& screen, EventStream& events, scanner::ByteChannel& port,
             const TrackingSettings& settings);
    Tracking(const Tracking&) = delete;
    Tracking& operator=(const Tracking&) = delete;

    // Start-up and after each new ID. freqs_missing: print its to_string and
    // end; errno still says why the file did not open.
    SetupStatus show_setup();

    decode::MessageSink& tracker() { return tracker_; }
    scanner::ScannerLink& scanner() { return link_; }  // remote, local, init_array

    void set_id(std::int16_t id) { follower_.set_id(id); }
    void reset_hits() { follower_.reset_hits(); }
    void close_log() { id_log_.close(); }

    const Tracker& channels() const { return tracker_; }
    const Follower& follower() const { return follower_; }
    const IdLog& id_log() const { return id_log_; }
    const scanner::FrequencyTable& freqs() const { return freqs_; }

private:
    scanner::FrequencyTable freqs_;
    scanner::ScannerLink link_;
    IdLog id_log_;
    Follower follower_;
    StatusScreen status_;
    Tracker tracker_;
};

} // namespace tracking

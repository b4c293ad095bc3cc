// tracking/: what the good messages mean for the screen, the followed ID,
// the ID log, calls and the events. Includes decode/, scanner/, of
// platform/ only open_waiting.hpp and write_whole.hpp, and of console/ only
// text_screen.hpp and layout.hpp.
//
// Everything after a good message reaches show, wired once: tracker, status
// screen, following (one ID or a follow list), ID log, frequency table,
// scanner link, talkgroups and the calls.
#pragma once

#include "console/text_screen.hpp"
#include "scanner/byte_channel.hpp"
#include "scanner/frequency_table.hpp"
#include "scanner/scanner_link.hpp"
#include "scanner/tune_listener.hpp"
#include "tracking/event_stream.hpp"
#include "tracking/follower.hpp"
#include "tracking/id_log.hpp"
#include "tracking/list_follower.hpp"
#include "tracking/call_keeper.hpp"
#include "tracking/status_screen.hpp"
#include "tracking/talkgroups.hpp"
#include "tracking/tracker.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tracking {

struct TrackingSettings {
    int nucha = 25;                              // channels shown and tracked, 3..31
    int sport = 1;                               // slicer port number, shown on the panel
    std::string source;                          // the panel's word for a source with no slicer port ("file", "IQ"), "" for COM
    std::int16_t iId = 0;                        // the followed ID
    std::string log_path = "Edacs.txt";          // the ID log
    std::string freqs_path = "Edacs.dat";        // the frequency table
    bool freqs_may_be_missing = false;           // a missing table is not fatal: the survey learns it
    platform::OpenWait fifo_wait;               // a FIFO table or ID log waits for its other end this way
    scanner::TuneListener* listener = nullptr;   // a second radio hearing every tune
    // Sent when a followed call ends; none leaves the scanner where it is.
    std::optional<std::string> park = std::string(scanner::FrequencyTable::clear_freq);
    std::optional<FollowRules> follow;           // a follow list in place of the one ID
    std::string talkgroups_path;                 // "" none
    CallKeeperSettings call_keeper;
    const StreamClock* stream_clock = nullptr;   // the run's; none: calls are timed at 0
};

class Tracking {
public:
    Tracking(console::TextScreen& screen, EventStream& events, scanner::ByteChannel& port,
             const TrackingSettings& settings);
    Tracking(const Tracking&) = delete;
    Tracking& operator=(const Tracking&) = delete;

    // Start-up and after each new ID. freqs_missing: print its to_string and
    // end with its sentence.
    SetupResult show_setup();

    decode::MessageSink& tracker() { return call_keeper_; }
    scanner::ScannerLink& scanner() { return link_; }  // remote, local, init_array

    void set_id(std::int16_t id) { follower_->set_id(id); }
    void reset_hits() { follower_->reset_hits(); }
    void close_log() { id_log_.close(); }
    void watch_channels(ChannelEvents* observer) { tracker_.add_observer(observer); }

    // The follow list's follower, null when one ID is followed.
    ListFollower* list_follower() { return dynamic_cast<ListFollower*>(follower_.get()); }
    CallKeeper& call_keeper() { return call_keeper_; }
    const CallKeeper& call_keeper() const { return call_keeper_; }
    const TalkgroupTable* talkgroups() const { return talkgroups_.get(); }

    const Tracker& channels() const { return tracker_; }
    const Follower& follower() const { return *follower_; }
    const IdLog& id_log() const { return id_log_; }
    const scanner::FrequencyTable& freqs() const { return freqs_; }
    scanner::FrequencyTable& freqs() { return freqs_; }

private:
    scanner::FrequencyTable freqs_;
    scanner::ScannerLink link_;
    IdLog id_log_;
    StreamClock no_clock_;
    CallKeeper* warn_to_ = nullptr;   // the talkgroups' warnings, once it stands
    std::unique_ptr<TalkgroupTable> talkgroups_;
    std::unique_ptr<Follower> follower_;
    StatusScreen status_;
    CallKeeper call_keeper_;
    Tracker tracker_;
};

} // namespace tracking

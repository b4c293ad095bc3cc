// What one site is: its name, its control channel, what it follows and
// where its own outputs go. The driver fills it from the command line or a
// [[site]] table; a site never sees the program's options.
#pragma once

#include "encode/audio_format.hpp"
#include "iq/recording_names.hpp"
#include "scanner/frequency_table.hpp"
#include "tracking/afs.hpp"
#include "tracking/follow_list.hpp"
#include "tracking/list_follower.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace site {

// The kind of input the site's control channel comes from: the panel's
// word for it and the advice when it goes quiet depend on it.
enum class InputKind : std::uint8_t { serial, audio, replay, iq, sdr };

struct SiteSettings {
    std::string name;                        // topics, page and per-call files; empty: the system ID
    int nucha = 25;                          // channel lines shown and tracked, 3..31
    int sport = 1;                           // slicer port COM1..COM4
    InputKind input = InputKind::serial;
    bool input_is_pipe = false;              // standard input
    bool live = false;                       // a real-time input: call times from the wall clock

    // The control channel, integer Hz, in the order given; empty: the band's centre. More than one: any of them.
    std::vector<std::int64_t> control_hz;
    bool control_auto = false;               // all: every table frequency is tried
    bool control_given = false;              // named at all (a list, or all)
    double hunt_after_s = 3.0;               // with more than one: silent this long, the others are tried
    double control_dwell_s = 0.5;            // each try listens this long
    std::string control_rig;                 // HOST:PORT of the radio on the control channel, empty: none

    std::optional<std::int16_t> id;          // the followed ID; none: asked for, unless a follow list
    std::optional<tracking::FollowRules> follow;
    std::string freqs_path = "Edacs.dat";
    std::string log_path = "Edacs.txt";      // the ID log
    std::string talkgroups_path;
    std::string talkgroups_example;          // where an example of the file is, for its errors
    std::string calls_path;                  // the call log
    bool monitoring = false;                 // calls are tracked, told as events and summed up
    bool conversations = false;              // a talkgroup's calls within the gap told as one conversation
    double conversation_gap_s = 2.0;
    // The table learned from the band, written here (--survey); empty: none.
    // With no table at all on a band input it is the table's own path.
    std::string survey_path;
    bool freqs_missing = false;              // no table yet: the run learns it instead of stopping
    tracking::AfsSplit afs;
    std::optional<std::string> park = std::string(scanner::FrequencyTable::clear_freq);   // none: the scanner stays

    std::string scanner = "/dev/ttyS0";      // scanner byte channel, "none"
    std::string rigctl;                      // HOST:PORT, empty: none
    std::string record_path;                 // every edge record taken, replayable; empty: none
    std::string events_path;                 // JSON lines, "-" standard output; empty: none
    bool echo_warnings = false;              // headless: warnings also on standard error

    // The followed call's voice, when the input is a band.
    bool voice_stdout = false;               // S16_LE 16 kHz on standard output
    std::string voice_device;                // PulseAudio sink
    double voice_width_hz = 12500;
    std::string record_calls;                // one recording a call into this folder
    encode::AudioFormat record_format = encode::AudioFormat::wav;
    bool record_calls_all = false;
    iq::RecordLayout record_layout = iq::RecordLayout::flat;
    bool record_json = false;                // a JSON file beside each recording
    bool voice_for_page = false;             // the page may play it
    // The followed calls streamed live to Icecast, when icecast_url is given.
    std::string icecast_url;
    std::string icecast_format;              // mp3, opus, or empty: by the mount or the server
    std::string icecast_auth;                // the file holding the source password
    bool icecast_paced = true;               // at the listeners' pace; not for a file decoded at full speed
};

} // namespace site

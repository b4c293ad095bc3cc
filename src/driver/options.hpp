// The command line: /NC:n and /COM:n, scanned leniently (other slash
// arguments are ignored), and the "--" options.
#pragma once

#include "tracking/afs.hpp"
#include "tracking/follow_list.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace driver {

struct Options {
    // /NC:n and /COM:n, clamped.
    std::int16_t nucha = 25;          // channel lines shown and tracked, 3..31
    std::int16_t sport = 1;           // slicer port COM1..COM4

    // Edge source: at most one of these; none means the live serial slicer.
    std::string replay;               // edge record file, "-" for standard input
    std::string audio;                // discriminator audio file, "-" for raw S16_LE on standard input
    int rate = 48000;                 // sample rate of raw audio
    bool rate_given = false;          // --rate was given, not left at its default
    std::string serial;               // slicer device; empty: /dev/ttyS<sport-1>
    std::string iq;                   // IQ file (or SigMF recording), "-" for standard input
    std::string sdr;                  // SoapySDR device arguments, e.g. driver=rtlsdr
    std::string iq_format;            // cu8, cs8, cs16, cf32; empty: cu8, or what SigMF says
    std::optional<double> iq_rate;    // complex samples a second
    std::optional<double> center_mhz; // centre of the capture
    std::string control;              // control channels in MHz, comma-separated, "all" ("auto"), or empty: the centre
    std::vector<double> control_mhz;  // the list --control gives, in its order; empty for all or the centre
    double hunt_after_s = 3.0;        // with more than one control channel: silent this long, the others are tried
    double control_dwell_s = 0.5;     // each try listens this long
    std::string control_rig;          // HOST:PORT of the rigctld radio on the control channel, empty: none
    std::optional<double> ppm;        // known frequency error of the dongle
    std::string gain = "auto";        // SDR gain in dB, or auto
    std::string voice;                // "-": the followed call's audio, S16_LE 16 kHz, on standard output
    std::string voice_device;         // the followed call's audio on a sound card (PulseAudio name, or default)
    double voice_bw_khz = 12.5;       // voice channel width, 12.5 or 25
    std::string record_calls;         // folder for one file per followed call
    std::string record_format = "wav";   // the recordings' format: wav, mp3 or opus
    bool record_calls_all = false;    // record every call inside the band
    std::string record_layout = "flat";   // flat, or call-recorder: SITE/YYYY/M/D/TG-EPOCH_HZ-call_N.wav
    bool record_json = false;         // a JSON file beside each recording, for call servers
    std::string survey;               // learn the frequency table from the band and write it here

    std::string record;               // also write every record taken here
    std::optional<std::int16_t> id;   // the followed ID; none: prompt
    std::string freqs = "Edacs.dat";
    std::string log = "Edacs.txt";
    std::string scanner = "/dev/ttyS0";
    std::string rigctl;               // HOST:PORT, empty: none
    bool headless = false;
    std::string events;               // JSON lines, "-" for standard output
    std::optional<double> speed;      // replay pace; none: 1 on the terminal, 0 headless

    // Monitoring.
    std::string calls;                // the call log, CSV or (.jsonl) JSON lines
    bool conversations = false;       // tell each talkgroup's calls within the gap as one conversation
    double conversation_gap_s = 2.0;  // seconds between one call's end and the next's start
    std::string talkgroups;           // talkgroup names and priorities, CSV
    tracking::AfsSplit afs;
    std::optional<tracking::FollowList> follow;  // in place of --id
    tracking::FollowList lockout;
    double hold_s = 0.0;
    std::optional<std::string> park = std::string("810.0000");  // none: the scanner stays
    bool summary = false;             // the summary table on standard output at the end

    // The live page and MQTT.
    std::string http;                 // ADDR:PORT of the live page, empty: none
    std::string http_token;           // file holding the control token, empty: control refused
    std::vector<std::string> http_hosts;   // names the page answers to besides its address and localhost
    bool metrics_talkgroups = false;  // /metrics with a series per talkgroup
    std::string mqtt;                 // mqtt://host:port or mqtts://, empty: none
    std::string mqtt_auth;            // file holding user:password
    std::string mqtt_ca;              // CA certificate for mqtts://; empty: the system's
    std::string mqtt_prefix = "edacs";
    std::string mqtt_subscribe;       // a broker whose sites the page shows; no receiver then
    bool homeassistant = false;       // announce the site to Home Assistant's MQTT discovery
    std::string homeassistant_prefix = "homeassistant";
    std::string site;                 // site name in topics and on the page; empty: the system ID
    std::string db;                   // the call history, SQLite; empty: $STATE_DIRECTORY/calls.db under systemd, else none; "none": none
    double keep_days = 0;             // calls kept in the history that long; 0: for ever

    // Finished calls sent on.
    std::string upload_rdio;          // a call server speaking rdio-scanner's upload API
    std::string upload_key;           // file holding its API key
    std::optional<tracking::FollowList> upload_allow;   // only these talkgroups
    tracking::FollowList upload_deny;
    std::string upload_queue;         // where calls wait; empty: DIR/.upload-queue of --record-calls
    std::size_t upload_queue_max = 5000;
    std::string on_call;              // a command run for each finished call

    // The followed calls as a live stream.
    std::string icecast;              // icecast://[USER@]HOST:PORT/MOUNT, empty: none
    std::string icecast_auth;         // file holding the source password
    std::string icecast_format;       // mp3 or opus; empty: by the mount's ending or the server

    std::string serial_device() const;
    // A source that runs in real time: call times come from the wall clock.
    bool live_source() const
    {
        if (!sdr.empty()) return true;
        if (!iq.empty()) return iq == "-";
        return replay == "-" || audio == "-" || slicer_input();
    }
    // Calls are tracked, told as events and summed up at the end.
    bool monitoring() const
    {
        return !calls.empty() || !talkgroups.empty() || follow || conversations || summary || !upload_rdio.empty() ||
               !on_call.empty() || record_json || (!db.empty() && db != "none");
    }
    double pace() const { return speed ? *speed : (headless ? 0.0 : 1.0); }
    bool band_input() const { return !iq.empty() || !sdr.empty(); }
    // The live serial slicer is the source: no other source option was given.
    bool slicer_input() const { return replay.empty() && audio.empty() && !band_input(); }
};

struct ParseResult {
    Options options;     // the first site's, whose program-wide options stand for all
    // Every site's options, in the order given, and the source each takes:
    // sites of one number share that source. One site without [[site]] tables.
    std::vector<Options> sites;
    std::vector<std::size_t> source_of;
    bool print_config = false;    // --print-config: print printed_config and end
    std::string printed_config;   // the options in effect, as TOML that --config reads
    std::string error;   // one sentence when the command line is wrong
    bool help = false;   // --help: print usage and end
    bool version = false;   // --version: print version_text() and end
    bool list_sdr = false;  // --sdr list: print the SoapySDR devices and end
    std::string usage;
};

// Scans "/NC:%i" style: the text must start with prefix; then an integer as
// strtol base 0 reads it (sign, 0 octal, 0X hex), trailing text ignored,
// saturated to 16 bits. Returns nothing when no number follows.
std::optional<std::int16_t> scan_dos_option(const std::string& upper_arg, const char* prefix);

ParseResult parse_command_line(int argc, const char* const* argv);

// "edacs-follow 0.1": what --version prints.
std::string version_text();

} // namespace driver

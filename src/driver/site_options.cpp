/*
 * Translates the parsed command line into the settings one site is built from. Most fields are
 * copied across. The others are derived here: the input kind from whichever source option is set,
 * units changed to Hz and milliseconds, and the survey's path from whether the frequency table
 * exists yet.
 */
#include "driver/site_options.hpp"

#include "driver/examples.hpp"
#include "encode/audio_format.hpp"

#include <cmath>
#include <filesystem>

namespace driver {

site::SiteSettings site_settings(const Options& o)
{
    site::SiteSettings s;
    s.name = o.site;
    s.nucha = o.nucha;
    s.sport = o.sport;
    // The first source option that is set wins, in this order; with none set the input is the
    // serial port.
    s.input = !o.sdr.empty()      ? site::InputKind::sdr
              : !o.iq.empty()     ? site::InputKind::iq
              : !o.audio.empty()  ? site::InputKind::audio
              : !o.replay.empty() ? site::InputKind::replay
                                  : site::InputKind::serial;
    s.input_is_pipe = o.audio == "-" || o.replay == "-" || o.iq == "-";
    s.live = o.live_source();
    s.control_auto = o.control == "all" || o.control == "auto";
    s.control_given = !o.control.empty();
    // Rounded, not truncated: a product such as 851.0125 * 1e6 can fall just under the whole
    // number, and a plain cast would then lose 1 Hz.
    for (const double mhz : o.control_mhz) s.control_hz.push_back(std::llround(mhz * 1e6));
    s.hunt_after_s = o.hunt_after_s;
    s.control_dwell_s = o.control_dwell_s;
    s.control_rig = o.control_rig;
    s.id = o.id;
    // Adding 0.5 before the cast rounds to the nearest millisecond: 1.2346 s becomes 1235.
    if (o.follow) s.follow = tracking::FollowRules{*o.follow, o.lockout, static_cast<std::int64_t>(o.hold_s * 1000.0 + 0.5)};
    s.freqs_path = o.freqs;
    s.conversations = o.conversations;
    s.conversation_gap_s = o.conversation_gap_s;
    {
        // A first run on IQ has no table yet: the survey learns it instead of the run stopping.
        std::error_code ec;
        // The last test keeps a failed look, such as a directory that may not be searched, from
        // passing for a missing table.
        s.freqs_missing = o.band_input() && !std::filesystem::exists(o.freqs, ec) && !ec;
        // A path given with --survey wins. Otherwise a missing table takes the path --freqs names,
        // and with the table present the path stays empty.
        s.survey_path = !o.survey.empty() ? o.survey : s.freqs_missing ? o.freqs : std::string();
    }
    s.log_path = o.log;
    s.talkgroups_path = o.talkgroups;
    s.talkgroups_example = example_hint("talkgroups.csv");
    s.calls_path = o.calls;
    s.monitoring = o.monitoring();
    s.afs = o.afs;
    s.park = o.park;
    s.scanner = o.scanner;
    s.rigctl = o.rigctl;
    s.record_path = o.record;
    s.events_path = o.events;
    s.echo_warnings = o.headless;
    s.voice_stdout = o.voice == "-";
    s.voice_device = o.voice_device;
    s.voice_width_hz = o.voice_bw_khz * 1000.0;
    s.record_calls = o.record_calls;
    // A format name that does not parse falls back to WAV here without a message.
    s.record_format = encode::parse_audio_format(o.record_format).value_or(encode::AudioFormat::wav);
    s.record_calls_all = o.record_calls_all;
    s.record_layout = o.record_layout == "call-recorder" ? iq::RecordLayout::call_recorder : iq::RecordLayout::flat;
    s.record_json = o.record_json;
    s.voice_for_page = !o.http.empty();
    s.icecast_url = o.icecast;
    s.icecast_format = o.icecast_format;
    s.icecast_auth = o.icecast_auth;
    s.icecast_paced = o.live_source() || o.pace() > 0;
    return s;
}

} // namespace driver

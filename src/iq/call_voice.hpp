// The followed call heard from the band itself: each call the scanner is
// tuned to becomes the demodulation of that channel from the moment of the
// assignment, and leaving it ends it. The audio goes to standard output, to
// a sound card, and to one file per call (WAV, MP3 or Ogg/Opus). Recording every call, each
// channel that gets an ID is demodulated into a file of its own until it
// falls idle or changes hands. The calls come from the call tracker, with
// their own LCN, ID and frequency.
//
// Calls come in the main flow of control, stamped with stream time; the
// band's samples come in the IQ source's thread, which runs a little ahead.
// The last moments of the band are kept, so the call is demodulated from
// its assignment's sample on, however late it is heard. The audio leaves
// the IQ thread through bounded queues, one a reader (VoiceOutlet), so a
// slow reader loses audio and never holds up the band. A recording is told
// as an event once its file is closed and complete.
#pragma once

#include "encode/audio_file.hpp"
#include "encode/audio_format.hpp"
#include "iq/channel_bank.hpp"
#include "iq/control_receiver.hpp"
#include "iq/iq_source.hpp"
#include "iq/recording_names.hpp"
#include "iq/voice_channel.hpp"
#include "iq/voice_outlet.hpp"
#include "tracking/call_clock.hpp"
#include "tracking/call_watcher.hpp"
#include "tracking/event_stream.hpp"

#include <atomic>
#include <chrono>
#include <complex>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

typedef struct pa_simple pa_simple;

namespace iq {

struct VoiceSettings {
    double width_hz = 12500;
    int stdout_fd = -1;          // raw S16_LE on this descriptor, -1 for none
    std::string device;          // PulseAudio sink ("default" for the server's), empty for none
    std::string record_dir;      // one file a call, empty for none
    encode::AudioFormat record_format = encode::AudioFormat::wav;
    RecordLayout record_layout = RecordLayout::flat;
    std::string site_name;       // --site: names the site's folder of the call recorder's layout
    bool record_all = false;     // every call in the band, not only the followed
    bool whole_recordings = false;   // a file source: the recordings wait for the disk, never lose audio
};

// One call's recording, or a followed call heard without one, from its
// start until its `recording` event.
struct Recording {
    std::unique_ptr<encode::AudioFile> file;   // null: heard, not recorded
    int id = 0;
    int lcn = 0;
    std::string freq;
    std::string path;
    std::uint64_t written = 0;   // samples in the file
    bool told = true;            // a `recording` event is sent when it is finished
};

class CallVoice final : public BandListener, public tracking::CallWatcher {
public:
    static constexpr double history_s = 1.5;   // of the band, kept for late tunes
    static constexpr double hold_s = 1.0;      // calls wait this long at most for the control channel's name
    static constexpr std::size_t queued_s = 4;  // of audio a reader may fall behind before audio is lost
    using Recorded = std::function<void(int lcn, const std::string& file)>;   // for the call log

    // A recording is named by its call's start on `clock`, the call log's clock.
    // The band is read from `history`, which it asks to keep history_s.
    CallVoice(const tracking::CallClock& clock, tracking::EventStream& events, const ControlReceiver& control,
              BandHistory& history, double band_rate_hz, VoiceSettings settings);
    ~CallVoice() override;

    // Main flow. Empty, or one sentence on why the sound card cannot be used.
    std::string open();
    void call_opened(const tracking::CallRecord& call) override;
    void channel_idle(int lcn) override;
    void follow_started(const tracking::CallRecord& call) override;
    void follow_ended() override;
    std::vector<std::string> take_warnings();
    // Main flow: a `recording` event for each recording finished since.
    void tell_finished();
    void on_recorded(Recorded r) { recorded_ = std::move(r); }
    // The followed call's audio, in the IQ source's thread; must not wait.
    // While no reader's `listened` says yes and nothing else takes the call, it is not demodulated.
    // `begins` is told, in the same thread and before its audio, of each followed call's ID and alias.
    using Audio = std::function<void(const std::int16_t* pcm, std::size_t n)>;
    using Begins = std::function<void(int id, const std::string& alias)>;
    void add_audio_reader(Audio a, std::function<bool()> listened, Begins begins = {})
    {
        readers_.push_back({std::move(a), std::move(listened), std::move(begins)});
    }

    // Main flow: how far the decoder has heard, in stream ticks; cheap, for every record.
    void heard(std::uint64_t ticks);
    // Main flow, once the source's thread has ended: plays out what the last
    // calls ask and lets the readers take it, until the deadline.
    void finish(std::chrono::steady_clock::time_point deadline);
    // Audio lost because a reader was too slow, in samples.
    std::uint64_t lost_samples() const;
    // Recordings that could not be written whole, and why the last could not.
    std::uint64_t recordings_lost() const { return recordings_lost_.load(); }
    std::string lost_reason();
    // Why the audio on standard output stopped, "" while it goes on.
    std::string stdout_failure();

    // The IQ source's thread.
    void band(const std::complex<float>* in, std::size_t n, std::uint64_t first) override;

private:
    bool in_band(double hz) const;
    static constexpr int followed = -1;   // the key of the followed call; others are keyed by LCN
    struct Command {
        int key = followed;
        bool start = false;
        double hz = 0;
        std::uint64_t at = 0;                   // band sample of the tune
        std::unique_ptr<Recording> recording;   // the call's, owned by the command until taken
        int id = 0;                             // a followed call's, for the audio's readers
        std::string alias;
    };
    struct Active {
        int key;
        double hz;
        std::unique_ptr<VoiceChannel> channel;
        std::uint64_t done = 0;      // band samples demodulated up to here
        std::optional<std::uint64_t> stop_at;
        std::unique_ptr<Recording> recording;
        long steps = 0;              // with the bank: grid steps from the centre
        int bin = -1;                // and the bank's bin, -1 without it
    };
    std::unique_ptr<Recording> start_recording(const tracking::CallRecord& call, bool told);
    void post(Command c);
    void take_commands(std::uint64_t upto);
    void demodulate_to(Active& a, std::uint64_t end);
    void bank_to(std::uint64_t upto);
    std::unique_ptr<VoiceChannel> channel_for(Active& a);
    void emit(Active& a, const std::vector<std::int16_t>& pcm);
    void close(Active& a);
    void finished(std::unique_ptr<Recording> r);
    void warn(std::string sentence);
    void recording_lost(const std::string& reason);
    static void remove_if_empty(const std::string& path);
    std::string recording_path(const tracking::CallRecord& call);
    void write_recording(VoiceOutlet::Piece& piece);
    void write_stdout(const VoiceOutlet::Piece& piece, const std::stop_token& stop);
    void play(const VoiceOutlet::Piece& piece);

    const tracking::CallClock& clock_;
    tracking::EventStream& events_;
    const ControlReceiver& control_;
    const double rate_hz_;
    VoiceSettings settings_;
    RecordingNames names_;
    Recorded recorded_;
    struct AudioReader {
        Audio audio;
        std::function<bool()> listened;
        Begins begins;
    };
    std::vector<AudioReader> readers_;   // set up before the band runs
    std::shared_ptr<const VoiceDesign> design_;   // made once: every call's channel shares its filters
    // Recording every call where the band's rate allows: one bank splits the
    // band, and each call takes its bin (see open()).
    std::unique_ptr<ChannelBank> bank_;
    std::shared_ptr<const VoiceDesign> bank_design_;
    double bank_ref_hz_ = 0;          // a table channel the grid is placed by
    long bank_ref_steps_ = 0;
    double bank_shift_hz_ = 0;
    std::uint64_t bank_done_ = 0;     // band samples through the bank
    pa_simple* pulse_ = nullptr;      // the sound card's outlet thread alone, once open
    bool recording_failed_ = false;   // main flow: one warning an outage
    bool following_ = false;          // main flow: the followed call is heard

    std::mutex mutex_;                // guards commands_, warnings_, finished_, lost_reason_ and stdout_failure_
    std::deque<Command> commands_;
    std::vector<std::string> warnings_;
    std::vector<std::unique_ptr<Recording>> finished_;
    std::string lost_reason_;
    std::string stdout_failure_;
    std::atomic<std::uint64_t> recordings_lost_{0};

    std::atomic<std::uint64_t> heard_ticks_{0};
    const BandHistory& history_;
    std::uint64_t end_ = 0;           // band samples seen
    std::vector<Active> active_;
    std::vector<std::int16_t> pcm_;
    std::atomic<bool> stdout_failed_{false};
    // Last: they end, taking what is queued, before what they use goes.
    std::unique_ptr<VoiceOutlet> recording_out_, stdout_out_, pulse_out_;
};

} // namespace iq

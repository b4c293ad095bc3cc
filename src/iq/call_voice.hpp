// The followed call heard from the band itself: each tune the scanner link
// is sent becomes the demodulation of that channel from the moment of the
// assignment, and the park ends it. The audio goes to standard output, to a
// sound card, and to one WAV file per call. Recording every call, each
// channel that gets an ID is demodulated into a file of its own until it
// falls idle or changes hands.
//
// Tunes come in the main flow of control, stamped with stream time; the
// band's samples come in the IQ source's thread, which runs a little ahead.
// The last moments of the band are kept, so the call is demodulated from
// its assignment's sample on, however late the tune is heard.
#pragma once

#include "iq/channel_bank.hpp"
#include "iq/control_receiver.hpp"
#include "iq/iq_source.hpp"
#include "iq/voice_channel.hpp"
#include "scanner/tune_listener.hpp"
#include "tracking/call_clock.hpp"
#include "tracking/event_stream.hpp"
#include "tracking/tracker.hpp"

#include <atomic>
#include <complex>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct sf_private_tag SNDFILE;
typedef struct pa_simple pa_simple;

namespace iq {

struct VoiceSettings {
    double width_hz = 12500;
    int stdout_fd = -1;          // raw S16_LE on this descriptor, -1 for none
    std::string device;          // PulseAudio sink ("default" for the server's), empty for none
    std::string record_dir;      // one WAV a call, empty for none
    bool record_all = false;     // every call in the band, not only the followed
    std::string park;            // the park frequency's string, empty when the scanner is never parked
};

// What the main flow knows of a tune: the call's LCN and ID.
struct CallOnChannel {
    int lcn = 0;
    int id = 0;
};

class CallVoice final : public BandListener, public scanner::TuneListener, public tracking::ChannelEvents {
public:
    static constexpr double history_s = 1.5;   // of the band, kept for late tunes
    static constexpr double hold_s = 1.0;      // calls wait this long at most for the control channel's name
    using Lookup = std::function<CallOnChannel(const std::string& freq)>;   // a tune's call
    using FreqOf = std::function<const char*(int lcn)>;                       // the table's, or null
    using Recorded = std::function<void(int lcn, const std::string& file)>;   // for the call log

    // A recording is named by its call's start on `clock`, the call log's clock.
    CallVoice(const tracking::CallClock& clock, tracking::EventStream& events, const ControlReceiver& control,
              double band_rate_hz, VoiceSettings settings, Lookup lookup, FreqOf freq_of);
    ~CallVoice() override;

    // Main flow. Empty, or one sentence on why the sound card cannot be used.
    std::string open();
    void tuned(const std::string& freq) override;
    void show_active(decode::ccdat info) override;
    void show_inactive(std::int16_t lcn) override;
    std::vector<std::string> take_warnings();
    void on_recorded(Recorded r) { recorded_ = std::move(r); }
    // The followed call's audio, in the IQ source's thread; must not wait.
    // While `listened` says no and nothing else takes the call, it is not demodulated.
    using Audio = std::function<void(const std::int16_t* pcm, std::size_t n)>;
    void on_audio(Audio a, std::function<bool()> listened)
    {
        audio_ = std::move(a);
        listened_ = std::move(listened);
    }

    // Main flow: how far the decoder has heard, in stream ticks; cheap, for every record.
    void heard(std::uint64_t ticks);
    // Main flow, once the source's thread has ended: plays out what the last tunes ask.
    void finish();
    // Recordings that could not be written whole, and why the last could not.
    std::uint64_t recordings_lost() const { return recordings_lost_.load(); }
    std::string lost_reason();
    // Why the audio on standard output stopped, "" while it goes on.
    std::string stdout_failure();

    // The IQ source's thread.
    void band(const std::complex<float>* in, std::size_t n, std::uint64_t first) override;

private:
    static constexpr int followed = -1;   // the key of the followed call; others are keyed by LCN
    struct Command {
        int key = followed;
        bool start = false;
        double hz = 0;
        std::uint64_t at = 0;        // band sample of the tune
        SNDFILE* file = nullptr;     // the call's recording, owned by the command until taken
        std::string path;            // of the recording
    };
    struct Active {
        int key;
        double hz;
        std::unique_ptr<VoiceChannel> channel;
        std::uint64_t done = 0;      // band samples demodulated up to here
        std::optional<std::uint64_t> stop_at;
        SNDFILE* file = nullptr;
        std::string path;
        std::uint64_t written = 0;   // samples in the recording
        long steps = 0;              // with the bank: grid steps from the centre
        int bin = -1;                // and the bank's bin, -1 without it
    };
    SNDFILE* open_recording(const CallOnChannel& call, std::string& path);
    void post(Command c);
    void take_commands(std::uint64_t upto);
    void demodulate_to(Active& a, std::uint64_t end);
    void bank_to(std::uint64_t upto);
    std::unique_ptr<VoiceChannel> channel_for(Active& a);
    void emit(Active& a, const std::vector<std::int16_t>& pcm);
    void close(Active& a);
    void warn(std::string sentence);
    void recording_lost(const std::string& reason);
    static void remove_if_empty(const std::string& path);
    std::string recording_path(const CallOnChannel& call);

    const tracking::CallClock& clock_;
    tracking::EventStream& events_;
    const ControlReceiver& control_;
    const double rate_hz_;
    VoiceSettings settings_;
    Lookup lookup_;
    FreqOf lookup_freq_;
    Recorded recorded_;
    Audio audio_;
    std::function<bool()> listened_;
    std::shared_ptr<const VoiceDesign> design_;   // made once: every call's channel shares its filters
    // Recording every call where the band's rate allows: one bank splits the
    // band, and each call takes its bin (see open()).
    std::unique_ptr<ChannelBank> bank_;
    std::shared_ptr<const VoiceDesign> bank_design_;
    double bank_ref_hz_ = 0;          // a table channel the grid is placed by
    long bank_ref_steps_ = 0;
    double bank_shift_hz_ = 0;
    std::uint64_t bank_done_ = 0;     // band samples through the bank
    pa_simple* pulse_ = nullptr;
    bool recording_failed_ = false;   // main flow: one warning an outage
    int followed_lcn_ = 0;            // main flow: the LCN of the followed call heard, 0 none
    std::pair<int, std::string> pending_record_;   // main flow: the last tune's LCN and recording

    std::mutex mutex_;                // guards commands_, warnings_, lost_reason_ and stdout_failure_
    std::deque<Command> commands_;
    std::vector<std::string> warnings_;
    std::string lost_reason_;
    std::string stdout_failure_;
    std::atomic<std::uint64_t> recordings_lost_{0};

    std::atomic<std::uint64_t> heard_ticks_{0};
    std::vector<std::complex<float>> history_;
    std::uint64_t end_ = 0;           // band samples seen
    std::vector<Active> active_;
    std::vector<std::int16_t> pcm_;
    bool stdout_failed_ = false;
};

} // namespace iq

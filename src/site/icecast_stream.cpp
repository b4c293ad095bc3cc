/*
 * Streams call audio to an Icecast server. call_begins() and audio() hand titles and samples to
 * the outlet, whose thread calls take(); that connects when needed and passes the samples through
 * send() to the encoder, which gives its bytes to put() and so to libshout. The connection, the
 * encoder and the pacing clock (epoch_, the start, and sent_, the samples since) belong to that
 * thread while it runs. Warnings and the reason for a loss cross to other threads under mutex_.
 */
#include "site/icecast_stream.hpp"

#include "encode/audio_format.hpp"

#include <shout/shout.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <thread>
#include <utility>

namespace site {

namespace {

using namespace std::chrono_literals;

constexpr auto idle_tick = 100ms;        // how often a pause is filled with silence
constexpr auto lead = 1s;                // how far ahead of the listeners the stream may run
constexpr auto answer_within = 5s;       // for the server to take the connection or the data
constexpr auto longest_pause = 30s;      // between attempts to reach the server
constexpr int kbps = 16;                 // Broadcastify's rate, and plenty for speech

const std::array<std::int16_t, IcecastStream::rate_hz / 10> silence{};

// Both codes mean that the operation is still under way and is to be asked about again, not that
// it failed.
bool busy(int rc) { return rc == SHOUTERR_BUSY || rc == SHOUTERR_RETRY; }

// Without blocking, a close may have to be asked again.
void close_connection(shout_t* shout)
{
    // At most 100 tries 10 ms apart, so a server that does not answer holds the close up for about
    // a second.
    for (int k = 0; k < 100 && busy(shout_close(shout)); ++k) std::this_thread::sleep_for(10ms);
}

// libshout 2.4.6 keeps part of what shout_free should give back, so one
// object serves every attempt of the run.
void close_and_free(shout_t* shout)
{
    for (int k = 0; k < 100 && busy(shout_close(shout)); ++k) std::this_thread::sleep_for(10ms);
    shout_free(shout);
}

// Sleeps in slices of 10 ms, so that a stop request cuts even a long nap short.
void nap(const std::stop_token& stop, std::chrono::milliseconds d)
{
    const auto end = std::chrono::steady_clock::now() + d;
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
}

} // namespace

IcecastStream::IcecastStream(IcecastSettings settings) : settings_(std::move(settings))
{
    // libshout has to be initialised before any other call to it, and the outlet comes after
    // because its callbacks lead to such calls.
    shout_init();
    outlet_ = std::make_unique<iq::VoiceOutlet>(
        queued_s * rate_hz, false,
        "The Icecast stream " + settings_.url + " falls behind the calls: audio is left out of it (counted).",
        [this](std::string s) { warn(std::move(s)); },
        [this](iq::VoiceOutlet::Piece& p, const std::stop_token& stop) { take(p, stop); }, idle_tick);
}

IcecastStream::~IcecastStream()
{
    // The outlet goes first, since its callbacks use shout_ and the encoder; the library is shut
    // down last, after its object is freed.
    outlet_.reset();
    if (shout_) {
        close_and_free(shout_);
    }
    shout_shutdown();
}

// Without an alias the title is the ID in decimal and, from its low 11 bits, in hex: 291 gives
// "291 (123)".
std::string IcecastStream::title_of(int id, const std::string& alias)
{
    if (!alias.empty()) return alias;
    char text[32];
    std::snprintf(text, sizeof text, "%d (%03X)", id, id & 0x7FF);
    return text;
}

void IcecastStream::call_begins(int id, const std::string& alias) { outlet_->mark(title_of(id, alias)); }

void IcecastStream::audio(const std::int16_t* pcm, std::size_t n) { outlet_->push(nullptr, pcm, n); }

void IcecastStream::warn(std::string sentence)
{
    std::lock_guard lock(mutex_);
    warnings_.push_back(std::move(sentence));
}

void IcecastStream::warnings(std::vector<std::string>& out)
{
    std::lock_guard lock(mutex_);
    for (auto& w : warnings_) out.push_back(std::move(w));
    warnings_.clear();
}

// Samples add up with each piece lost, but the call counts once: three lost pieces of 800 samples
// make 2400 samples and one call. take() clears call_lost_ at the next mark.
void IcecastStream::lose(std::size_t samples)
{
    lost_samples_.fetch_add(samples, std::memory_order_relaxed);
    if (call_lost_) return;
    call_lost_ = true;
    std::lock_guard lock(mutex_);
    ++lost_calls_;
}

// The outlet's thread from here on.
bool IcecastStream::connect(const std::stop_token& stop)
{
    if (on_air_) return true;
    const auto now = Clock::now();
    // Too early for another attempt: the answer is no at once, without a wait, and take() counts
    // the audio as lost.
    if (now < next_try_) return false;
    const auto& a = settings_.address;
    const bool mp3 = a.format == encode::AudioFormat::mp3;
    const std::string rate = std::to_string(rate_hz), bitrate = std::to_string(kbps);
    const bool fresh = !shout_;
    if (fresh) shout_ = shout_new();
    bool set = shout_ && (!fresh || (shout_set_host(shout_, a.host.c_str()) == SHOUTERR_SUCCESS &&
               shout_set_port(shout_, static_cast<unsigned short>(a.port)) == SHOUTERR_SUCCESS &&
               shout_set_user(shout_, a.user.c_str()) == SHOUTERR_SUCCESS &&
               shout_set_password(shout_, settings_.password.c_str()) == SHOUTERR_SUCCESS &&
               shout_set_mount(shout_, a.mount.c_str()) == SHOUTERR_SUCCESS &&
               shout_set_protocol(shout_, SHOUT_PROTOCOL_HTTP) == SHOUTERR_SUCCESS &&
               shout_set_content_format(shout_, mp3 ? SHOUT_FORMAT_MP3 : SHOUT_FORMAT_OGG, SHOUT_USAGE_AUDIO, nullptr) ==
                   SHOUTERR_SUCCESS &&
               shout_set_agent(shout_, "edacs-follow") == SHOUTERR_SUCCESS &&
               shout_set_meta(shout_, SHOUT_META_NAME, settings_.name.c_str()) == SHOUTERR_SUCCESS &&
               shout_set_audio_info(shout_, SHOUT_AI_CHANNELS, "1") == SHOUTERR_SUCCESS &&
               shout_set_audio_info(shout_, SHOUT_AI_SAMPLERATE, rate.c_str()) == SHOUTERR_SUCCESS &&
               shout_set_audio_info(shout_, SHOUT_AI_BITRATE, bitrate.c_str()) == SHOUTERR_SUCCESS &&
               shout_set_nonblocking(shout_, 1) == SHOUTERR_SUCCESS));
    // On a new object the chain above stops at the first setting refused, so the error read here
    // is that setting's.
    std::string why = shout_ ? shout_get_error(shout_) : "libshout could not start";
    if (set) {
        // Never a wait that the run's end cannot cut: the connection is made without blocking.
        int rc = shout_open(shout_);
        // The connection is asked about every 10 ms until it is made, fails, has taken 5 s or the
        // run stops.
        const auto until = Clock::now() + answer_within;
        while (busy(rc) && !stop.stop_requested() && Clock::now() < until) {
            std::this_thread::sleep_for(10ms);
            rc = shout_get_connected(shout_);
        }
        set = rc == SHOUTERR_SUCCESS || rc == SHOUTERR_CONNECTED;
        why = busy(rc) ? "it did not answer within 5 s" : rc == SHOUTERR_NOLOGIN ? "it refused the mount or the source password"
                                                                                   : shout_get_error(shout_);
    }
    encode::EncoderSettings es;
    es.in_rate_hz = rate_hz;
    es.kbps = kbps;
    es.title = title_;
    // Broadcastify's MP3 feeds run at 22050 Hz.
    if (mp3) es.out_rate_hz = 22050;
    std::string encoder_error;
    if (set) {
        // Each connection gets an encoder of its own, made after the server has accepted, because
        // its output goes straight to put() and the open connection.
        encoder_ = encode::make_encoder(a.format, es, [this](const unsigned char* d, std::size_t n) { return put(d, n); },
                                        encoder_error);
        if (!encoder_) {
            set = false;
            why = encoder_error;
        }
    }
    if (!set) {
        // The same object is opened again at the next attempt, so what is left of this one is
        // closed first.
        if (shout_) close_connection(shout_);
        ++failed_attempts_;
        // The wait is set before it is doubled. Starting from 500 ms, failed attempts are followed
        // by 0.5, 1, 2, 4, 8, 16 and then 30 s.
        next_try_ = Clock::now() + pause_;
        pause_ = std::min<Clock::duration>(pause_ * 2, longest_pause);
        // One warning per outage: outage_ stays set until a connection succeeds, and later
        // failures are just counted.
        if (!outage_) {
            outage_ = true;
            warn("The Icecast server " + a.text() + " cannot be reached: " + why +
                 "; the calls are not streamed until it can (tried again in the background).");
        }
        {
            std::lock_guard lock(mutex_);
            lost_reason_ = why;
        }
        return false;
    }
    if (outage_) {
        outage_ = false;
        warn("The Icecast stream " + a.text() + " is on the air again after " + std::to_string(failed_attempts_) +
             " failed attempts.");
    }
    failed_attempts_ = 0;
    pause_ = 500ms;
    on_air_ = true;
    // The pacing clock starts afresh with each connection, as nothing has been sent on it yet.
    epoch_ = Clock::now();
    sent_ = 0;
    // An Ogg stream got its title through the encoder's settings; for MP3 it is sent apart, and
    // retitle() does nothing until on_air_ is set.
    if (mp3 && !title_.empty()) retitle(title_);
    return true;
}

void IcecastStream::disconnect(const std::string& why)
{
    encoder_.reset();
    if (shout_) close_connection(shout_);
    on_air_ = false;
    next_try_ = Clock::now() + pause_;
    if (!outage_) {
        outage_ = true;
        warn("The Icecast stream " + settings_.address.text() + " stopped: " + why +
             "; the calls are not streamed until the server takes them again (tried in the background).");
    }
    // warn() locks mutex_ itself, so this lock is taken after it has returned.
    std::lock_guard lock(mutex_);
    lost_reason_ = why;
}

// The encoder's way out to the server. True means that libshout's queue is empty again, so a
// server that stops reading is noticed here within about 5 s instead of the queue growing.
bool IcecastStream::put(const unsigned char* data, std::size_t n)
{
    int rc = shout_send(shout_, data, n);
    const auto until = Clock::now() + answer_within;
    // Without blocking, what the socket does not take waits in libshout's queue until it does.
    while ((busy(rc) || (rc == SHOUTERR_SUCCESS && shout_queuelen(shout_) > 0)) && Clock::now() < until) {
        std::this_thread::sleep_for(5ms);
        // Sending no bytes adds nothing and lets libshout push on with what it has queued.
        rc = shout_send(shout_, nullptr, 0);
    }
    if (rc == SHOUTERR_SUCCESS && shout_queuelen(shout_) == 0) return true;
    // Success with bytes still queued is also a timeout, since the loop above ends that way when
    // the time is up.
    send_error_ = busy(rc) || rc == SHOUTERR_SUCCESS ? "the server took nothing for 5 s" : shout_get_error(shout_);
    return false;
}

bool IcecastStream::send(const std::int16_t* pcm, std::size_t n, const std::stop_token& stop)
{
    if (!encoder_) return false;
    // Cleared first, so that after a failed write a text here means put() failed; if it is still
    // empty, the encoder's own error is reported.
    send_error_.clear();
    if (!encoder_->write(pcm, n)) {
        disconnect(send_error_.empty() ? encoder_->error() : send_error_);
        return false;
    }
    // Silence is counted as well as speech, since both take up the listeners' time.
    sent_ += n;
    if (!settings_.paced) return true;
    // Listeners hear the stream at its own pace: never more than `lead` ahead of them.
    const auto due = epoch_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                  static_cast<double>(sent_) / rate_hz));
    // With 3 s of audio sent and 1.5 s gone since epoch_, the stream is 1.5 s ahead and naps for
    // 0.5 s.
    if (due - Clock::now() > lead)
        nap(stop, std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now() - lead));
    return true;
}

bool IcecastStream::send_silence(double seconds, const std::stop_token& stop)
{
    auto n = static_cast<std::size_t>(seconds * rate_hz);
    while (n > 0) {
        // Pieces of at most a tenth of a second: 0.25 s goes out as 0.1, 0.1 and 0.05 s, each
        // paced by send().
        const std::size_t k = std::min(n, silence.size());
        if (!send(silence.data(), k, stop)) return false;
        n -= k;
    }
    quiet_ = true;
    return true;
}

void IcecastStream::retitle(const std::string& title)
{
    // Off the air nothing is lost by returning: take() has stored the title in title_, and
    // connect() uses it for the next connection.
    if (!on_air_ || !encoder_) return;
    if (settings_.address.format != encode::AudioFormat::mp3) {
        // Ogg carries the title in the stream: the next call is a new chained stream.
        if (!encoder_->retitle(title)) disconnect(send_error_.empty() ? encoder_->error() : send_error_);
        return;
    }
    shout_metadata_t* m = shout_metadata_new();
    if (!m) return;
    if (shout_metadata_add(m, "song", title.c_str()) == SHOUTERR_SUCCESS) {
        int rc = shout_set_metadata_utf8(shout_, m);
        (void)rc;   // a title the server did not take costs no audio
    }
    shout_metadata_free(m);
}

void IcecastStream::take(iq::VoiceOutlet::Piece& piece, const std::stop_token& stop)
{
    // Runs for each piece, the empty ones of a pause included, so an unreachable server is tried
    // again between calls too.
    const bool on_air = connect(stop);
    if (piece.mark) {
        // Calls that follow each other get a moment of silence between them.
        if (on_air && !quiet_) send_silence(gap_s, stop);
        // Stored before retitle() and even when off the air, since a later connection in the same
        // call needs it.
        title_ = piece.title;
        call_lost_ = false;
        retitle(title_);
        return;
    }
    if (!piece.pcm.empty()) {
        // With 10 s sent and 13 s gone since epoch_, the stream is 3 s behind. Without a new
        // start, send() would let audio through unpaced until those 3 s and the lead were made up.
        if (!on_air || (settings_.paced && Clock::now() - (epoch_ + std::chrono::duration_cast<Clock::duration>(
                                                                           std::chrono::duration<double>(
                                                                               static_cast<double>(sent_) / rate_hz))) >
                                                                          2s)) {
            // After an outage the stream starts again from now, not with the silence it missed.
            epoch_ = Clock::now();
            sent_ = 0;
        }
        if (!on_air || !send(piece.pcm.data(), piece.pcm.size(), stop)) {
            // A piece whose sending fails counts as lost in full, even if part of it went out.
            lose(piece.pcm.size());
            return;
        }
        quiet_ = false;
        return;
    }
    // Nothing came: a paced stream keeps its listeners fed with silence.
    if (!on_air || !settings_.paced) return;
    // Seconds sent less seconds gone: positive when the stream is ahead of its listeners, negative
    // when it is behind.
    const double ahead = std::chrono::duration<double>(epoch_ - Clock::now()).count() + static_cast<double>(sent_) / rate_hz;
    if (ahead < -2.0) {
        epoch_ = Clock::now();
        sent_ = 0;
    }
    // Tops the lead up to 0.3 s, three idle ticks: 0.1 s ahead sends 0.2 s, and a stream that is
    // behind sends 0.3 s.
    if (ahead < 0.3) send_silence(std::min(0.3 - std::max(ahead, 0.0), 0.5), stop);
}

std::string IcecastStream::finish(std::chrono::steady_clock::time_point deadline)
{
    if (!outlet_) return {};
    // The outlet finishes before the encoder, because its remaining pieces still pass through
    // take() and need it.
    outlet_->finish(deadline);
    if (encoder_) {
        send_error_.clear();
        // What the encoder still holds goes out through put(), so the connection stays open here
        // and is closed in the destructor.
        encoder_->finish();
    }
    encoder_.reset();
    return {};
}

site::Loss IcecastStream::loss() const
{
    // Adds two separate losses: samples refused here because the server was away, and samples the
    // outlet left out on its own.
    const std::uint64_t samples = lost_samples_.load() + (outlet_ ? outlet_->lost_samples() : 0);
    if (samples == 0) return {};
    std::lock_guard lock(mutex_);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(samples) / rate_hz);
    // No stored reason means that no connection has failed, which leaves the outlet's own losses.
    // The number of calls is left out when it is zero, as the outlet's losses are not counted by
    // call here.
    std::string why = lost_reason_.empty() ? "the stream fell behind the calls" : lost_reason_;
    return {samples, "--icecast " + settings_.url + " lost " + seconds + " s of call audio" +
                         (lost_calls_ > 0 ? " in " + std::to_string(lost_calls_) + (lost_calls_ == 1 ? " call" : " calls") : std::string()) + " (" + why + ")."};
}

} // namespace site

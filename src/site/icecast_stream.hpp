// The followed calls as one live stream to an Icecast server (or a
// Broadcastify feed, which is one): each call's audio in turn, the
// talkgroup's name as the stream's title, and short silence between calls.
// The demodulator hands the audio over and never waits: a bounded queue and
// a thread of its own (a VoiceOutlet) encode and send it, fill the pauses
// with silence so listeners stay connected, and reconnect with backoff
// when the server is away. What could not be streamed is counted.
#pragma once

#include "encode/encoder.hpp"
#include "iq/voice_outlet.hpp"
#include "site/output.hpp"
#include "site/icecast_address.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

typedef struct shout shout_t;

namespace site {

struct IcecastSettings {
    IcecastAddress address;
    std::string password;
    std::string url;            // as given, for sentences
    std::string name;           // the stream's name in the server's directory
    bool paced = true;          // at the listeners' pace; a file decoded at full speed streams at full speed
};

class IcecastStream final : public site::Output {
public:
    bool reads_lines() const override { return false; }   // typed fields only
    static constexpr int rate_hz = 16000;
    static constexpr std::size_t queued_s = 60;   // of calls the stream may fall behind before audio is lost
    static constexpr double gap_s = 0.5;          // of silence between calls that follow each other

    explicit IcecastStream(IcecastSettings settings);
    ~IcecastStream() override;
    IcecastStream(const IcecastStream&) = delete;
    IcecastStream& operator=(const IcecastStream&) = delete;

    // "Fire Disp", or without an alias the ID in decimal and hex: "419 (1A3)".
    static std::string title_of(int id, const std::string& alias);

    // The demodulator's thread: a followed call begins, and its audio.
    void call_begins(int id, const std::string& alias);
    void audio(const std::int16_t* pcm, std::size_t n);

    void event(const site::SiteEvent& e) override { (void)e; }
    void warnings(std::vector<std::string>& out) override;
    std::string finish(std::chrono::steady_clock::time_point deadline) override;
    site::Loss loss() const override;

private:
    using Clock = std::chrono::steady_clock;
    void take(iq::VoiceOutlet::Piece& piece, const std::stop_token& stop);
    bool connect(const std::stop_token& stop);
    void disconnect(const std::string& why);
    bool send(const std::int16_t* pcm, std::size_t n, const std::stop_token& stop);
    bool send_silence(double seconds, const std::stop_token& stop);
    bool put(const unsigned char* data, std::size_t n);
    void retitle(const std::string& title);
    void lose(std::size_t samples);
    void warn(std::string sentence);

    IcecastSettings settings_;
    // The outlet's thread alone.
    shout_t* shout_ = nullptr;         // made once, opened for each connection
    bool on_air_ = false;
    std::unique_ptr<encode::Encoder> encoder_;
    std::string title_;                 // the call on the air
    Clock::time_point next_try_{};
    Clock::duration pause_ = std::chrono::milliseconds(500);
    int failed_attempts_ = 0;
    bool outage_ = false;               // warned of; said again when it ends
    Clock::time_point epoch_{};         // when the stream's first sample was due
    std::uint64_t sent_ = 0;            // samples sent since epoch_
    bool quiet_ = true;                 // silence has gone out since the last call's audio
    bool call_lost_ = false;            // audio of the call on the air was lost
    std::string send_error_;

    mutable std::mutex mutex_;          // guards warnings_, lost_calls_, lost_reason_
    std::vector<std::string> warnings_;
    std::uint64_t lost_calls_ = 0;
    std::string lost_reason_;
    std::atomic<std::uint64_t> lost_samples_{0};
    std::unique_ptr<iq::VoiceOutlet> outlet_;   // last: its thread ends before what it uses goes
};

} // namespace site

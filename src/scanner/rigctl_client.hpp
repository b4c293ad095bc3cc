// Tunes a network radio through the rigctl text protocol (hamlib's rigctld,
// gqrx's remote control, SDR++'s rigctl server): "F <hertz>\n", answered by
// "RPRT 0" or "RPRT -n".
//
// tuned() runs on the decoding path and never waits: it hands the frequency
// to a background thread that owns the socket, connects, reconnects with a
// growing pause, and keeps only the newest frequency not yet sent. The pause
// starts over only once the peer has answered a command, so a peer that
// accepts and hangs up, or talks nonsense, is not hammered. Problems come
// back as one-sentence warnings that the main loop drains: an outage is one
// warning when it begins and one when the peer answers again.
#pragma once

#include "scanner/tune_listener.hpp"

#include <netdb.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace scanner {

// Where the rigctl server listens, split from "HOST:PORT" or "[IPv6]:PORT".
struct RigctlAddress {
    std::string host;   // name or address, without brackets
    std::string port;   // decimal, 1..65535
    std::string text;   // as given, for messages
};

// A value or the sentence that says why there is none.
struct RigctlAddressOrError {
    std::optional<RigctlAddress> address;
    std::string error;
};

// Checks the form only; names are looked up when connecting.
RigctlAddressOrError parse_rigctl_address(const std::string& host_port);

// "ddd.dddd" in MHz to hertz, from the digits alone: "451.0125" is 451012500.
// Empty for anything else.
std::optional<std::uint64_t> freq_to_hertz(std::string_view freq);

// The answer to a tune, from the bytes received so far on the connection.
struct RigctlReply {
    enum class Kind {
        incomplete,  // no line end yet and room for more
        accepted,    // "RPRT 0"
        refused,     // "RPRT -n" or any other report
        unexpected,  // a line that is no report
        overlong,    // capacity bytes and still no line end
    };
    Kind kind = Kind::incomplete;
    std::string_view answer;   // the first line, without its line end and trailing blanks
};

RigctlReply parse_rigctl_reply(std::string_view received, std::size_t capacity);

class RigctlClient : public TuneListener {
public:
    struct Timing {
        int first_retry_ms = 500;    // pause after the first failed connect
        int max_retry_ms = 30000;    // the pause doubles up to this
        int connect_timeout_ms = 3000;
        int reply_timeout_ms = 5000; // a tune not answered by then drops the connection
    };

    // Name lookup, as getaddrinfo; a test may stand in a slow one.
    using Resolver = std::function<int(const char* host, const char* port, const addrinfo* hints, addrinfo** found)>;

    struct ClientOrError {
        std::unique_ptr<RigctlClient> client;
        std::string error;   // set when client is empty
    };

    // Starts the background thread, which connects at once.
    static ClientOrError create(const std::string& host_port, Timing timing, Resolver resolve = {});
    static ClientOrError create(const std::string& host_port) { return create(host_port, Timing{}); }

    ~RigctlClient() override;   // stops and joins the thread promptly
    RigctlClient(const RigctlClient&) = delete;
    RigctlClient& operator=(const RigctlClient&) = delete;

    // Decoding path: no waiting, no allocation unless the frequency is malformed.
    void tuned(const std::string& freq) override;

    // End of the run: waits until the newest frequency handed over has been
    // answered, or the radio has failed, at most `limit`. Empty when it was
    // taken (or nothing was ever tuned), else the sentence to warn with.
    std::string deliver_last(std::chrono::milliseconds limit);

    // Main loop: appends the warnings gathered since the last call. Any thread.
    void drain_warnings(std::vector<std::string>& out);

    // Hertz of the last tune the radio answered "RPRT 0" to; 0 before any.
    std::uint64_t last_acknowledged_hz() const { return acknowledged_hz_.load(); }
    bool connected() const { return connected_.load(); }

private:
    RigctlClient(RigctlAddress address, Timing timing, int wake_fd, Resolver resolve);

    enum class Wait { ready, woken, timeout, stop };
    // How a command came off: answered as asked, answered otherwise (the
    // link still speaks the protocol), or the link is of no further use.
    enum class Outcome { accepted, refused, failed };

    void run();
    bool session(int fd, std::uint64_t& current, std::string& reason);
    int connect_once(std::string& reason);
    Outcome tune_once(int fd, std::uint64_t packed, std::string& reason);
    Outcome probe(int fd, std::string& reason);
    Outcome command(int fd, const char* line, int len, RigctlReply& got, std::string& reason);
    bool watch_idle(int fd, std::string& reason);
    Wait wait_for(int fd, short events, int timeout_ms, bool woken_by_tune = false);
    void sleep_ms(int ms);
    void warn(std::string text);
    void answered();
    void attempt_failed(const std::string& reason, bool connected, bool had_answered);
    void settle(std::uint64_t packed, bool taken);

    // A handed-over frequency: its hand-over number above, 100 Hz units
    // below, so the newest and its number travel in one atomic. 0 is none.
    static std::uint64_t pack(std::uint64_t seq, std::uint64_t hz) { return seq << 32 | hz / 100; }
    static std::uint64_t seq_of(std::uint64_t packed) { return packed >> 32; }
    static std::uint64_t hz_of(std::uint64_t packed) { return (packed & 0xFFFFFFFFu) * 100; }

    const RigctlAddress address_;
    const Timing timing_;
    const Resolver resolve_;
    int wake_fd_;                                   // eventfd: new frequency or stop
    std::atomic<std::uint64_t> pending_{0};         // packed newest not yet sent
    std::uint64_t handed_seq_ = 0;                  // decoding thread only
    std::atomic<std::uint64_t> acknowledged_hz_{0};
    std::atomic<bool> connected_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> have_warnings_{false};
    std::mutex warnings_mutex_;
    std::vector<std::string> warnings_;

    // Worker only.
    std::array<char, 128> reply_{};   // the answer being read; a reply's text points into it
    int retry_ms_;
    int failed_attempts_ = 0;
    bool in_outage_ = false;

    // What deliver_last waits on, under state_mutex_.
    std::mutex state_mutex_;
    std::condition_variable state_cv_;
    std::uint64_t settled_seq_ = 0;       // the newest hand-over answered or given up
    bool last_taken_ = true;              // and whether the radio took it
    bool outage_ = false;
    std::chrono::steady_clock::time_point next_attempt_{};
    std::string outage_reason_;

    std::thread worker_;
};

} // namespace scanner

// web/: the live page and its JSON. Includes, of ours, only monitor/.
//
// The live page and its JSON, served from the program's own threads. Every
// request is bounded in size and time; handlers read the hub's state and
// never reach a file or a command.
#pragma once

#include "monitor/call_archive.hpp"
#include "monitor/control_queue.hpp"
#include "monitor/hub.hpp"
#include "web/voice_feed.hpp"

#include <memory>
#include <string>
#include <vector>

namespace web {

struct HttpSettings {
    std::string address = "127.0.0.1";
    int port = 0;                        // 0: any free port (tests)
    std::string token;                   // empty: control is refused
    std::vector<std::string> hosts;      // Host names answered besides the address itself and localhost
    monitor::ControlQueue* control = nullptr;
    VoiceFeed* voice = nullptr;          // the followed call's audio, when the program hears it
    bool metrics_talkgroups = false;     // /metrics with a series per talkgroup
    const monitor::CallArchive* history = nullptr;   // earlier calls and their recordings (--db)
};

// "ADDR:PORT", ":PORT" or "PORT"; an error sentence in `error` when it does not parse.
HttpSettings parse_http_address(const std::string& text, std::string& error);

// The sentence that the page is open to the network, for an address of every interface; empty otherwise.
std::string network_notice(const HttpSettings& settings);

class HttpServer {
public:
    static constexpr std::size_t max_body = 4096;
    static constexpr int max_streams = 64;           // SSE clients at once; a new one takes the oldest stalled one's slot
    static constexpr int workers = max_streams + VoiceFeed::max_listeners + 16;
    static constexpr auto request_deadline = std::chrono::seconds(3);   // from accept to the request read whole
    static constexpr std::size_t max_head_bytes = 32 * 1024;            // request line and headers
    static constexpr int max_head_lines = 100;

    struct Created {
        std::unique_ptr<HttpServer> server;
        std::string error;
    };
    // Binds at once, so a taken port is an error at start-up.
    static Created start(const HttpSettings& settings, monitor::Hub& hub);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const;

    struct Impl;

private:
    explicit HttpServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace web

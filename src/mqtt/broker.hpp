// One connection to an MQTT broker through libmosquitto, kept up in
// libmosquitto's own thread: reconnects by itself, and says what happened
// as warnings for the status line and the events.
#pragma once

#include <mosquitto.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mqtt {

struct BrokerSettings {
    bool tls = false;
    std::string host;
    int port = 1883;
    std::string user, password;   // from --mqtt-auth; empty: none
    std::string ca_file;          // mqtts://: the CA; empty: the system's
};

// mqtt://host[:port] or mqtts://host[:port]; an error sentence in `error` otherwise.
BrokerSettings parse_broker_url(const std::string& url, std::string& error);
// The sentence when `value` of `option` (--site, --mqtt-prefix) cannot be one
// level of a topic: empty, not UTF-8, control characters, /, the wildcards + and
// #, a leading $ (the broker's own topics), too long. "" when it can.
std::string topic_part_error(const std::string& value, const char* option);
// A file holding "user:password" on its first line; an error sentence in `error` otherwise.
void read_auth_file(const std::string& path, BrokerSettings& settings, std::string& error);

class Broker {
public:
    struct Will {
        std::string topic, payload;
    };
    using OnConnect = std::function<void()>;
    using OnMessage = std::function<void(const std::string& topic, const std::string& payload)>;
    using OnPublished = std::function<void(int mid)>;

    Broker(const BrokerSettings& settings, std::string client_id);
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    void on_connect(OnConnect f) { on_connect_ = std::move(f); }
    void on_message(OnMessage f) { on_message_ = std::move(f); }
    void on_published(OnPublished f) { on_published_ = std::move(f); }

    // Starts connecting; never waits for the broker. False, with a sentence in error(), when
    // the settings cannot work at all (a CA file that cannot be read).
    bool start(const std::optional<Will>& will);
    // False when not connected or libmosquitto refused it; *mid set on success.
    bool publish(const std::string& topic, const std::string& payload, bool retain, int* mid);
    bool subscribe(const std::string& pattern);
    // Publishes nothing more, disconnects and stops the thread.
    void stop();

    bool connected() const { return connected_; }
    // Not connected, and the last try found it down or refusing.
    bool known_down() const { return !connected_ && down_warned_; }
    // What the last failure was, to go after "the broker at HOST:PORT": "" when none.
    std::string failure() const;
    const std::string& where() const { return where_; }
    const std::string& error() const { return error_; }
    std::vector<std::string> take_warnings();

private:
    static void connected_cb(mosquitto*, void* self, int rc);
    static void disconnected_cb(mosquitto*, void* self, int rc);
    static void published_cb(mosquitto*, void* self, int mid);
    static void message_cb(mosquitto*, void* self, const mosquitto_message* m);
    static void log_cb(mosquitto*, void* self, int level, const char* text);
    static std::string reason(int rc);
    void warn(const std::string& text);
    // Warned once until connected again: "The MQTT broker at HOST:PORT <what>; <then>."
    void failed(const std::string& what, const char* then = "trying again");
    std::string take_log_error(const std::string& otherwise);
    std::string tls_failure();

    BrokerSettings settings_;
    std::string where_;
    mosquitto* mosq_ = nullptr;
    bool loop_running_ = false;
    std::atomic<bool> connected_{false};
    std::atomic<bool> was_connected_{false};
    std::atomic<bool> down_warned_{false};
    std::string error_;
    OnConnect on_connect_;
    OnMessage on_message_;
    OnPublished on_published_;
    mutable std::mutex warnings_mutex_;
    std::vector<std::string> warnings_;
    std::string failure_;
    std::string log_error_;   // libmosquitto's last error line: what a TLS failure was
};

} // namespace mqtt

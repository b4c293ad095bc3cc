/*
 * Turns a broker address and a password file into settings, then runs one MQTT connection on them.
 * The static callbacks get the Broker back through the user pointer given to mosquitto_new, and
 * once the loop is started they run in libmosquitto's thread. That thread and the callers share
 * the atomic flags and, under warnings_mutex_, the warning texts. Handlers are read without a
 * lock, so they have to be set before start(). A failure passes through failed(), which queues one
 * warning per outage for take_warnings() to collect.
 */
#include "mqtt/broker.hpp"

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>

namespace mqtt {

namespace {

// libmosquitto wants one library set-up per process.
struct Library {
    Library() { mosquitto_lib_init(); }
    ~Library() { mosquitto_lib_cleanup(); }
};

void library()
{
    // A function-local static is built on the first call only, even with several threads, and
    // cleaned up at program exit. Further Brokers find the library already set up.
    static Library once;
}

// libmosquitto does not try again after a TLS failure.
constexpr const char* tls_advice = "check --mqtt-ca and that the port takes TLS (mqtts://)";

} // namespace

BrokerSettings parse_broker_url(const std::string& url, std::string& error)
{
    BrokerSettings s;
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        s.tls = true;
        s.port = 8883;
        rest = url.substr(8);
    } else {
        error = "The broker is mqtt://HOST:PORT or mqtts://HOST:PORT, not \"" + url + "\".";
        return s;
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.find('@') != std::string::npos) {
        error = "Put the broker's user and password in a file given with --mqtt-auth, not in the address.";
        return s;
    }
    std::string host = rest;
    if (const auto colon = rest.rfind(':'); colon != std::string::npos && rest.find(']') == std::string::npos) {
        host = rest.substr(0, colon);
        const std::string port = rest.substr(colon + 1);
        int p = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
        // The end check refuses trailing text such as "1883x", which from_chars would read as
        // 1883. An empty port and one too big for an int come back in ec, while 70000 parses and
        // fails the range.
        if (ec != std::errc() || end != port.data() + port.size() || p < 1 || p > 65535) {
            error = "The broker's port is a number from 1 to 65535, not \"" + port + "\".";
            return s;
        }
        s.port = p;
    }
    if (host.empty()) {
        error = "The broker address \"" + url + "\" names no host.";
        return s;
    }
    s.host = host;
    return s;
}

std::string topic_part_error(const std::string& value, const char* option)
{
    const auto refuse = [&](const std::string& why) { return std::string(option) + " " + why + "; give another."; };
    if (value.empty()) return refuse("is empty, and MQTT topics need it");
    if (mosquitto_validate_utf8(value.data(), static_cast<int>(std::min<std::size_t>(value.size(), 65535))) != MOSQ_ERR_SUCCESS)
        return refuse("is not UTF-8, which MQTT topics must be");
    if (value.size() > 1000) return refuse("is longer than 1000 bytes");
    for (const char c : value) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
        // letters would count as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return refuse("holds a control character");
        if (c == '+' || c == '#') return refuse("holds " + std::string(1, c) + ", a wildcard in MQTT topics");
        if (c == '/') return refuse("holds /, which would split it into more topic levels");
    }
    if (value.front() == '$') return refuse("begins with $, which brokers keep for their own topics");
    return {};
}

void read_auth_file(const std::string& path, BrokerSettings& settings, std::string& error)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        error = "Cannot read the broker's user and password from " + path + "; give a readable --mqtt-auth file.";
        return;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);   // a byte-order mark from a Windows editor is not the user's
    // The first colon splits, so a password may hold colons: "ann:a:b" gives user "ann" and
    // password "a:b". The password may be empty, the user may not.
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
        error = "The first line of " + path + " must be user:password.";
        return;
    }
    settings.user = line.substr(0, colon);
    settings.password = line.substr(colon + 1);
}

Broker::Broker(const BrokerSettings& settings, std::string client_id)
    : settings_(settings), where_(settings.host + ":" + std::to_string(settings.port))
{
    library();
    mosq_ = mosquitto_new(client_id.c_str(), true, this);
    mosquitto_connect_callback_set(mosq_, &Broker::connected_cb);
    mosquitto_disconnect_callback_set(mosq_, &Broker::disconnected_cb);
    mosquitto_publish_callback_set(mosq_, &Broker::published_cb);
    mosquitto_message_callback_set(mosq_, &Broker::message_cb);
    mosquitto_log_callback_set(mosq_, &Broker::log_cb);
    // Waits between reconnects start at 1 second and grow to at most 10.
    mosquitto_reconnect_delay_set(mosq_, 1, 10, true);
    mosquitto_max_inflight_messages_set(mosq_, 20);
}

Broker::~Broker()
{
    // The thread has to end first: its callbacks use this object and mosq_.
    stop();
    mosquitto_destroy(mosq_);
}

bool Broker::start(const std::optional<Will>& will)
{
    // The will, the login and the TLS options go in before connecting, as the will and login
    // travel in the opening CONNECT packet. The will is sent with QoS 1 and retained.
    if (will) mosquitto_will_set(mosq_, will->topic.c_str(), static_cast<int>(will->payload.size()), will->payload.data(), 1, true);
    if (!settings_.user.empty())
        mosquitto_username_pw_set(mosq_, settings_.user.c_str(), settings_.password.c_str());
    if (settings_.tls) {
        const char* ca = settings_.ca_file.empty() ? nullptr : settings_.ca_file.c_str();
        const char* ca_dir = ca ? nullptr : "/etc/ssl/certs";
        if (mosquitto_tls_set(mosq_, ca, ca_dir, nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS) {
            error_ = "Cannot use the CA certificate " + settings_.ca_file + " for the broker; give a readable PEM file with --mqtt-ca.";
            return false;
        }
    }
    // The first try waits for its answer, so a broker that is not there or a
    // handshake that fails is known at once; the loop tries again after that.
    if (const int rc = mosquitto_connect(mosq_, settings_.host.c_str(), settings_.port, 30); rc != MOSQ_ERR_SUCCESS)
    {
        if (rc == MOSQ_ERR_TLS) failed(tls_failure(), tls_advice);
        else failed("cannot be reached (" + reason(rc) + ")");
    }
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
        error_ = "Cannot start the MQTT client's thread.";
        return false;
    }
    // Reached even when the first connect failed, since the loop keeps trying. stop() does nothing
    // unless this is set.
    loop_running_ = true;
    return true;
}

bool Broker::publish(const std::string& topic, const std::string& payload, bool retain, int* mid)
{
    // connected_ turns true only when the broker accepts the connection, so until then the message
    // is not handed to libmosquitto and keeping it is up to the caller.
    if (!connected_) return false;
    return mosquitto_publish(mosq_, mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain) ==
           MOSQ_ERR_SUCCESS;
}

bool Broker::subscribe(const std::string& pattern)
{
    // True means the request was taken, not that the broker granted it. The session is a clean
    // one, so subscriptions are gone after a reconnect and belong in the on_connect handler.
    return mosquitto_subscribe(mosq_, nullptr, pattern.c_str(), 1) == MOSQ_ERR_SUCCESS;
}

void Broker::stop()
{
    if (!loop_running_) return;
    // Disconnect comes first: loop_stop without force waits for the thread, which ends only once a
    // disconnect was asked for.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    loop_running_ = false;
    connected_ = false;
}

std::vector<std::string> Broker::take_warnings()
{
    std::lock_guard lock(warnings_mutex_);
    std::vector<std::string> out;
    out.swap(warnings_);
    return out;
}

void Broker::warn(const std::string& text)
{
    std::lock_guard lock(warnings_mutex_);
    warnings_.push_back(text);
}

std::string Broker::tls_failure()
{
    // Taking the log line also clears it, so a later failure cannot be explained with an old
    // reason.
    return (connected_ ? "went away (TLS: " : "failed the TLS handshake (") + take_log_error("the certificate was not accepted") + ")";
}

void Broker::failed(const std::string& what, const char* then)
{
    {
        // The lock ends with this block because warn() takes the same mutex, which is not
        // recursive. failure_ is updated even when the warning below is held back.
        std::lock_guard lock(warnings_mutex_);
        failure_ = what;
    }
    if (down_warned_.exchange(true)) return;   // said once until it is connected again
    warn("The MQTT broker at " + where_ + " " + what + "; " + then + ".");
}

std::string Broker::failure() const
{
    std::lock_guard lock(warnings_mutex_);
    return failure_;
}

std::string Broker::reason(int rc)
{
    // libmosquitto's "System error" says nothing: the errno does.
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
    std::string text = mosquitto_strerror(rc);
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::string Broker::take_log_error(const std::string& otherwise)
{
    std::lock_guard lock(warnings_mutex_);
    std::string text = log_error_.empty() ? otherwise : log_error_;
    log_error_.clear();
    return text;
}

void Broker::log_cb(mosquitto*, void* self, int level, const char* text)
{
    if (!(level & MOSQ_LOG_ERR) || !text) return;
    auto* b = static_cast<Broker*>(self);
    // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed": the words after the last colon.
    std::string t = text;
    if (const auto colon = t.rfind("::"); colon != std::string::npos) t = t.substr(colon + 2);
    {
        std::lock_guard lock(b->warnings_mutex_);
        b->log_error_ = t;
    }
    // A TLS failure ends libmosquitto's loop without a disconnect callback: this is the only word of it.
    if (std::strncmp(text, "OpenSSL Error", 13) == 0) b->failed(b->tls_failure(), tls_advice);
}

void Broker::connected_cb(mosquitto*, void* self, int rc)
{
    auto* b = static_cast<Broker*>(self);
    if (rc != 0) {
        std::string why = mosquitto_connack_string(rc);
        while (!why.empty() && why.back() == '.') why.pop_back();
        b->failed("refused the connection (" + why + ")");
        return;
    }
    // Tested before the flags change: a first connection with no failure before it stays silent,
    // while one after a failure or an earlier connection is announced.
    if (b->was_connected_ || b->down_warned_) b->warn("The MQTT broker at " + b->where_ + " is connected again.");
    b->down_warned_ = false;
    b->was_connected_ = true;
    // Set before the handler runs, so that the handler can already publish.
    b->connected_ = true;
    if (b->on_connect_) b->on_connect_();
}

void Broker::disconnected_cb(mosquitto*, void* self, int rc)
{
    auto* b = static_cast<Broker*>(self);
    // Reads and clears in one step; the old value tells a lost connection from an attempt that
    // never got through.
    const bool was = b->connected_.exchange(false);
    if (rc == 0) return;   // our own disconnect
    if (was) {
        b->failed("went away (messages are kept until it is back)");
    } else if (rc == MOSQ_ERR_TLS) {
        b->failed(b->tls_failure(), tls_advice);
    } else {
        b->failed("closed the connection before answering (is the port one for mqtt:// or mqtts://?)");
    }
}

void Broker::published_cb(mosquitto*, void* self, int mid)
{
    auto* b = static_cast<Broker*>(self);
    // Messages go out with QoS 1, so this comes when the broker has acknowledged the one publish()
    // gave this mid.
    if (b->on_published_) b->on_published_(mid);
}

void Broker::message_cb(mosquitto*, void* self, const mosquitto_message* m)
{
    auto* b = static_cast<Broker*>(self);
    if (!b->on_message_ || !m->topic) return;
    // The payload is copied by its length, as it may hold zero bytes and libmosquitto frees the
    // message after the callback.
    b->on_message_(m->topic, std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)));
}

} // namespace mqtt

#include "driver/viewer.hpp"

#include "driver/live_outputs.hpp"
#include "monitor/hub.hpp"
#include "mqtt/subscriber.hpp"
#include "web/http_server.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

namespace driver {

int run_viewer(const Options& options, const std::atomic<int>* termination_signal)
{
    std::string error;
    auto http = web::parse_http_address(options.http, error);
    http.metrics_talkgroups = options.metrics_talkgroups;
    auto broker = mqtt::parse_broker_url(options.mqtt_subscribe, error);
    if (error.empty() && !options.mqtt_auth.empty()) mqtt::read_auth_file(options.mqtt_auth, broker, error);
    if (!error.empty()) {
        std::fprintf(stderr, "edacs-follow: %s\n", error.c_str());
        return 2;
    }
    broker.ca_file = options.mqtt_ca;
    http.hosts = options.http_hosts;
    monitor::Hub hub;
    // Every subscribed site's calls go into the history, which the page pages through.
    std::unique_ptr<history::CallHistory> calls;
    if (const auto settings = history_settings(options); !settings.path.empty()) {
        calls = std::make_unique<history::CallHistory>(settings);
        calls->listen(hub);
        http.history = calls.get();
    }
    auto server = web::HttpServer::start(http, hub);
    if (!server.server) {
        std::fprintf(stderr, "edacs-follow: %s\n", server.error.c_str());
        return 2;
    }
    mqtt::Subscriber subscriber(broker, options.mqtt_prefix, hub);
    if (!subscriber.start()) {
        std::fprintf(stderr, "edacs-follow: %s\n", subscriber.error().c_str());
        return 2;
    }
    std::fprintf(stderr, "edacs-follow: showing the sites of %s on http://%s:%d/\n", options.mqtt_subscribe.c_str(),
                 http.address.c_str(), server.server->port());
    if (const std::string notice = web::network_notice(http); !notice.empty()) std::fprintf(stderr, "edacs-follow: %s\n", notice.c_str());
    while (!termination_signal || termination_signal->load() == 0) {
        for (const auto& w : subscriber.take_warnings()) std::fprintf(stderr, "edacs-follow: %s\n", w.c_str());
        if (calls)
            for (const auto& w : calls->take_warnings()) std::fprintf(stderr, "edacs-follow: %s\n", w.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    server.server.reset();
    if (const auto dropped = subscriber.dropped(); dropped > 0)
        std::fprintf(stderr, "edacs-follow: %llu messages from the broker were beyond the viewer's bounds and dropped.\n",
                     static_cast<unsigned long long>(dropped));
    if (calls)
        if (const auto lost = calls->close(); lost > 0) {
            std::fprintf(stderr, "edacs-follow: --db lost %llu calls (%s).\n", static_cast<unsigned long long>(lost),
                         calls->last_error().c_str());
            return 3;
        }
    return 0;
}

} // namespace driver

// The live page and MQTT: started from the command line, fed every event
// line through a model of the site, and the source of the page's follow and
// lockout requests. Their threads read the event stream, so they stop
// before it goes.
#pragma once

#include "driver/options.hpp"
#include "history/call_history.hpp"
#include "iq/call_voice.hpp"
#include "iq/iq_source.hpp"
#include "monitor/control_queue.hpp"
#include "monitor/event_model.hpp"
#include "monitor/hub.hpp"
#include "mqtt/publisher.hpp"
#include "driver/sites.hpp"
#include "site/site.hpp"
#include "tracking/event_stream.hpp"
#include "tracking/tracking.hpp"
#include "upload/call_hook.hpp"
#include "upload/rdio_upload.hpp"
#include "web/http_server.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace driver {

// The call history's file: --db, else under systemd's StateDirectory, else none.
history::HistorySettings history_settings(const Options& options);

class LiveOutputs {
public:
    LiveOutputs() = default;
    ~LiveOutputs() { stop(); }
    LiveOutputs(const LiveOutputs&) = delete;
    LiveOutputs& operator=(const LiveOutputs&) = delete;

    // Nothing when neither is asked for; the sentence when one cannot start.
    // `voice` is the followed call's audio for the page, which it may play once enabled.
    std::string start(const Options& options, Sites& sites, web::VoiceFeed& voice);
    // A site built: the page may play its followed call.
    void hear(site::Site& site);
    // The last events reach the hub, MQTT sends what it holds, then the page closes.
    void stop();

    bool running() const { return model_ != nullptr; }
    monitor::ControlQueue& control() { return control_; }
    // The page's port once started (0: none).
    int http_port() const { return http_ ? http_->port() : 0; }

    // After each set-up: what the page shows as followed.
    void show_following(std::size_t k, site::Site& site);
    // At most once a second: the running decode figures of site number `k`, for the page and MQTT;
    // with IQ input the measured ppm besides.
    void figures_tick(std::chrono::steady_clock::time_point now, std::size_t k, site::Site& site);
    void drain_warnings(std::vector<std::string>& out);
    // After stop: what the outputs lost, a sentence each, and what else they had to say.
    const std::vector<std::string>& losses() const { return losses_; }
    const std::vector<std::string>& last_words() const { return last_words_; }

private:
    std::string configure(const Options& options, web::HttpSettings& http, mqtt::PublisherSettings& mqtt);
    std::string start_uploads(const Options& options, tracking::EventStream& events);

    monitor::ControlQueue control_;
    std::unique_ptr<monitor::Hub> hub_;
    std::vector<std::unique_ptr<monitor::EventModel>> models_;   // a site's each
    monitor::EventModel* model_ = nullptr;                      // the first one's
    std::unique_ptr<web::HttpServer> http_;
    std::vector<std::unique_ptr<mqtt::Publisher>> mqtts_;   // a site's each
    mqtt::Publisher* mqtt_ = nullptr;                      // the first one's
    std::unique_ptr<history::CallHistory> history_;
    std::unique_ptr<upload::RdioUpload> rdio_;
    std::unique_ptr<upload::CallHook> hook_;
    std::vector<std::string> losses_, last_words_;
    std::string history_settings_path_;
    std::string options_upload_;
    web::VoiceFeed* voice_ = nullptr;
    bool voice_heard_ = false;   // a site's call audio feeds the page
    struct Figures {
        std::chrono::steady_clock::time_point last{};
        std::uint64_t syncs = 0;   // at the last figures
    };
    std::vector<Figures> figures_;   // a site's each
};

} // namespace driver

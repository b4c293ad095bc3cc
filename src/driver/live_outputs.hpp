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
    // `run_start_ms` is the wall time stream time counts from, as the call log has it.
    std::string start(const Options& options, tracking::EventStream& events, std::int64_t run_start_ms, web::VoiceFeed& voice);
    // The last events reach the hub, MQTT sends what it holds, then the page closes.
    void stop();

    bool running() const { return model_ != nullptr; }
    monitor::ControlQueue& control() { return control_; }
    // The page's port once started (0: none).
    int http_port() const { return http_ ? http_->port() : 0; }

    // After each set-up: what the page shows as followed.
    void show_following(tracking::Tracking& tracking);
    // At most once a second: the running decode figures, for the page and MQTT;
    // with IQ input (`band`) the measured ppm besides.
    void figures_tick(std::chrono::steady_clock::time_point now, const tracking::RunCounts& counts, bool no_signal,
                      tracking::EventStream& events, const iq::IqSource* band, const iq::CallVoice* call_voice);
    void drain_warnings(std::vector<std::string>& out);
    // After stop: what the outputs lost, a sentence each, and what else they had to say.
    const std::vector<std::string>& losses() const { return losses_; }
    const std::vector<std::string>& last_words() const { return last_words_; }

private:
    std::string configure(const Options& options, web::HttpSettings& http, mqtt::PublisherSettings& mqtt);
    std::string start_uploads(const Options& options, tracking::EventStream& events);

    monitor::ControlQueue control_;
    std::unique_ptr<monitor::Hub> hub_;
    std::unique_ptr<monitor::EventModel> model_;
    std::unique_ptr<web::HttpServer> http_;
    std::unique_ptr<mqtt::Publisher> mqtt_;
    std::unique_ptr<history::CallHistory> history_;
    std::unique_ptr<upload::RdioUpload> rdio_;
    std::unique_ptr<upload::CallHook> hook_;
    std::vector<std::string> losses_, last_words_;
    std::string history_settings_path_;
    std::string options_upload_;
    const web::VoiceFeed* voice_ = nullptr;
    std::chrono::steady_clock::time_point last_figures_{};
    std::uint64_t syncs_at_last_figures_ = 0;
};

} // namespace driver

/*
 * Starts, feeds and stops what carries a run's events outside: call uploads, a command per call,
 * the web page, MQTT and the call history. Uploads and the command hang directly on the first
 * site's event stream. The others share a hub, which one model per site fills from that site's
 * events; models_ has the order of the site list, so an index serves both. The heartbeat brings
 * figures and collects warnings while the run goes on, and stop then shuts the outputs down in an
 * order that lets the last events through and gathers what was lost.
 */
#include "driver/live_outputs.hpp"

#include "platform/secret_file.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace driver {

// An empty path in the result means no history. That is what "none" gives, even when
// STATE_DIRECTORY is set, and what no option and no such variable give.
history::HistorySettings history_settings(const Options& options)
{
    history::HistorySettings h;
    h.keep_days = options.keep_days;
    if (options.db == "none") return h;
    h.path = options.db;
    // As a service the history is on: systemd names the state folder.
    if (const char* state = std::getenv("STATE_DIRECTORY"); h.path.empty() && state && *state) {
        // systemd separates several folders with colons, and the first is taken:
        // "/var/lib/a:/var/lib/b" gives "/var/lib/a". Without a colon find returns npos and the
        // whole text is kept.
        const std::string first = std::string(state).substr(0, std::string(state).find(':'));
        h.path = first + "/calls.db";
    }
    return h;
}

// Reads and checks the options into http and mqtt without starting either. The first error is
// returned as a sentence; an empty string means both are ready.
std::string LiveOutputs::configure(const Options& options, web::HttpSettings& http, mqtt::PublisherSettings& mqtt)
{
    std::string error;
    if (!options.http.empty()) {
        http = web::parse_http_address(options.http, error);
        if (!error.empty()) return error;
        http.hosts = options.http_hosts;
        http.metrics_talkgroups = options.metrics_talkgroups;
        if (!options.http_token.empty()) {
            http.token = platform::read_secret(options.http_token, "--http-token", error);
            if (!error.empty()) return error;
            // Handed over together with a token only: a server without one gets no way to reach
            // the controls.
            http.control = &control_;
        }
    }
    if (!options.mqtt.empty()) {
        mqtt.broker = mqtt::parse_broker_url(options.mqtt, error);
        // The password file is read only after a good URL, so its result cannot hide the URL's
        // error.
        if (error.empty() && !options.mqtt_auth.empty()) mqtt::read_auth_file(options.mqtt_auth, mqtt.broker, error);
        if (!error.empty()) return error;
        mqtt.broker.ca_file = options.mqtt_ca;
        if (!options.mqtt_ca.empty()) {
            // Known now, not once the broker is first tried, which a short file may never reach.
            std::ifstream ca(options.mqtt_ca);
            // Opening a folder as a stream can succeed, so it is tested apart; the peek turns down
            // a file that is empty or cannot be read.
            if (std::filesystem::is_directory(options.mqtt_ca) || !ca || ca.peek() == std::ifstream::traits_type::eof())
                return "Cannot read the CA certificate " + options.mqtt_ca + "; give a readable PEM file with --mqtt-ca.";
        }
        mqtt.prefix = options.mqtt_prefix;
        mqtt.site = options.site;
        if (options.homeassistant) mqtt.home_assistant = mqtt::HomeAssistantSettings{options.homeassistant_prefix, EDACS_VERSION};
    }
    return {};
}

// Returns an empty string on success, else the sentence to show. What was started before an error
// stays in the members, so a failed start is not rolled back here.
std::string LiveOutputs::start(const Options& options, Sites& sites, web::VoiceFeed& voice)
{
    tracking::EventStream& events = sites.first().events;
    const std::int64_t run_start_ms = sites.first().run_start_ms;
    if (std::string error = start_uploads(options, events); !error.empty()) return error;
    const auto history = history_settings(options);
    // Uploads and the command need no hub, so they are already running. With nothing else asked
    // for, model_ stays null and figures_tick does nothing.
    if (options.http.empty() && options.mqtt.empty() && history.path.empty()) return {};
    web::HttpSettings http;
    mqtt::PublisherSettings mqtt;
    if (std::string error = configure(options, http, mqtt); !error.empty()) return error;
    http.voice = &voice;
    voice_ = &voice;
    // The page is served before the sites are built: a listener that comes
    // in between waits for the call audio instead of being told there is none.
    if (options.band_input()) voice.enable();
    hub_ = std::make_unique<monitor::Hub>();
    // One site stands in the hub as it always has; several under their names.
    for (std::size_t k = 0; k < sites.size(); ++k) {
        site::Site& site = *sites.list[k];
        const std::string& name = site.settings().name;
        // The key tells the sites apart in the hub. Of several, the second one without a name
        // becomes "site2".
        const std::string key = sites.size() == 1 ? std::string(monitor::EventModel::key)
                                : name.empty()    ? "site" + std::to_string(k + 1)
                                                  : name;
        models_.push_back(std::make_unique<monitor::EventModel>(*hub_, name, static_cast<double>(run_start_ms) / 1000.0,
                                                                site.settings().afs, key));
        site.events.add_output(*models_.back());
    }
    // The first site's model also serves as the sign that the hub is in use; the list must hold at
    // least one site.
    model_ = models_.front().get();
    if (!history.path.empty()) {
        history_settings_path_ = history.path;
        history_ = std::make_unique<history::CallHistory>(history);
        history_->listen(*hub_);
        // Set before the server starts, because the settings are passed to it there.
        http.history = history_.get();
    }
    if (!options.http.empty()) {
        auto made = web::HttpServer::start(http, *hub_);
        if (!made.server) return made.error;
        http_ = std::move(made.server);
        if (const std::string notice = web::network_notice(http); !notice.empty()) events.warning(notice);
    }
    if (!options.mqtt.empty()) {
        // Each site's topics under its own name.
        for (std::size_t k = 0; k < sites.size(); ++k) {
            // Replaces the site that configure took from the options, so that several publishers
            // do not share one name.
            mqtt.site = sites.list[k]->settings().name;
            mqtt.hub_key = models_[k]->hub_key();
            mqtts_.push_back(std::make_unique<mqtt::Publisher>(mqtt, *hub_));
            mqtts_.back()->start();
        }
        mqtt_ = mqtts_.front().get();
    }
    return {};
}

std::string LiveOutputs::start_uploads(const Options& options, tracking::EventStream& events)
{
    std::string error;
    if (!options.upload_rdio.empty()) {
        upload::RdioSettings r;
        r.url = options.upload_rdio;
        r.key = platform::read_secret(options.upload_key, "--upload-key", error);
        if (!error.empty()) return error;
        // Without a folder of its own the queue goes under the recordings: "calls" gives
        // "calls/.upload-queue".
        r.queue_dir = options.upload_queue.empty()
                          ? (std::filesystem::path(options.record_calls) / ".upload-queue").string()
                          : options.upload_queue;
        r.queue_max = options.upload_queue_max;
        r.allow = options.upload_allow;
        r.deny = options.upload_deny;
        r.site_label = options.site;
        options_upload_ = options.upload_rdio;
        rdio_ = std::make_unique<upload::RdioUpload>(r);
        if (error = rdio_->start(); !error.empty()) return error;
        // Attached after a successful start, so no event reaches an upload that could not start.
        events.add_output(*rdio_);
    }
    if (!options.on_call.empty()) {
        auto argv = upload::CallHook::split(options.on_call, error);
        if (!error.empty()) return error;
        hook_ = std::make_unique<upload::CallHook>(std::move(argv));
        events.add_output(*hook_);
    }
    return {};
}

// Connects one site's call audio to the page. The first site that has a voice while the server
// runs takes the feed; calls for later sites change nothing.
void LiveOutputs::hear(site::Site& site)
{
    if (!http_ || !site.voice || voice_heard_) return;
    voice_heard_ = true;
    web::VoiceFeed& feed = *voice_;
    // The second function tells the voice whether anyone listens. Both hold the feed by reference,
    // so it must outlive the site's voice.
    site.voice->add_audio_reader([&feed](const std::int16_t* pcm, std::size_t n) { feed.push(pcm, n); },
                         [&feed] { return feed.listeners() > 0; });
    feed.enable();
}

void LiveOutputs::stop()
{
    // One deadline for the uploads and the command together: if the uploads take 1.5 s, the
    // command has half a second left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    if (rdio_) {
        rdio_->finish(deadline);
        // Taken after finish, so warnings that arise during the shutdown are kept as well.
        for (auto& w : rdio_->take_warnings()) last_words_.push_back(std::move(w));
        if (const auto lost = rdio_->lost(); lost > 0)
            losses_.push_back("--upload-rdio " + options_upload_ + " lost " + std::to_string(lost) + " calls (" +
                              "the queue's bound or a recording gone).");
    }
    if (hook_) {
        hook_->finish(deadline);
        for (auto& w : hook_->take_warnings()) last_words_.push_back(std::move(w));
        if (const auto lost = hook_->lost(); lost > 0)
            losses_.push_back("--on-call was not run for " + std::to_string(lost) + " calls (too many waiting, or the run ended).");
    }
    // Flushed while the publishers and the history still run, so what the models hold back can
    // reach them.
    for (const auto& m : models_) m->flush();
    for (auto& m : mqtts_) {
        m->stop();
        if (std::string lost = m->never_published(); !lost.empty()) losses_.push_back(std::move(lost));
    }
    // Points into mqtts_, so it is cleared before its publisher is destroyed.
    mqtt_ = nullptr;
    mqtts_.clear();
    // The server was given a bare pointer to the history, so it must be gone before history_ is
    // reset below.
    http_.reset();
    if (history_) {
        // Closing comes first as it yields the final count of lost calls; last_error is read while
        // the object still exists.
        const auto lost = history_->close();
        for (auto& w : history_->take_warnings()) last_words_.push_back(std::move(w));
        if (lost > 0)
            losses_.push_back("--db " + history_settings_path_ + " lost " + std::to_string(lost) + " calls (" +
                              history_->last_error() + "); the call log has them.");
        history_.reset();
    }
    model_ = nullptr;
    models_.clear();
}

// Tells a site's model how to name channels and IDs and what is followed. Called again after each
// set-up, as a new ID or list changes the answer.
void LiveOutputs::show_following(std::size_t k, site::Site& site)
{
    // Without a hub there are no models, and this returns at once.
    if (k >= models_.size()) return;
    // Hides the member of the same name: this is the model of site k, not the first site's.
    monitor::EventModel* const model_ = models_[k].get();
    tracking::Tracking& tracking = *site.tracking;
    // The function keeps a reference to the tracking, which must live as long as the model may
    // call it. A channel without a frequency gives an empty string instead of a null pointer.
    model_->set_names([&tracking](int lcn, int id) {
        const char* freq = tracking.freqs().frequency(lcn);
        const auto* talkgroups = tracking.talkgroups();
        return monitor::EventModel::OnAir{freq ? freq : "", talkgroups ? talkgroups->alias(id) : std::string()};
    });
    if (const auto* list = tracking.list_follower())
        model_->set_follow_list(list->rules().follow.text, list->rules().lockout.text);
    else
        model_->set_followed(tracking.follower().iId());
}

void LiveOutputs::figures_tick(std::chrono::steady_clock::time_point now, std::size_t k, site::Site& site)
{
    if (!model_) return;
    if (figures_.size() <= k) figures_.resize(k + 1);
    // Taken after the resize, which may move the elements.
    Figures& f = figures_[k];
    if (now - f.last < std::chrono::seconds(1)) return;
    f.last = now;
    const tracking::RunCounts counts = site.counts();
    // Locked means that syncs were counted since this site's last tick: 120 then 125 is locked,
    // 125 again is searching. No signal outranks both. The old count must be compared before the
    // next line overwrites it.
    const char* sync = site.watch().no_signal() ? "no signal" : counts.syncs != f.syncs ? "locked" : "searching";
    f.syncs = counts.syncs;
    const iq::IqSource* band = site.band;
    const iq::CallVoice* call_voice = site.voice.get();
    site::LiveFigures live;
    if (site.control && site.control->locked()) live.ppm = site.control->ppm();
    // Overruns are reported for a live receiver; with a file those figures keep their defaults.
    if (band && band->live()) {
        const auto o = band->overruns();
        live.sdr_overflows = o.overflows;
        live.sdr_dropped = o.dropped;
    }
    if (voice_ && voice_->enabled()) {
        live.voice_listeners = voice_->listeners();
        live.voice_dropped_s = static_cast<double>(voice_->dropped_samples()) / web::VoiceFeed::rate_hz;
    }
    if (call_voice) live.voice_lost_s = static_cast<double>(call_voice->lost_samples()) / iq::VoiceChannel::audio_rate_hz;
    if (site.tracking) {
        const tracking::SiteHealth& health = site.tracking->call_keeper().health();
        live.sync_losses = health.sync_losses();
        live.longest_queue_s = health.longest_queue_s();
    }
    site.events.figures(counts, sync, live);
    // These figures belong to the whole program, not to site k, and for MQTT they are those of the
    // first site's publisher.
    if (mqtt_) hub_->set_output("mqtt", {mqtt_->queued(), mqtt_->dropped(), 0});
    if (history_) hub_->set_output("db", {history_->queued(), history_->lost(), history_->failures()});
    if (rdio_) hub_->set_output("upload-rdio", {rdio_->queued(), rdio_->lost(), rdio_->failures()});
    if (hook_) hub_->set_output("on-call", {0, hook_->lost(), hook_->failures()});
}

// Appends to out and leaves what is already there. The heartbeat passes these on with the first
// site's warnings, so that several sites do not repeat them.
void LiveOutputs::drain_warnings(std::vector<std::string>& out)
{
    if (rdio_) {
        auto more = rdio_->take_warnings();
        out.insert(out.end(), more.begin(), more.end());
    }
    if (hook_) {
        auto more = hook_->take_warnings();
        out.insert(out.end(), more.begin(), more.end());
    }
    if (history_) {
        auto more = history_->take_warnings();
        out.insert(out.end(), more.begin(), more.end());
    }
    for (auto& m : mqtts_) {
        auto more = m->take_warnings();
        out.insert(out.end(), more.begin(), more.end());
    }
}

} // namespace driver

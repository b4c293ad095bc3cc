// Turns the site's events into the local site's state in the hub. The
// decoding thread only copies each event's fields into a bounded queue; the
// hub's lock is this model's own thread's work.
#pragma once

#include "monitor/hub.hpp"
#include "site/output.hpp"
#include "tracking/event_stream.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace monitor {

class EventModel : public site::Output {
public:
    static constexpr const char* key = "local";   // the one site of a run, in the hub
    static constexpr std::size_t queue_bound = 100000;   // events; beyond, the newest are dropped and counted

    // site_name: --site, or empty to name the site by its system ID.
    // run_start: the wall time stream time counts from.
    // hub_key: where the site stands in the hub; a run of several sites keys each by its name.
    EventModel(Hub& hub, std::string site_name, WallTime run_start, tracking::AfsSplit afs_split = {},
               std::string hub_key = key);
    ~EventModel() override;
    EventModel(const EventModel&) = delete;
    EventModel& operator=(const EventModel&) = delete;

    void event(const site::SiteEvent& e) override;
    const std::string& hub_key() const { return key_; }
    bool reads_lines() const override { return false; }
    // Everything queued so far is in the hub by then.
    std::string finish(std::chrono::steady_clock::time_point deadline) override;
    // A call's frequency and name as the tables have them, asked on the
    // decoding thread (where the tables live) as each call begins.
    struct OnAir {
        std::string freq, alias;
    };
    using Names = std::function<OnAir(int lcn, int id)>;
    void set_names(Names names) { names_ = std::move(names); }
    void set_followed(int id);   // the ID the follower is set to
    void set_follow_list(const std::string& follow, const std::string& lockout);   // or the lists, as written
    // Everything queued so far is in the hub when this returns.
    void flush();
    // Nothing is applied until the next flush, which then takes it all in one
    // look: for a test that must know where the looks fall.
    void hold_until_flush();

private:
    // One event's fields, or a note of the model's own that keeps its place among them.
    struct Note {
        enum class Kind : std::uint8_t { event, on_air, followed, follow_list } note = Kind::event;
        site::EventKind kind = site::EventKind::msg;
        double t = 0;
        int lcn = 0, id = 0;
        std::string freq, text, more;   // on_air: the alias in text; follow_list: follow, lockout
        std::optional<Call> call;
        std::optional<Json> conversation;   // as the page and MQTT give it
        tracking::RunCounts counts;
        site::LiveFigures live;
    };
    void put(Note note);
    void run();
    // More notes into `batch`, waiting a moment for them; false when none came.
    bool take_more(std::vector<Note>& batch);
    enum class Applied { nothing, changed, call_begun };
    Applied apply(const Note& n, SiteState& site, std::vector<Update>& out);
    void touch(const std::deque<const Call*>& calls);

    Hub& hub_;
    const std::string key_;
    std::string site_name_;
    WallTime run_start_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::vector<Note> queue_;
    std::uint64_t dropped_ = 0;
    std::uint64_t queued_ = 0, applied_ = 0;
    bool stopping_ = false;
    bool held_ = false;

    Names names_;   // the decoding thread's

    // The model thread's own.
    double last_figures_at_ = -1;
    std::uint64_t last_messages_ = 0;
    std::vector<std::uint64_t> touched_;   // seqs of the calls the batch changed, in order
    std::thread thread_;
};

} // namespace monitor

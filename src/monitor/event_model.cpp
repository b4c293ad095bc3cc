/*
 * Carries events from the decoding thread to a SiteState in the hub by way of a queue and a second
 * thread. event() and the setters build a Note and put() queues it; run() swaps the queue out as a
 * batch, applies it note by note inside one Hub::change and pushes the updates for the listeners.
 * mutex_ guards the queue, the flags and the counters, while touched_ and the last figures belong
 * to the model thread. queued_ and applied_ only grow, and flush() compares them to learn when the
 * hub has caught up.
 */
#include "monitor/event_model.hpp"


#include <algorithm>
#include <cmath>
#include <chrono>
#include <iterator>
#include <thread>

namespace monitor {

// Names the site and sends its header before the thread starts, so the site stands in the hub
// ahead of its first event. The hub is held by reference and must outlive the model.
EventModel::EventModel(Hub& hub, std::string site_name, WallTime run_start, tracking::AfsSplit afs_split,
                       std::string hub_key)
    : hub_(hub), key_(std::move(hub_key)), site_name_(std::move(site_name)), run_start_(run_start)
{
    hub_.change(key_, [this, afs_split](SiteState& s, std::vector<Update>& out) {
        s.name = site_name_;
        s.afs_split = afs_split;
        out.push_back({"site", {}, s.header_json()});
    });
    thread_ = std::thread([this] { run(); });
}

// run() applies what is still queued before it returns, even when held, since stopping_ overrides
// held_. The join keeps the members alive until the thread is done with them.
EventModel::~EventModel()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

// At the bound the new note is lost and counted in dropped_ but not in queued_; counting it there
// would leave flush() waiting for a note that can never be applied.
void EventModel::put(Note note)
{
    std::lock_guard lock(mutex_);
    if (queue_.size() >= queue_bound) {
        ++dropped_;
        return;
    }
    queue_.push_back(std::move(note));
    ++queued_;
}

void EventModel::event(const site::SiteEvent& e)
{
    Note n;
    n.kind = e.kind;
    n.t = e.t;
    n.lcn = e.lcn;
    n.id = e.id;
    n.freq = e.freq;
    n.text = e.text;
    if (e.kind == site::EventKind::call && e.call) {
        const tracking::CallRecord& r = *e.call;
        Call& c = n.call.emplace();
        // Milliseconds become seconds: a start_ms of 1500 gives 1.5. The sequence number is left
        // alone, as put_call() assigns it.
        c.start = static_cast<double>(r.start_ms) / 1000.0;
        c.end = static_cast<double>(r.end_ms) / 1000.0;
        c.lcn = r.lcn;
        c.id = r.id;
        c.freq = r.freq;
        c.afs = r.afs;
        c.alias = r.alias;
        c.followed = r.followed;
        c.file = r.file;
        c.end_reason = r.end_reason;
    }
    if (e.kind == site::EventKind::conversation && e.conversation) {
        const site::Conversation& c = *e.conversation;
        const auto ms3 = [](double s) { return std::round(s * 1000.0) / 1000.0; };   // as the line writes them
        n.conversation = Json{{"id", hex_id(e.id)},
                              {"talkgroup", e.id},
                              {"start", tracking::iso_time(c.start_ms)},
                              {"end", tracking::iso_time(c.end_ms)},
                              {"duration_s", ms3(static_cast<double>(c.end_ms - c.start_ms) / 1000.0)},
                              {"airtime_s", ms3(c.airtime_s)},
                              {"calls", c.calls},
                              {"lcns", c.lcns},
                              {"alias", c.alias.empty() ? Json(nullptr) : Json(c.alias)}};
    }
    if (e.counts) n.counts = *e.counts;
    if (e.live) n.live = *e.live;
    put(std::move(n));
    // The callback runs here on the caller's thread with no lock held. When none is set, no on_air
    // note follows and the call keeps the name start_call() finds for it.
    if (!names_ || e.kind != site::EventKind::active) return;
    // Right behind its active event, so the call's start goes out named.
    OnAir names = names_(e.lcn, e.id);
    Note on_air;
    on_air.note = Note::Kind::on_air;
    on_air.lcn = e.lcn;
    on_air.id = e.id;
    on_air.freq = std::move(names.freq);
    on_air.text = std::move(names.alias);
    put(std::move(on_air));
}

void EventModel::set_followed(int id)
{
    Note n;
    n.note = Note::Kind::followed;
    n.id = id;
    put(std::move(n));
}

void EventModel::set_follow_list(const std::string& follow, const std::string& lockout)
{
    Note n;
    n.note = Note::Kind::follow_list;
    n.text = follow;
    n.more = lockout;
    put(std::move(n));
}

std::string EventModel::finish(std::chrono::steady_clock::time_point)
{
    flush();
    return {};
}

void EventModel::hold_until_flush()
{
    std::lock_guard lock(mutex_);
    held_ = true;
}

// The target is fixed under the lock, so notes queued later do not lengthen the wait: with queued_
// at 120 and applied_ at 100 it returns once applied_ reaches 120. The hold must be lifted first,
// or run() would leave the queue alone. A hub listener must not call this: it runs on the model
// thread during a batch and would wait for itself.
void EventModel::flush()
{
    std::unique_lock lock(mutex_);
    held_ = false;
    const auto target = queued_;
    wake_.notify_one();
    drained_.wait(lock, [&] { return applied_ >= target; });
}

void EventModel::run()
{
    std::vector<Note> batch;
    for (;;) {
        std::uint64_t dropped = 0;
        bool stopping = false;
        {
            std::unique_lock lock(mutex_);
            // Polled as well as woken: the decoding thread never pays for a wake-up.
            wake_.wait_for(lock, std::chrono::milliseconds(10), [&] { return stopping_ || (applied_ < queued_ && !held_); });
            if (held_ && !stopping_) continue;
            // batch is empty here, so the swap leaves an empty queue behind and costs the same
            // however many notes wait.
            batch.swap(queue_);
            dropped = dropped_;
            stopping = stopping_;
        }
        if (!batch.empty()) {
            // mutex_ is free while the batch is applied, so put() goes on queueing while listeners
            // run.
            hub_.change(key_, [&](SiteState& site, std::vector<Update>& out) {
                // Rows and header are compared as JSON with their earlier state, so an update goes
                // out only when something shown has changed.
                Json channels_shown = site.channels_json();
                const auto header_before = site.header_json();
                site.figures.dropped = dropped;
                // Each change goes out as it happens, so a file read at full speed
                // shows every table; a call that begins waits for the line after it,
                // which tunes to it when it is followed.
                const auto publish = [&] {
                    // Calls are looked up again by sequence number, since one may have left the
                    // site's deque after it was touched; such a call is skipped. The update
                    // carries its own copy.
                    for (const auto seq : touched_)
                        if (const Call* c = site.call(seq)) out.push_back({"call", {}, c->to_json(site.name), *c});
                    touched_.clear();
                    if (Json now = site.channels_json(); now != channels_shown) {
                        out.push_back({"channels", {}, now});
                        channels_shown = std::move(now);
                    }
                };
                // Set while a begun call has not been sent. For active, on_air, tune the first two
                // only set it; tune then publishes, and the call goes out once, already named and
                // followed.
                bool pending = false;
                // Indexed rather than iterated, because take_more() can grow the batch and move
                // its storage.
                for (std::size_t k = 0;; ++k) {
                    // A call that began last waits a moment for the line that may tune to
                    // it, which the decoding thread was about to send when this batch was taken.
                    if (k == batch.size() && !(pending && take_more(batch))) break;
                    const Applied a = apply(batch[k], site, out);
                    if (a == Applied::call_begun) pending = true;
                    else if (a == Applied::changed || pending) {
                        publish();
                        pending = false;
                    }
                }
                // Sends a begun call for which no further note came in time.
                publish();
                if (site.header_json() != header_before) out.push_back({"site", {}, site.header_json()});
            });
        }
        {
            std::lock_guard lock(mutex_);
            // Counted only after the change has returned, so flush() comes back with the listeners
            // already told. The size includes notes that take_more() added.
            applied_ += batch.size();
        }
        drained_.notify_all();
        batch.clear();
        // Notes may have been queued during the last batch; the thread goes round again until the
        // queue is empty.
        if (stopping) {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return;
        }
    }
}

// Runs inside Hub::change, so the 50 ms limit also bounds how long other users of the hub are kept
// waiting. Held notes are left for the flush, and a stop ends the wait but still takes what is
// queued.
bool EventModel::take_more(std::vector<Note>& batch)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    // Locked with the hub's lock already held. Code holding mutex_ must therefore not call the
    // hub, or the two threads could block each other.
    std::unique_lock lock(mutex_);
    // Polled, as the decoding thread never wakes this one.
    while (queue_.empty() && !stopping_ && !held_ && std::chrono::steady_clock::now() < until) {
        // Released for the sleep, otherwise put() could not add the note being waited for.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.lock();
    }
    if (queue_.empty() || held_) return false;
    batch.insert(batch.end(), std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    return true;
}

// Keeps the order of first change and lists a call once, so several changes before a publish give
// one update.
void EventModel::touch(const std::deque<const Call*>& calls)
{
    for (const Call* c : calls)
        if (std::find(touched_.begin(), touched_.end(), c->seq) == touched_.end()) touched_.push_back(c->seq);
}

// Changes the site for one note and tells run() when to publish: changed at once, call_begun after
// the next note, nothing only if a begun call is waiting.
EventModel::Applied EventModel::apply(const Note& n, SiteState& site, std::vector<Update>& out)
{
    using site::EventKind;
    switch (n.note) {
    case Note::Kind::on_air:
        if (const Call* c = site.name_call(n.lcn, n.id, n.freq, n.text)) touch({c});
        return Applied::call_begun;
    case Note::Kind::followed:
        site.followed_id = n.id;
        return Applied::changed;
    case Note::Kind::follow_list:
        // A list replaces the single ID; while it is not empty, header_json() shows the ID of the
        // tuned call instead.
        site.followed_id = -1;
        site.follow_list = n.text;
        site.lockout_list = n.more;
        return Applied::changed;
    case Note::Kind::event: break;
    }
    if (!(n.t >= 0 && n.t < 1e9)) return Applied::nothing;   // no stream runs 30 years; NaN fails too
    const WallTime at = run_start_ + n.t;
    switch (n.kind) {
    case EventKind::msg:
        // After each message, as the call tracker looks: a call that took the
        // tuned channel over is followed before it ends.
        if (const Call* c = site.follow_tuned()) {
            touch({c});
            return Applied::changed;
        }
        return Applied::nothing;
    case EventKind::active:
        // Can touch two calls: the one that lost the channel, then the new one.
        touch(site.start_call(n.lcn, n.id, at));
        return Applied::call_begun;
    case EventKind::inactive:
        if (n.lcn == site.tuned_lcn) site.tuned_on_air = false;   // held or parked next, no longer on a call
        if (const Call* c = site.end_call(n.lcn, at)) touch({c});
        break;
    case EventKind::status:
        // The site's answer to a request: counted, never a call.
        if (!n.text.empty() && n.text.size() <= 16) ++site.figures.statuses[n.text];
        break;
    case EventKind::control:
        site.figures.control = n.freq;
        if (!n.text.empty()) ++site.figures.control_moves;   // it left the one in `text`
        break;
    case EventKind::tune:
        site.tuned_lcn = n.lcn;
        site.tuned_freq = n.freq;
        // Stays set if no call is open on the LCN yet, so follow_tuned() can mark the call when it
        // appears.
        site.tuned_on_air = true;
        if (const Call* c = site.mark_followed(site.tuned_lcn, site.tuned_freq)) touch({c});
        break;
    case EventKind::park:
        site.tuned_lcn = 0;
        site.tuned_freq = n.freq;
        site.tuned_on_air = false;
        break;
    case EventKind::sysid:
        site.sysid = n.id;
        // A name given at the start wins; otherwise a sysid of 26 names the site "01A".
        if (site_name_.empty() && site.sysid >= 0) site.name = hex_id(site.sysid);
        break;
    case EventKind::call: {
        if (!n.call) return Applied::nothing;
        Call c = *n.call;
        if (c.afs.empty()) c.afs = site.afs_of(c.id);
        if (const Call* put = site.put_call(c)) touch({put});
        // The record may have opened a call on the tuned channel, which is then followed at once.
        if (const Call* taken = site.follow_tuned()) touch({taken});
        break;
    }
    case EventKind::conversation:
        if (!n.conversation) return Applied::nothing;
        site.put_conversation(*n.conversation);
        out.push_back({"conversation", {}, *n.conversation});
        break;
    case EventKind::figures:
    case EventKind::end: {
        // Brings the busy minutes up to this moment before they are written below.
        site.account(at);
        auto& f = site.figures;
        const auto messages = n.counts.messages;
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        // The rate counts real time, not stream time: from 1000 to 1240 messages in 2 s gives 120.
        // The first report has nothing to compare with, and a count that fell leaves the old rate.
        if (last_figures_at_ > 0 && now > last_figures_at_ && messages >= last_messages_)
            f.rate = static_cast<double>(messages - last_messages_) / (now - last_figures_at_);
        last_figures_at_ = now;
        last_messages_ = messages;
        f.records = n.counts.records;
        f.messages = messages;
        f.bad = n.counts.bad;
        f.lost = n.counts.lost;
        if (n.live.ppm) {
            f.ppm = n.live.ppm;
            f.ppm_at(at, *n.live.ppm);
        }
        if (n.live.sync_losses) f.sync_losses = n.live.sync_losses;
        if (n.live.longest_queue_s > 0) f.longest_queue_s = n.live.longest_queue_s;
        if (n.live.voice_listeners >= 0) {
            f.voice_listeners = n.live.voice_listeners;
            f.voice_dropped_s = n.live.voice_dropped_s;
        }
        if (n.kind == EventKind::end) {
            // Closes the calls still on air, so their airtime is counted and they go out with an
            // end.
            touch(site.end_all(at));
            f.sync = "ended";
            f.rate = 0;
        } else {
            f.sync = n.text;
        }
        Json data = site.figures_json();
        data["occupancy"] = site.occupancy_json();
        out.push_back({"figures", {}, data});
        break;
    }
    default: break;
    }
    return Applied::changed;
}

} // namespace monitor

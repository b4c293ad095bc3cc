/*
 * Turns the messages of publishing sites into changes of the hub's site states. The broker hands
 * each message to `apply`, which sorts it by topic, has `admit` check its size and site, parses it
 * and changes the state inside `hub_.change`, adding the updates that listeners are to get. What
 * exceeds a bound goes to `drop`, which counts it and words one warning per reason. The counter
 * and warnings are shared with callers on other threads and so sit under `mutex_`; the set of
 * known sites has no lock and belongs to the delivering thread alone.
 */
#include "mqtt/subscriber.hpp"

#include "monitor/json_fields.hpp"

#include <chrono>
#include <unistd.h>

namespace mqtt {

namespace field = monitor::field;

namespace {

monitor::WallTime now()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

// The process id keeps two viewers on one machine apart: a broker disconnects a client when
// another arrives with the same id.
Subscriber::Subscriber(const BrokerSettings& broker, std::string prefix, monitor::Hub& hub)
    : prefix_(std::move(prefix)), hub_(hub),
      broker_(std::make_unique<Broker>(broker, "edacs-view-" + std::to_string(::getpid())))
{
    // Subscribing here rather than once in `start` renews the subscription on a reconnect. Each +
    // matches one level: the site, then the kind.
    broker_->on_connect([this] { broker_->subscribe(prefix_ + "/+/+"); });
    broker_->on_message([this](const std::string& t, const std::string& p) { apply(t, p); });
}

bool Subscriber::start() { return broker_->start(std::nullopt); }

std::vector<std::string> Subscriber::take_warnings()
{
    auto out = broker_->take_warnings();
    std::lock_guard lock(mutex_);
    for (auto& w : warnings_) out.push_back(std::move(w));
    // `said_` is not cleared along with the warnings, so a reason already reported stays silent
    // while the count goes on.
    warnings_.clear();
    return out;
}

std::uint64_t Subscriber::dropped() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

// Takes `mutex_` itself, so it must not be called with the lock held.
void Subscriber::drop(const char* why)
{
    std::lock_guard lock(mutex_);
    ++dropped_;
    if (said_.insert(why).second)
        warnings_.push_back(std::string("Messages from the broker are dropped: ") + why + " (counted, said once).");
}

namespace {

// Any text in the message, rows included, longer than `most`.
bool has_long_text(const monitor::Json& j, std::size_t most, int depth = 0)
{
    if (j.is_string()) return j.get_ref<const std::string&>().size() > most;
    // In a channel table the message is depth 0, a row 1 and a row's field 2: strings are still
    // measured at 2, but lists and objects there are not entered.
    if (depth >= 2 || !j.is_structured()) return false;
    for (const auto& v : j) if (has_long_text(v, most, depth + 1)) return true;
    return false;
}

} // namespace

bool Subscriber::admit(const std::string& site, const std::string& payload)
{
    // Checked before the site is remembered, so an oversized message from a new site uses up none
    // of the places.
    if (payload.size() > max_payload) return drop("a message larger than 16 KiB"), false;
    if (site.size() > max_text) return drop("a site name longer than 256 bytes"), false;
    if (!sites_.count(site)) {
        // Only new sites are refused when the set is full. A place is never given back, even when
        // its site goes offline.
        if (sites_.size() >= max_sites) return drop("more than 64 sites, the others are not shown"), false;
        sites_.insert(site);
    }
    return true;
}

void Subscriber::apply(const std::string& topic, const std::string& payload)
{
    // prefix/site/kind; anything else on the broker is not ours.
    if (topic.rfind(prefix_ + "/", 0) != 0) return;
    const std::string rest = topic.substr(prefix_.size() + 1);
    const auto slash = rest.find('/');
    // With prefix "edacs", "edacs/north/call" leaves "north/call": site "north", kind "call". A
    // slash at 0 would mean an empty site name.
    if (slash == std::string::npos || slash == 0) return;
    const std::string site = rest.substr(0, slash), kind = rest.substr(slash + 1);
    // Comes before `admit`, so other kinds, such as the publisher's "conversation", neither count
    // as dropped nor take up a site's place.
    if (kind != "online" && kind != "call" && kind != "channels" && kind != "status") return;
    if (!admit(site, payload)) return;
    // The presence payload is a bare word, not JSON, so it is handled before the parse. Any word
    // but "online" means offline, which ends the site's open calls and sends the table again.
    if (kind == "online") {
        hub_.change(site, [&](monitor::SiteState& s, std::vector<monitor::Update>& out) {
            s.name = site;
            s.online = payload == "online";
            if (!s.online) s.end_all(now());
            out.push_back({"site", {}, s.header_json()});
            if (!s.online) out.push_back({"channels", {}, s.channels_json()});
        });
        return;
    }
    // With exceptions off, bad JSON gives a discarded value, which is neither object nor array and
    // is ignored by the next line.
    const auto j = monitor::Json::parse(payload, nullptr, false);
    if (!j.is_object() && !j.is_array()) return;
    if (has_long_text(j, max_text)) return drop("a text field longer than 256 bytes");
    if (kind == "channels" && j.size() > monitor::SiteState::lcns) return drop("a channel table of more than 32 rows");
    hub_.change(site, [&](monitor::SiteState& s, std::vector<monitor::Update>& out) {
        // Taken before anything changes, the name included, for the comparison at the end.
        const auto header_before = s.header_json();
        s.name = site;
        if (kind == "call" && j.is_object()) {
            auto c = monitor::Call::from_json(j);
            if (!c) return;
            c->file.clear();   // a peer's path names nothing on this machine, and is no path to serve
            if (const auto* put = s.put_call(*c)) out.push_back({"call", {}, put->to_json(site), *put});
        } else if (kind == "channels" && j.is_array()) {
            const auto t = now();
            std::array<bool, monitor::SiteState::lcns> busy{};
            for (const auto& row : j) {
                const int lcn = field::lcn(row), id = field::id(row, "id");
                if (lcn < 0 || id < 0) continue;
                busy[static_cast<std::size_t>(lcn)] = true;
                // The table repeats calls already known, so only a different id starts one: with
                // 1234 on a channel, a row with 1234 does nothing and one with 1300 starts a call.
                if (s.channel(lcn).id != id) {
                    const auto since = monitor::parse_iso_time(field::text(row, "since")).value_or(t);
                    for (const auto* c : s.start_call(lcn, id, since)) out.push_back({"call", {}, c->to_json(site), *c});
                }
            }
            // A channel the table no longer lists has lost its call. An empty table therefore ends
            // every call still open.
            for (int lcn = 0; lcn < monitor::SiteState::lcns; ++lcn)
                if (!busy[static_cast<std::size_t>(lcn)] && s.channel(lcn).id >= 0)
                    if (const auto* c = s.end_call(lcn, t)) out.push_back({"call", {}, c->to_json(site), *c});
            out.push_back({"channels", {}, s.channels_json()});
        } else if (kind == "status" && j.is_object()) {
            s.account(now());
            auto& f = s.figures;
            // A count the message lacks keeps its last value.
            f.messages = field::count(j, "messages", f.messages);
            f.records = field::count(j, "records", f.records);
            f.bad = field::count(j, "bad", f.bad);
            f.lost = field::count(j, "lost", f.lost);
            f.rate = field::number(j, "rate").value_or(f.rate);
            f.sync = field::text(j, "sync");
            if (const int sysid = field::id(j, "sysid"); sysid >= 0) s.sysid = sysid;
            if (const auto ppm = field::number(j, "ppm")) f.ppm = ppm;
            monitor::Json data = s.figures_json();
            // The publisher strips "occupancy" from the figures it sends, so it is filled in from
            // the state kept here.
            data["occupancy"] = s.occupancy_json();
            out.push_back({"figures", {}, data});
        }
        if (s.header_json() != header_before) out.push_back({"site", {}, s.header_json()});
    });
}

} // namespace mqtt

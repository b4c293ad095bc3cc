/*
 * Holds the sites and the output figures behind one mutex and passes changes on to listeners.
 * change() runs the caller's function on a site, then hands the updates to the listeners before it
 * lets go of the lock. Listeners, change functions and readers must not call back into the hub:
 * the mutex is not recursive and they would block for good.
 */
#include "monitor/hub.hpp"

#include <algorithm>

namespace monitor {

std::string Update::sse() const
{
    Json j;
    j["site"] = site;
    j["data"] = data;
    return "event: " + kind + "\ndata: " + to_text(j) + "\n\n";
}

int Hub::listen(Listener listener, Json* state)
{
    std::lock_guard lock(mutex_);
    if (state) {
        Json sites = Json::object();
        for (const auto& [key, s] : sites_) sites[key] = s.to_json();
        (*state)["sites"] = sites;
    }
    // Handles count up and are not reused, so an old one cannot remove a later listener.
    const int handle = next_handle_++;
    listeners_.emplace(handle, std::move(listener));
    return handle;
}

void Hub::unlisten(int handle)
{
    std::lock_guard lock(mutex_);
    listeners_.erase(handle);
}

void Hub::change(const std::string& key, const Change& fn)
{
    std::vector<Update> updates;
    std::lock_guard lock(mutex_);
    auto& site = sites_[key];
    fn(site, updates);
    for (auto& u : updates) {
        // The key is filled in here, which is why makers of updates leave it empty.
        u.site = key;
        for (auto& [handle, l] : listeners_) l(u);
    }
}

Json Hub::state_json() const
{
    std::lock_guard lock(mutex_);
    Json sites = Json::object();
    for (const auto& [key, s] : sites_) sites[key] = s.to_json();
    Json j;
    j["sites"] = sites;
    return j;
}

Json Hub::calls_json(std::uint64_t after_seq, WallTime from, std::size_t limit, const std::string& site) const
{
    std::lock_guard lock(mutex_);
    Json all = Json::array();
    for (const auto& [key, s] : sites_)
        if (site.empty() || site == key || site == s.name)
            for (auto& c : s.calls_json(after_seq, from, limit)) all.push_back(std::move(c));
    // Text order is time order, because iso_time() writes fixed-width UTC.
    std::stable_sort(all.begin(), all.end(),
                     [](const Json& a, const Json& b) { return a["start"].get<std::string>() < b["start"].get<std::string>(); });
    // Each site may give up to limit calls, so two sites at 200 can make 400; the oldest 200 go.
    if (all.size() > limit) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(limit));
    return all;
}

Json Hub::talkgroups_json() const
{
    std::lock_guard lock(mutex_);
    Json j = Json::object();
    for (const auto& [key, s] : sites_) j[key] = s.talkgroups_json();
    return j;
}

Json Hub::conversations_json() const
{
    std::lock_guard lock(mutex_);
    Json j = Json::object();
    for (const auto& [key, s] : sites_) j[key] = s.conversations_json();
    return j;
}

void Hub::set_output(const std::string& name, const OutputFigures& figures)
{
    std::lock_guard lock(mutex_);
    outputs_[name] = figures;
}

void Hub::read(const Reader& fn) const
{
    std::lock_guard lock(mutex_);
    fn(sites_, outputs_);
}

std::size_t Hub::sites() const
{
    std::lock_guard lock(mutex_);
    return sites_.size();
}

} // namespace monitor

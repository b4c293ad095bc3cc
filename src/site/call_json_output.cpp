/*
 * Joins two kinds of event, a call's end and a finished recording, which may come in either order,
 * and writes a JSON file for a recording once both are known. event() does the joining in tables
 * of its own without a lock, then puts the finished pairs in queue_, which mutex_ guards along
 * with the counters and warnings. run() takes them from there on the output's thread, and finish()
 * waits for it, stops it and joins it.
 */
#include "site/call_json_output.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace site {

namespace {

// Keeps the low 11 bits, so the text has three digits: 291 gives "123", 5 gives "005" and 2048
// gives "000".
std::string hex_id(int id)
{
    char text[8];
    std::snprintf(text, sizeof text, "%03X", id & 0x7FF);
    return text;
}

} // namespace

// The thread can start here because thread_ is declared after every member that run() uses.
CallJsonOutput::CallJsonOutput(std::string site_name) : site_name_(std::move(site_name)), thread_([this] { run(); }) {}

CallJsonOutput::~CallJsonOutput() { finish(std::chrono::steady_clock::now()); }

std::string CallJsonOutput::json_of(const tracking::CallRecord& call, const std::string& site_name)
{
    // Start rounds down and stop rounds up to whole seconds, so the span covers the call: 12500 to
    // 14001 ms gives 12 to 15.
    const std::int64_t start = call.start_ms / 1000;
    const std::int64_t stop = (call.end_ms + 999) / 1000;
    const double length = std::round(call.duration_s() * 1000.0) / 1000.0;
    const std::string short_name = !site_name.empty() ? site_name : call.site >= 0 ? hex_id(call.site) : "local";
    nlohmann::ordered_json j;
    j["freq"] = call.hz;
    j["start_time"] = start;
    j["stop_time"] = stop;
    j["call_length"] = length;
    j["talkgroup"] = call.id;
    j["talkgroup_tag"] = call.alias;
    j["talkgroup_description"] = !call.description.empty() ? call.description : call.alias;
    j["talkgroup_group"] = call.group;
    j["talkgroup_group_tag"] = call.tag;
    j["emergency"] = 0;
    j["encrypted"] = 0;
    j["priority"] = 0;
    j["audio_type"] = "analog";
    j["short_name"] = short_name;
    j["freqList"] = nlohmann::ordered_json::array(
        {{{"freq", call.hz}, {"time", start}, {"pos", 0.0}, {"len", length}, {"error_count", 0}, {"spike_count", 0}}});
    j["srcList"] = nlohmann::ordered_json::array();
    j["patched_talkgroups"] = nlohmann::ordered_json::array();
    j["lcn"] = call.lcn;
    j["hex"] = hex_id(call.id);
    j["afs"] = call.afs;
    return j.dump(2) + "\n";
}

void CallJsonOutput::event(const SiteEvent& e)
{
    // Usually the call ends first and its recording is complete a moment
    // later. A followed call the scanner leaves for a better one is recorded
    // again when the scanner comes back, and the call names only its last
    // recording: an earlier one, complete before or after the call's end,
    // gets that call's JSON too.
    std::vector<tracking::CallRecord> ready;
    if (e.kind == EventKind::call && e.call && e.call->lcn >= 0 && e.call->lcn < lcns) {
        const auto lcn = static_cast<std::size_t>(e.call->lcn);
        // Each recording waiting on this LCN gets a copy of the call under its own file name. With
        // A.wav and B.wav waiting and B.wav named by the call, both are ready and nothing is left
        // to wait for; with A.wav alone, the call goes into ended_ until B.wav is complete.
        bool own_done = false;
        for (auto& file : complete_[lcn]) {
            own_done |= file == e.call->file;
            ready.push_back(*e.call);
            ready.back().file = std::move(file);
        }
        complete_[lcn].clear();
        if (!e.call->file.empty() && !own_done) ended_[e.call->file] = *e.call;
        last_ended_[lcn] = *e.call;
    } else if (e.kind == EventKind::recording && !e.text.empty()) {
        const auto it = ended_.find(std::string(e.text));
        if (it != ended_.end()) {
            ready.push_back(std::move(it->second));
            ended_.erase(it);
        } else if (e.lcn >= 0 && e.lcn < lcns) {
            const auto& last = last_ended_[static_cast<std::size_t>(e.lcn)];
            // A different ID means the recording is taken to belong to a later call, still going
            // on.
            if (last && last->id == e.id && !last->file.empty()) {
                ready.push_back(*last);   // an earlier piece of the call that ended last there
                ready.back().file = std::string(e.text);
            } else {
                complete_[static_cast<std::size_t>(e.lcn)].emplace_back(e.text);   // its call goes on
            }
        }
    }
    if (ready.empty()) return;
    {
        std::lock_guard lock(mutex_);
        for (auto& call : ready) {
            if (queue_.size() >= queue_bound) {
                ++lost_;
                last_failure_ = "the disk is too slow";
            } else {
                queue_.push_back(std::move(call));
            }
        }
    }
    changed_.notify_one();
}

void CallJsonOutput::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        // Stopping alone does not end the loop: calls still queued are written first.
        if (queue_.empty()) return;
        tracking::CallRecord call = std::move(queue_.front());
        queue_.pop_front();
        // Cleared under the same lock as the pop, or finish() could find the queue empty while
        // this file is still unwritten.
        idle_ = false;
        lock.unlock();
        const std::string path = std::filesystem::path(call.file).replace_extension(".json").string();
        const std::string text = json_of(call, site_name_);
        std::ofstream out(path, std::ios::trunc);
        out << text;
        // Closing flushes the buffer, so a full disk shows in the stream's state before it is
        // tested.
        out.close();
        const bool failed = !out;
        const int err = errno;
        lock.lock();
        idle_ = true;
        if (failed) {
            ++lost_;
            last_failure_ = std::strerror(err);
            if (!warned_) {
                warned_ = true;
                warnings_.push_back("Cannot write the call's JSON file " + path + ": " + last_failure_ +
                                    "; the calls' JSON files are incomplete.");
            }
        }
        changed_.notify_all();
    }
}

void CallJsonOutput::warnings(std::vector<std::string>& out)
{
    std::lock_guard lock(mutex_);
    for (auto& w : warnings_) out.push_back(std::move(w));
    warnings_.clear();
}

std::string CallJsonOutput::finish(std::chrono::steady_clock::time_point deadline)
{
    if (!thread_.joinable()) return {};
    std::string said;
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_until(lock, deadline, [&] { return queue_.empty() && idle_; })) {
            // What is queued is given up, but join() below still waits for the file being written.
            lost_ += queue_.size();
            queue_.clear();
            last_failure_ = "the disk did not take them in time";
            said = "Some calls' JSON files were not written before the end; their recordings are complete.";
        }
        // Set under the lock, so run() cannot miss it between its test and its wait.
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
    return said;
}

Loss CallJsonOutput::loss() const
{
    std::lock_guard lock(mutex_);
    if (lost_ == 0) return {};
    return {lost_, "--record-json lost " + std::to_string(lost_) + " calls' JSON files (" + last_failure_ + ")."};
}

} // namespace site

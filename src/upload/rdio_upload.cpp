/*
 * Uploads finished calls to a call server by HTTP, with a folder of small files as the queue.
 * event() only appends text to lines_ and wakes the worker; run() turns those lines into files
 * through take_lines(), then gives the files to post() in name order and removes each one that
 * post() is done with. A failed upload ends the pass and sets a growing pause. mutex_ guards what
 * other threads share and is not held during file work or transfers. start() must succeed before
 * anything is sent, and finish() joins the worker.
 */
#include "upload/rdio_upload.hpp"

#include "encode/audio_format.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace upload {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Wall time, since file names must sort across runs; the steady clock may start afresh with the
// machine.
std::int64_t wall_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// libcurl ends the transfer with an error unless the whole size is returned, so bytes past the 512
// kept are reported as taken.
size_t keep_answer(char* data, size_t size, size_t n, void* out)
{
    auto* s = static_cast<std::string*>(out);
    if (s->size() < 512) s->append(data, std::min<size_t>(size * n, 512 - s->size()));
    return size * n;
}

// The server's answer as one short line.
std::string one_line(std::string s)
{
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s.size() > 200 ? s.substr(0, 200) + "…" : s;
}

} // namespace

RdioUpload::RdioUpload(RdioSettings settings) : settings_(std::move(settings))
{
    // Done before start() makes the thread, as libcurl's global set-up is best run while no other
    // thread uses it.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    endpoint_ = settings_.url;
    // A url that already holds the path is used as given; otherwise final slashes come off first,
    // so the join has just one.
    if (endpoint_.find("/api/call-upload") == std::string::npos) {
        while (!endpoint_.empty() && endpoint_.back() == '/') endpoint_.pop_back();
        endpoint_ += "/api/call-upload";
    }
}

RdioUpload::~RdioUpload() { finish(Clock::now()); }

std::string RdioUpload::start()
{
    std::error_code ec;
    fs::create_directories(settings_.queue_dir, ec);
    if (ec || !fs::is_directory(settings_.queue_dir))
        return "Cannot keep the upload queue in " + settings_.queue_dir + " (" + ec.message() +
               "); give a folder it can write with --upload-queue.";
    // Needs no lock against the worker, which does not exist yet. Files from an earlier run are
    // counted here.
    queued_ = waiting().size();
    thread_ = std::thread([this] { run(); });
    return {};
}

void RdioUpload::event(const site::SiteEvent& e)
{
    if (e.kind != site::EventKind::call || !e.call || e.call->file.empty()) return;
    {
        std::lock_guard lock(mutex_);
        // A queue file: the call's event line, then what the talkgroups file says of it.
        lines_.push_back(std::string(e.line) + "\n" + FinishedCall::names_line(*e.call));
    }
    wake_.notify_one();
}

std::string RdioUpload::finish(Clock::time_point deadline)
{
    // Also the way out when start() failed or finish() has already run, so the destructor may call
    // it again.
    if (!thread_.joinable()) return {};
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        deadline_ = deadline;
    }
    wake_.notify_one();
    thread_.join();
    const auto left = waiting().size();
    if (left > 0)
        warn(std::to_string(left) + " calls wait in " + settings_.queue_dir + " for the call server " + endpoint_ +
             "; they go at the next start.");
    return {};
}

std::vector<std::string> RdioUpload::take_warnings()
{
    std::lock_guard lock(mutex_);
    return std::exchange(warnings_, {});
}

std::uint64_t RdioUpload::lost() const
{
    std::lock_guard lock(mutex_);
    return lost_;
}
std::uint64_t RdioUpload::queued() const
{
    std::lock_guard lock(mutex_);
    return queued_;
}
std::uint64_t RdioUpload::failures() const
{
    std::lock_guard lock(mutex_);
    return failures_;
}
std::uint64_t RdioUpload::sent() const
{
    std::lock_guard lock(mutex_);
    return sent_;
}

void RdioUpload::warn(std::string text)
{
    std::lock_guard lock(mutex_);
    warnings_.push_back(std::move(text));
}

std::vector<std::string> RdioUpload::waiting() const
{
    std::vector<std::string> out;
    std::error_code ec;
    // An unreadable folder gives an empty list. A half-written file ends in .part, so its
    // extension keeps it out.
    for (const auto& e : fs::directory_iterator(settings_.queue_dir, ec))
        if (e.path().extension() == ".call") out.push_back(e.path().string());
    std::sort(out.begin(), out.end());   // the names count up
    return out;
}

// Each finished call the lists allow becomes a file in the queue, named so
// that the names sort in the order the calls ended.
void RdioUpload::take_lines()
{
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex_);
        // The swap empties lines_ in one step, so event() is not held up while files are written.
        lines.swap(lines_);
    }
    for (const auto& line : lines) {
        // Parsed only to check the line and get the ID for the lists; the file keeps the text as
        // it came. Calls the lists turn away are not counted as lost.
        const auto call = FinishedCall::from_line(line.substr(0, line.find('\n')));
        if (!call) continue;
        // An allow list that is set must hold the ID, unless it stands for any; deny is asked next
        // and wins over it.
        if (settings_.allow && !settings_.allow->any && settings_.allow->position(call->id) < 0) continue;
        if (settings_.deny.any || settings_.deny.position(call->id) >= 0) continue;
        char name[64];
        // Zero padding makes text order number order: 1700000000000 ms with next_ at 3 gives
        // 0001700000000000-000003.call. next_ separates calls of the same millisecond.
        std::snprintf(name, sizeof name, "%016" PRId64 "-%06" PRIu64 ".call", wall_ms(), next_++);
        const fs::path path = fs::path(settings_.queue_dir) / name;
        const fs::path part = path.string() + ".part";
        {
            std::ofstream out(part, std::ios::binary);
            out << line << '\n';
            if (!out.flush()) {
                std::lock_guard lock(mutex_);
                ++lost_;
                warnings_.push_back("Cannot add a call to the upload queue in " + settings_.queue_dir +
                                    "; that call is not uploaded.");
                continue;
            }
        }
        std::error_code ec;
        fs::rename(part, path, ec);   // whole or not there, whenever the program stops
    }
    // Runs even when no line came, which keeps queued_ in step with the folder.
    drop_beyond_bound();
}

void RdioUpload::drop_beyond_bound()
{
    auto files = waiting();
    std::size_t dropped = 0;
    // The front has the lowest name and so is the oldest: with 5003 files and a bound of 5000,
    // three go and lost_ rises by 3.
    while (files.size() > settings_.queue_max) {
        std::error_code ec;
        fs::remove(files.front(), ec);
        files.erase(files.begin());
        ++dropped;
    }
    std::lock_guard lock(mutex_);
    queued_ = files.size();
    if (dropped == 0) return;
    lost_ += dropped;
    // One warning for each spell of overflow: run() clears drop_warned_ after the next job that is
    // done.
    if (!drop_warned_)
        warnings_.push_back("The upload queue in " + settings_.queue_dir + " is full (" +
                            std::to_string(settings_.queue_max) +
                            " calls): the oldest are dropped, and counted, until the call server takes calls again.");
    drop_warned_ = true;
}

// True means the job is finished with and its file can go, which includes calls that cannot be
// sent; false leaves the file for a retry, with the reason in why.
bool RdioUpload::post(const std::string& job_path, std::string& why)
{
    const auto call = FinishedCall::from_queue_file(read_whole(job_path));
    if (!call) return true;   // nothing to send: a damaged queue file is dropped
    // The recording is closed a moment after its call ends (a compressed one takes its name then).
    for (int k = 0; k < 100 && !recording_complete(call->file); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::error_code ec;
    if (!fs::exists(call->file, ec)) {
        std::lock_guard lock(mutex_);
        ++lost_;
        warnings_.push_back("The recording " + call->file + " is gone; that call is not uploaded.");
        return true;
    }

    const std::string site_hex = call->site >= 0 ? monitor::hex_id(call->site) : "";
    const std::string label = !settings_.site_label.empty() ? settings_.site_label : site_hex;
    // Milliseconds to seconds: 7500 becomes 7.5, printed below as 7.500.
    const double length_s = static_cast<double>(call->end_ms - call->start_ms) / 1000.0;
    char frequencies[160];
    std::snprintf(frequencies, sizeof frequencies, "[{\"freq\":%" PRId64 ",\"pos\":0,\"len\":%.3f,\"errorCount\":0,\"spikeCount\":0}]",
                  call->freq_hz, length_s);
    const std::pair<const char*, std::string> fields[] = {
        {"audioName", fs::path(call->file).filename().string()},
        {"audioType", encode::media_type(encode::format_of(call->file))},
        {"timestamp", std::to_string(call->start_ms)},
        {"frequency", std::to_string(call->freq_hz)},
        {"frequencies", frequencies},
        {"key", settings_.key},
        {"system", call->site >= 0 ? std::to_string(call->site) : "0"},
        {"systemLabel", label},
        {"talkgroup", std::to_string(call->id)},
        {"talkgroupLabel", call->alias.empty() ? call->afs : call->alias},
        {"talkgroupTag", call->tag},
        {"talkgroupGroup", call->group},
        {"site", label},
        {"source", ""},
        {"units", "[]"},
        {"patches", "[]"},
    };

    CURL* curl = curl_easy_init();
    if (!curl) {
        why = "libcurl could not start";
        return false;
    }
    curl_mime* form = curl_mime_init(curl);
    curl_mimepart* audio = curl_mime_addpart(form);
    curl_mime_name(audio, "audio");
    curl_mime_filedata(audio, call->file.c_str());
    curl_mime_type(audio, encode::media_type(encode::format_of(call->file)));
    for (const auto& [name, value] : fields) {
        curl_mimepart* p = curl_mime_addpart(form);
        curl_mime_name(p, name);
        curl_mime_data(p, value.c_str(), value.size());
    }
    std::string answer;
    curl_easy_setopt(curl, CURLOPT_URL, endpoint_.c_str());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_answer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // Keeps libcurl from using signals for its timeouts, which do not suit a program with threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "edacs-follow");
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_mime_free(form);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) {
        why = curl_easy_strerror(rc);
        return false;
    }
    // libcurl reports success for an HTTP error answer too, so the status is tested by itself; the
    // server's own words go into why.
    if (status < 200 || status > 299) {
        why = "HTTP " + std::to_string(status) + (answer.empty() ? "" : ": " + one_line(answer));
        return false;
    }
    return true;
}

void RdioUpload::run()
{
    auto pause = settings_.first_retry;
    auto retry_at = Clock::now();
    bool failing = false;
    for (;;) {
        bool stopping;
        Clock::time_point deadline;
        {
            std::unique_lock lock(mutex_);
            // While failing, new lines do not end the wait, so the pause holds; otherwise the
            // worker looks again at least every 200 ms. A stop ends either wait.
            const auto wait_until = failing ? retry_at : Clock::now() + std::chrono::milliseconds(200);
            wake_.wait_until(lock, wait_until, [&] { return stopping_ || (!lines_.empty() && !failing); });
            stopping = stopping_;
            deadline = deadline_;
        }
        // Comes before the deadline test, so lines queued up to the stop reach the folder even
        // when finish() allows no time.
        take_lines();
        const auto now = Clock::now();
        if (stopping && now >= deadline) return;
        if (failing && now < retry_at) continue;
        // In order, one at a time: the head must go before the next.
        for (const auto& job : waiting()) {
            std::string why;
            if (post(job, why)) {
                std::error_code ec;
                // Removed only after post() is done, so a stop in mid-upload leaves the call
                // queued for the next run.
                fs::remove(job, ec);
                std::lock_guard lock(mutex_);
                ++sent_;
                if (queued_ > 0) --queued_;
                if (failing) warnings_.push_back("The call server " + endpoint_ + " takes calls again.");
                failing = false;
                drop_warned_ = false;
                pause = settings_.first_retry;
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                ++failures_;
                if (!failing)
                    warnings_.push_back("Cannot upload a call to " + endpoint_ + " (" + why + "); calls wait in " +
                                        settings_.queue_dir + " and go in order once it takes them.");
            }
            failing = true;
            retry_at = Clock::now() + pause;
            // Doubles up to the bound; with the defaults the pauses are 1, 2, 4, 8, 16, 32 and
            // then 60 s.
            pause = std::min(pause * 2, settings_.last_retry);
            // Trying later files now could put them ahead of this one.
            break;
        }
        if (stopping) {
            if (waiting().empty()) return;
            if (Clock::now() >= deadline) return;
            retry_at = std::min(retry_at, deadline);
        }
    }
}

} // namespace upload

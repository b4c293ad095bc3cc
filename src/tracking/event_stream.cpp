#include "tracking/event_stream.hpp"

#include "platform/write_whole.hpp"
#include "scanner/frequency_table.hpp"
#include "tracking/json_text.hpp"
#include "tracking/plain_text.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tracking {

namespace {

// Written out before it grows past this, whatever the time.
constexpr std::size_t buffer_limit = 1 << 16;
// How long a pipe's reader may keep the events waiting once the run is to end.
constexpr auto give_up_after = std::chrono::seconds(1);
constexpr int reader_gone = -1;   // a put_into_pipe error: the reader stopped reading

} // namespace

EventStream::~EventStream()
{
    flush();
    close();
}

void EventStream::close()
{
    if (fd_ >= 0 && owned_) ::close(fd_);
    fd_ = -1;
    owned_ = false;
}

bool EventStream::open(const std::string& path, const platform::OpenWait& wait)
{
    flush();
    close();
    failed_ = false;
    lost_ = 0;
    failure_.clear();
    failure_reason_.clear();
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        name_ = "standard output";
    } else {
        name_ = path;
        fd_ = platform::open_waiting(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, wait);
        owned_ = fd_ >= 0;
    }
    struct stat st{};
    pipe_ = fd_ >= 0 && ::fstat(fd_, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    return fd_ >= 0;
}

const char* EventStream::wall_now()
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const std::time_t s = static_cast<std::time_t>(ms / 1000);
    // The date and time of day change once a second; events come thousands of times faster.
    if (s != wall_second_) {
        std::tm tm{};
        gmtime_r(&s, &tm);
        wall_length_ = std::strftime(wall_, sizeof wall_ - 8, "%Y-%m-%dT%H:%M:%S", &tm);
        wall_second_ = s;
    }
    // The milliseconds by hand: a printf per event cost more than the rest of the line.
    const int milli = static_cast<int>(ms % 1000);
    char* at = wall_ + wall_length_;
    if (milli < 0) {
        std::snprintf(at, 8, ".%03dZ", milli);
        return wall_;
    }
    *at++ = '.';
    *at++ = static_cast<char>('0' + milli / 100);
    *at++ = static_cast<char>('0' + milli / 10 % 10);
    *at++ = static_cast<char>('0' + milli % 10);
    *at++ = 'Z';
    *at = '\0';
    return wall_;
}

bool EventStream::format(const char* fmt, va_list ap)
{
    if (ended_) return false;   // the end event is the last, whatever comes after it
    if (fd_ < 0 && outputs_.empty()) {
        if (failed_) ++lost_;
        return false;
    }
    // to_chars writes what %.6f writes, without printf's long division;
    // room for any double, so it cannot fail.
    char t[330];
    const auto t_end = std::to_chars(t, t + sizeof t, clock_.seconds(), std::chars_format::fixed, 6).ptr;
    text_ = "{\"t\":";
    text_.append(t, t_end);
    text_ += ",\"wall\":\"";
    text_ += wall_now();
    text_ += "\",";
    // Formatted once into a buffer that holds any usual event; only a
    // longer one (a long warning, the end's counts per ID) is formatted again.
    char body[512];
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(body, sizeof body, fmt, ap);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof body) {
        text_.append(body, static_cast<std::size_t>(n));
    } else if (n > 0) {
        const std::size_t at = text_.size();
        text_.resize(at + static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text_.data() + at, text_.size() - at, fmt, again);
        text_.resize(text_.size() - 1);
    }
    va_end(again);
    text_ += '}';
    return true;
}

bool EventStream::fill(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const bool wanted = format(fmt, ap);
    va_end(ap);
    return wanted;
}

void EventStream::hand_out(site::SiteEvent& e)
{
    if (outputs_.empty()) return;
    e.t = clock_.seconds();
    e.wall = std::string_view(wall_);
    e.line = text_;
    for (auto* o : outputs_) o->event(e);
}

void EventStream::line(site::SiteEvent& e, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const bool wanted = format(fmt, ap);
    va_end(ap);
    if (!wanted) return;
    hand_out(e);
    if (fd_ >= 0) {
        if (buffer_.empty()) buffered_since_ = clock::now();
        buffer_ += text_;
        buffer_ += '\n';
        if (buffer_.size() >= buffer_limit) flush();
    } else if (failed_) {
        ++lost_;
    }
}

void EventStream::flush()
{
    if (buffer_.empty()) return;
    if (fd_ >= 0) put(buffer_);
    buffer_.clear();
}

void EventStream::flush_if_due(clock::time_point now)
{
    if (!buffer_.empty() && now - buffered_since_ >= flush_period) flush();
}

std::pair<int, std::size_t> EventStream::put_into_pipe(const std::string& text)
{
    std::size_t done = 0;
    std::optional<clock::time_point> deadline;
    while (done < text.size()) {
        // Room is waited for here, where a signal is seen: a write would wait where it is not.
        pollfd p{fd_, POLLOUT, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) return {errno, done};
        if (ready > 0) {
            // Room for PIPE_BUF bytes is there once poll says so; no more is asked for.
            const ssize_t n = ::write(fd_, text.data() + done, std::min<std::size_t>(text.size() - done, PIPE_BUF));
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return {n == 0 ? EIO : errno, done};
        }
        if (give_up_ && give_up_()) {
            const auto now = clock::now();
            if (!deadline) deadline = now + give_up_after;
            if (now >= *deadline) return {reader_gone, done};
        }
    }
    return {0, done};
}

void EventStream::put(const std::string& text)
{
    const auto [err, done] = pipe_ ? put_into_pipe(text) : [&] {
        const platform::WriteOutcome w = platform::write_all(fd_, text.data(), text.size());
        return std::pair<int, std::size_t>{w.error, w.done};
    }();
    if (err != 0) {
        // A line cut short on a full disk comes off again, so the file holds
        // whole lines; the lines written whole before it stay.
        const std::size_t whole = done > 0 ? text.rfind('\n', done - 1) + 1 : 0;   // npos + 1 is 0
        if (done > whole) platform::cut_back(fd_, done - whole);
        close();
        failed_ = true;
        lost_ += static_cast<std::uint64_t>(
            std::count(text.begin() + static_cast<std::ptrdiff_t>(whole), text.end(), '\n'));
        failure_reason_ = err == reader_gone ? "its reader stopped reading as the run ended" : std::strerror(err);
        failure_ = "Cannot write the events to " + name_ + " (" + failure_reason_ +
                   "); the events from here on are lost.";
    }
}

void EventStream::msg(const decode::ccdat& m)
{
    site::SiteEvent e{.kind = site::EventKind::msg, .message = m, .lcn = m.lcn, .id = m.id};
    line(e, "\"ev\":\"msg\",\"cmd\":%d,\"lcn\":%d,\"stat\":%d,\"id\":\"%03X\"", m.cmd, m.lcn, m.stat, m.id);
}

void EventStream::sysid(int id)
{
    site::SiteEvent e{.kind = site::EventKind::sysid, .id = id};
    line(e, "\"ev\":\"sysid\",\"id\":\"%03X\"", id);
}

void EventStream::active(int lcn, int id, int stat, int cmd)
{
    site::SiteEvent e{.kind = site::EventKind::active, .lcn = lcn, .id = id};
    e.message.cmd = static_cast<std::int16_t>(cmd);
    e.message.lcn = static_cast<std::int16_t>(lcn);
    e.message.stat = static_cast<std::int16_t>(stat);
    e.message.id = static_cast<std::int16_t>(id);
    line(e, "\"ev\":\"active\",\"lcn\":%d,\"id\":\"%03X\",\"talkgroup\":%d,\"stat\":%d,\"cmd\":%d", lcn, id, id, stat, cmd);
}

void EventStream::status(const char* code, int lcn, int id)
{
    site::SiteEvent e{.kind = site::EventKind::status, .lcn = lcn, .id = id, .text = code};
    line(e, "\"ev\":\"status\",\"code\":\"%s\",\"lcn\":%d,\"id\":\"%03X\",\"talkgroup\":%d", code, lcn, id, id);
}

void EventStream::conversation(int id, std::int64_t start_ms, std::int64_t end_ms, double airtime_s, int calls,
                               const std::vector<int>& lcns, const std::string& alias)
{
    std::string used;
    for (const int lcn : lcns) used += (used.empty() ? "" : ",") + std::to_string(lcn);
    site::SiteEvent e{.kind = site::EventKind::conversation, .id = id};
    line(e,
         "\"ev\":\"conversation\",\"id\":\"%03X\",\"talkgroup\":%d,\"start\":%s,\"end\":%s,\"duration_s\":%.3f,"
         "\"airtime_s\":%.3f,\"calls\":%d,\"lcns\":[%s],\"alias\":%s",
         id, id, json_string(iso_time(start_ms)).c_str(), json_string(iso_time(end_ms)).c_str(),
         static_cast<double>(end_ms - start_ms) / 1000.0, airtime_s, calls, used.c_str(),
         alias.empty() ? "null" : json_string(alias).c_str());
}

void EventStream::survey(int lcn, const std::string& freq, int agree, int heard)
{
    site::SiteEvent e{.kind = site::EventKind::survey, .lcn = lcn, .freq = freq,
                      .hz = scanner::FrequencyTable::hz_of(freq.c_str()), .fit = static_cast<std::size_t>(agree)};
    line(e, "\"ev\":\"survey\",\"lcn\":%d,\"freq\":%s,\"agree\":%d,\"heard\":%d", lcn, json_string(freq).c_str(), agree,
         heard);
}

void EventStream::control(const std::string& freq, bool found, double ppm, std::size_t fit, const std::string& moved_from)
{
    site::SiteEvent e{.kind = site::EventKind::control, .freq = freq, .hz = scanner::FrequencyTable::hz_of(freq.c_str()),
                      .text = moved_from, .flag = found, .ppm = ppm, .fit = fit};
    const std::string moved = moved_from.empty() ? std::string() : ",\"moved_from\":" + json_string(moved_from);
    line(e, "\"ev\":\"control\",\"freq\":%s,\"found\":%s,\"ppm\":%.1f,\"fit\":%zu%s", json_string(freq).c_str(),
         found ? "true" : "false", ppm, fit, moved.c_str());
}

void EventStream::ppm(double ppm)
{
    site::SiteEvent e{.kind = site::EventKind::ppm, .ppm = ppm};
    line(e, "\"ev\":\"ppm\",\"ppm\":%.1f", ppm);
}

void EventStream::recording(int id, int lcn, const std::string& freq, const std::string& file)
{
    site::SiteEvent e{.kind = site::EventKind::recording, .lcn = lcn, .id = id, .freq = freq,
                      .hz = scanner::FrequencyTable::hz_of(freq.c_str()), .text = file};
    line(e, "\"ev\":\"recording\",\"id\":\"%03X\",\"talkgroup\":%d,\"lcn\":%d,\"freq\":%s,\"file\":%s", id, id, lcn,
         json_string(freq).c_str(),
         json_string(file).c_str());
}

void EventStream::inactive(int lcn, int id)
{
    site::SiteEvent e{.kind = site::EventKind::inactive, .lcn = lcn, .id = id};
    line(e, "\"ev\":\"inactive\",\"lcn\":%d,\"id\":\"%03X\",\"talkgroup\":%d", lcn, id, id);
}

void EventStream::tune(int lcn, const std::string& freq)
{
    site::SiteEvent e{.kind = site::EventKind::tune, .lcn = lcn, .freq = freq, .hz = scanner::FrequencyTable::hz_of(freq.c_str())};
    line(e, "\"ev\":\"tune\",\"lcn\":%d,\"freq\":%s", lcn, json_string(freq).c_str());
}

void EventStream::park(const std::string& freq)
{
    site::SiteEvent e{.kind = site::EventKind::park, .freq = freq, .hz = scanner::FrequencyTable::hz_of(freq.c_str())};
    line(e, "\"ev\":\"park\",\"freq\":%s", json_string(freq).c_str());
}

void EventStream::logged(int id)
{
    site::SiteEvent e{.kind = site::EventKind::logged, .id = id};
    line(e, "\"ev\":\"logged\",\"id\":\"%03X\",\"talkgroup\":%d", id, id);
}

void EventStream::polarity(bool invert)
{
    site::SiteEvent e{.kind = site::EventKind::polarity, .flag = invert};
    line(e, "\"ev\":\"polarity\",\"invert\":%s", invert ? "true" : "false");
}

void EventStream::warning(const std::string& text)
{
    ++warnings_;
    last_warning_ = text;
    if (echo_) {
        std::fprintf(echo_, "%sedacs-follow: %s\n", echo_clears_line_ ? "\r\x1b[K" : "", terminal_safe(text).c_str());
        std::fflush(echo_);
    }
    site::SiteEvent e{.kind = site::EventKind::warning, .text = text};
    line(e, "\"ev\":\"warning\",\"text\":%s", json_string(text).c_str());
}

void EventStream::call(const CallRecord& call)
{
    site::SiteEvent e{.kind = site::EventKind::call, .lcn = call.lcn, .id = call.id, .freq = call.freq, .hz = call.hz,
                      .call = &call};
    line(e, "\"ev\":\"call\",%s", json_members(call).c_str());
}

void EventStream::end(const RunCounts& c, const std::string& extra)
{
    site::SiteEvent e{.kind = site::EventKind::end, .counts = &c, .extra = extra};
    line(e, "\"ev\":\"end\",\"records\":%" PRIu64 ",\"bits\":%" PRIu64 ",\"syncs\":%" PRIu64
         ",\"messages\":%" PRIu64 ",\"bad\":%" PRIu64 ",\"lost\":%" PRIu64 "%s",
         c.records, c.bits, c.syncs, c.messages, c.bad, c.lost, extra.c_str());
    ended_ = true;
    flush();
}

void EventStream::figures(const RunCounts& c, const char* sync, const std::string& extra)
{
    if (outputs_.empty()) return;
    site::SiteEvent e{.kind = site::EventKind::figures, .text = sync, .counts = &c, .extra = extra};
    fill("\"ev\":\"figures\",\"records\":%" PRIu64 ",\"syncs\":%" PRIu64 ",\"messages\":%" PRIu64
         ",\"bad\":%" PRIu64 ",\"lost\":%" PRIu64 ",\"sync\":\"%s\"%s",
         c.records, c.syncs, c.messages, c.bad, c.lost, sync, extra.c_str());
    hand_out(e);
}

} // namespace tracking

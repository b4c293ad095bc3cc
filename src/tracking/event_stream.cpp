#include "tracking/event_stream.hpp"

#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <ctime>

namespace tracking {

namespace {

std::string json_string(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

} // namespace

EventStream::~EventStream()
{
    if (out_ && owned_) std::fclose(out_);
    else if (out_) std::fflush(out_);
}

bool EventStream::open(const std::string& path)
{
    if (out_ && owned_) std::fclose(out_);
    out_ = nullptr;
    owned_ = false;
    if (path == "-") {
        out_ = stdout;
        return true;
    }
    out_ = std::fopen(path.c_str(), "w");
    owned_ = out_ != nullptr;
    return out_ != nullptr;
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
        std::strftime(wall_prefix_, sizeof wall_prefix_, "%Y-%m-%dT%H:%M:%S", &tm);
        wall_second_ = s;
    }
    std::snprintf(wall_, sizeof wall_, "%s.%03dZ", wall_prefix_, static_cast<int>(ms % 1000));
    return wall_;
}

void EventStream::line(const char* fmt, ...)
{
    if (!out_) return;
    std::fprintf(out_, "{\"t\":%.6f,\"wall\":\"%s\",", clock_.seconds(), wall_now());
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(out_, fmt, ap);
    va_end(ap);
    std::fputs("}\n", out_);
    std::fflush(out_);  // a reader of a pipe sees each event as it happens
}

void EventStream::msg(const decode::ccdat& m)
{
    line("\"ev\":\"msg\",\"cmd\":%d,\"lcn\":%d,\"stat\":%d,\"id\":\"%03X\"", m.cmd, m.lcn, m.stat, m.id);
}

void EventStream::sysid(int id) { line("\"ev\":\"sysid\",\"id\":\"%03X\"", id); }

void EventStream::active(int lcn, int id, int stat, int cmd)
{
    line("\"ev\":\"active\",\"lcn\":%d,\"id\":\"%03X\",\"stat\":%d,\"cmd\":%d", lcn, id, stat, cmd);
}

void EventStream::inactive(int lcn, int id) { line("\"ev\":\"inactive\",\"lcn\":%d,\"id\":\"%03X\"", lcn, id); }

void EventStream::tune(int lcn, const std::string& freq)
{
    line("\"ev\":\"tune\",\"lcn\":%d,\"freq\":%s", lcn, json_string(freq).c_str());
}

void EventStream::park(const std::string& freq) { line("\"ev\":\"park\",\"freq\":%s", json_string(freq).c_str()); }

void EventStream::logged(int id) { line("\"ev\":\"logged\",\"id\":\"%03X\"", id); }

void EventStream::polarity(bool invert) { line("\"ev\":\"polarity\",\"invert\":%s", invert ? "true" : "false"); }

void EventStream::warning(const std::string& text)
{
    ++warnings_;
    last_warning_ = text;
    line("\"ev\":\"warning\",\"text\":%s", json_string(text).c_str());
}

void EventStream::end(const RunCounts& c)
{
    line("\"ev\":\"end\",\"records\":%" PRIu64 ",\"bits\":%" PRIu64 ",\"syncs\":%" PRIu64
         ",\"messages\":%" PRIu64 ",\"bad\":%" PRIu64 ",\"lost\":%" PRIu64,
         c.records, c.bits, c.syncs, c.messages, c.bad, c.lost);
}

} // namespace tracking

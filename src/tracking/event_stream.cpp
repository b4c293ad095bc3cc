/*
 * Gives what happens in a run to the outputs, both as typed fields and as a line of JSON. The
 * event methods fill a SiteEvent and pass it with a printf-style body to line(), which stamps the
 * times, has format() build the text when some output reads lines, and calls the outputs in turn.
 * Text and wall time sit in buffers that the next event rewrites, and some events point at the
 * caller's objects or at locals, so an output must copy what it wants to keep. Nothing is sent
 * after the end event.
 */
#include "tracking/event_stream.hpp"

#include "scanner/frequency_table.hpp"
#include "tracking/json_text.hpp"
#include "tracking/plain_text.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace tracking {

bool EventStream::open(const std::string& path, const platform::OpenWait& wait)
{
    if (!file_.open(path, wait)) return false;
    add_output(file_);
    return true;
}

void EventStream::add_output(site::Output& o)
{
    // Opening a file again adds the same object again; without this check it would get every event
    // twice. Only the address is kept, so an output must outlive the events sent to it.
    if (std::find(outputs_.begin(), outputs_.end(), &o) != outputs_.end()) return;
    outputs_.push_back(&o);
    // Once one output reads lines, the text is built for every event; with none, as when only
    // Conversations listens, formatting is skipped.
    lines_wanted_ = lines_wanted_ || o.reads_lines();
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
        // Eight bytes are held back for the fraction added below; ".047Z" with its null takes six.
        // wall_length_ marks where that fraction begins, so within the same second only the tail
        // is rewritten.
        wall_length_ = std::strftime(wall_, sizeof wall_ - 8, "%Y-%m-%dT%H:%M:%S", &tm);
        wall_second_ = s;
    }
    // The milliseconds by hand: a printf per event cost more than the rest of the line.
    const int milli = static_cast<int>(ms % 1000);
    // The digits are picked out one by one: 47 gives 0, 4 and 7, so ".047Z". That needs a value
    // from 0 to 999, hence the separate branch for a negative one.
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

// Builds the whole object in text_, whose storage is reused from event to event. It reads wall_ as
// it stands, so wall_now() must have run first, as line() sees to. The body must bring its own
// members without braces or a leading comma.
void EventStream::format(const char* fmt, va_list ap)
{
    // to_chars writes what %.6f writes, without printf's long division;
    // room for any double, so it cannot fail.
    char t[330];
    // The largest double has 309 digits before the point; with a sign, the point and six decimals
    // that makes 317 characters.
    const auto t_end = std::to_chars(t, t + sizeof t, clock_.seconds(), std::chars_format::fixed, 6).ptr;
    text_ = "{\"t\":";
    text_.append(t, t_end);
    text_ += ",\"wall\":\"";
    text_ += wall_;
    text_ += "\",";
    // Formatted once into a buffer that holds any usual event; only a
    // longer one (a long warning, the end's counts per ID) is formatted again.
    char body[512];
    va_list again;
    // The first vsnprintf uses up ap, so a second pass needs a copy taken before it.
    va_copy(again, ap);
    const int n = std::vsnprintf(body, sizeof body, fmt, ap);
    // n leaves out the terminating null, so a body of 511 characters fits and one of 512 has been
    // cut.
    if (n > 0 && static_cast<std::size_t>(n) < sizeof body) {
        text_.append(body, static_cast<std::size_t>(n));
    } else if (n > 0) {
        const std::size_t at = text_.size();
        // One byte more than the text, as vsnprintf also writes a null: a body of 600 grows the
        // string by 601, and the last byte is then taken off.
        text_.resize(at + static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text_.data() + at, text_.size() - at, fmt, again);
        text_.resize(text_.size() - 1);
    }
    va_end(again);
    text_ += '}';
}

void EventStream::line(site::SiteEvent& e, const char* fmt, ...)
{
    if (ended_ || outputs_.empty()) return;   // the end event is the last, whatever comes after it
    e.t = clock_.seconds();
    e.wall = std::string_view(wall_now());
    if (lines_wanted_) {
        va_list ap;
        va_start(ap, fmt);
        format(fmt, ap);
        va_end(ap);
        e.line = text_;
    }
    // Outputs are called in the order they were added. One that raised an event from in here would
    // have text_ and wall_ rewritten while later outputs still wait for this one, which is why
    // Conversations holds its own back until a refresh.
    for (auto* o : outputs_) o->event(e);
}

void EventStream::msg(const decode::ccdat& m)
{
    // LCN and ID are given both inside the message and at the top level, where the other kinds of
    // event have them.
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
    // Conversations reads the LCN and ID of an active event from its message, so they must be
    // filled here as well as above. The values have to fit 16 bits signed.
    e.message.cmd = static_cast<std::int16_t>(cmd);
    e.message.lcn = static_cast<std::int16_t>(lcn);
    e.message.stat = static_cast<std::int16_t>(stat);
    e.message.id = static_cast<std::int16_t>(id);
    line(e, "\"ev\":\"active\",\"lcn\":%d,\"id\":\"%03X\",\"talkgroup\":%d,\"stat\":%d,\"cmd\":%d", lcn, id, id, stat, cmd);
}

void EventStream::status(const char* code, int lcn, int id)
{
    site::SiteEvent e{.kind = site::EventKind::status, .lcn = lcn, .id = id, .text = code};
    // The code goes between the quotes as it is, so it must hold no quote, backslash or control
    // character.
    line(e, "\"ev\":\"status\",\"code\":\"%s\",\"lcn\":%d,\"id\":\"%03X\",\"talkgroup\":%d", code, lcn, id, id);
}

void EventStream::conversation(int id, std::int64_t start_ms, std::int64_t end_ms, double airtime_s, int calls,
                               const std::vector<int>& lcns, const std::string& alias)
{
    std::string used;
    for (const int lcn : lcns) used += (used.empty() ? "" : ",") + std::to_string(lcn);
    // A local that the event points to: it is gone once this method returns.
    const site::Conversation c{start_ms, end_ms, airtime_s, calls, lcns, alias};
    site::SiteEvent e{.kind = site::EventKind::conversation, .id = id, .conversation = &c};
    // duration_s is the span from first start to last end, airtime_s the sum of the calls. Calls
    // at 0-10 s and 4-12 s on two channels give 12.000 and 18.000.
    line(e,
         "\"ev\":\"conversation\",\"id\":\"%03X\",\"talkgroup\":%d,\"start\":%s,\"end\":%s,\"duration_s\":%.3f,"
         "\"airtime_s\":%.3f,\"calls\":%d,\"lcns\":[%s],\"alias\":%s",
         id, id, json_string(iso_time(start_ms)).c_str(), json_string(iso_time(end_ms)).c_str(),
         static_cast<double>(end_ms - start_ms) / 1000.0, airtime_s, calls, used.c_str(),
         alias.empty() ? "null" : json_string(alias).c_str());
}

void EventStream::survey(int lcn, const std::string& freq, int agree, int heard)
{
    // agree travels in the unsigned fit field, so it must not be negative; heard is found in the
    // text line only.
    site::SiteEvent e{.kind = site::EventKind::survey, .lcn = lcn, .freq = freq,
                      .hz = scanner::FrequencyTable::hz_of(freq.c_str()), .fit = static_cast<std::size_t>(agree)};
    line(e, "\"ev\":\"survey\",\"lcn\":%d,\"freq\":%s,\"agree\":%d,\"heard\":%d", lcn, json_string(freq).c_str(), agree,
         heard);
}

void EventStream::control(const std::string& freq, bool found, double ppm, std::size_t fit, const std::string& moved_from)
{
    site::SiteEvent e{.kind = site::EventKind::control, .freq = freq, .hz = scanner::FrequencyTable::hz_of(freq.c_str()),
                      .text = moved_from, .flag = found, .ppm = ppm, .fit = fit};
    // The member brings its own comma, so with no earlier frequency it drops out and the JSON
    // stays valid.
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
    // The file name travels in the event's general text field, as moved_from does for a control
    // event.
    site::SiteEvent e{.kind = site::EventKind::recording, .lcn = lcn, .id = id, .freq = freq,
                      .hz = scanner::FrequencyTable::hz_of(freq.c_str()), .text = file};
    line(e, "\"ev\":\"recording\",\"id\":\"%03X\",\"talkgroup\":%d,\"lcn\":%d,\"freq\":%s,\"file\":%s", id, id, lcn,
         json_string(freq).c_str(),
         json_string(file).c_str());
}

void EventStream::inactive(int lcn, int id)
{
    // The ID is that of the call which held the channel; Conversations compares it before it marks
    // the channel idle.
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
    // Counted, kept and echoed before line() is reached, so a warning still shows when there is no
    // output or the end event has gone out.
    ++warnings_;
    last_warning_ = text;
    if (echo_) {
        // The escape goes back to the first column and clears to the end of the line, so that the
        // warning does not land on top of text already there. The echo goes through terminal_safe,
        // while the event carries the text as given.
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
    // json_members leaves out the braces, so its members can follow "ev" inside the object that
    // format() closes.
    line(e, "\"ev\":\"call\",%s", json_members(call).c_str());
}

void EventStream::end(const RunCounts& c, const std::string& extra)
{
    site::SiteEvent e{.kind = site::EventKind::end, .counts = &c, .extra = extra};
    // extra follows the last number directly, so it must be empty or begin with a comma.
    line(e, "\"ev\":\"end\",\"records\":%" PRIu64 ",\"bits\":%" PRIu64 ",\"syncs\":%" PRIu64
         ",\"messages\":%" PRIu64 ",\"bad\":%" PRIu64 ",\"lost\":%" PRIu64 "%s",
         c.records, c.bits, c.syncs, c.messages, c.bad, c.lost, extra.c_str());
    // Set after the line has gone out; set earlier, it would make line() drop the end event
    // itself.
    ended_ = true;
}

void EventStream::figures(const RunCounts& c, const char* sync, const site::LiveFigures& live)
{
    // line() would drop the event anyway; leaving here saves putting the optional figures
    // together.
    if (outputs_.empty()) return;
    char extra[256] = "";
    std::size_t used = 0;
    const auto add = [&](const char* format, auto... values) {
        const int n = std::snprintf(extra + used, sizeof extra - used, format, values...);
        // snprintf returns the length it wanted, not what it wrote. With 250 used and 20 wanted,
        // used stops at 255 instead of 270, so the next write still starts inside the buffer.
        if (n > 0) used = std::min(sizeof extra - 1, used + static_cast<std::size_t>(n));
    };
    if (live.ppm) add(",\"ppm\":%.1f", *live.ppm);
    // Tested for being set, not for its value, so a count of 0 is still written; sync_losses below
    // is left out at 0.
    if (live.sdr_overflows)
        add(",\"sdr_overflows\":%" PRIu64 ",\"sdr_dropped\":%" PRIu64, *live.sdr_overflows, live.sdr_dropped.value_or(0));
    // A negative count leaves both voice members out, while 0 listeners is a figure worth giving.
    if (live.voice_listeners >= 0)
        add(",\"voice_listeners\":%d,\"voice_dropped_s\":%.1f", live.voice_listeners, live.voice_dropped_s);
    if (live.voice_lost_s) add(",\"voice_lost_s\":%.1f", *live.voice_lost_s);
    if (live.sync_losses) add(",\"sync_losses\":%" PRIu64, live.sync_losses);
    if (live.longest_queue_s > 0) add(",\"longest_queue_s\":%.1f", live.longest_queue_s);
    site::SiteEvent e{.kind = site::EventKind::figures, .text = sync, .counts = &c, .live = &live, .extra = extra};
    // sync is put between quotes without escaping, so it must be plain text. The members in extra
    // already begin with commas.
    line(e, "\"ev\":\"figures\",\"records\":%" PRIu64 ",\"syncs\":%" PRIu64 ",\"messages\":%" PRIu64
         ",\"bad\":%" PRIu64 ",\"lost\":%" PRIu64 ",\"sync\":\"%s\"%s",
         c.records, c.syncs, c.messages, c.bad, c.lost, sync, extra);
}

} // namespace tracking

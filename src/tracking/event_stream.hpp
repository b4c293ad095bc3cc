// Machine-readable account of a run: one JSON object a line, keys in a fixed
// order, stamped with stream time and wall-clock time. IDs are written as the
// screen shows them, three hex digits. Also keeps the warnings for the status line.
#pragma once

#include "decode/ccdat.hpp"
#include "platform/open_waiting.hpp"
#include "site/output.hpp"
#include "site/site_event.hpp"
#include "tracking/event_lines.hpp"
#include "tracking/call_record.hpp"

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tracking {

// Stream time: the durations of the records taken, in timer ticks.
struct StreamClock {
    static constexpr double ticks_per_second = 1193182.0;
    std::uint64_t ticks = 0;
    double seconds() const { return static_cast<double>(ticks) / ticks_per_second; }
};

struct RunCounts {
    std::uint64_t records = 0;   // edge records taken from the ring
    std::uint64_t bits = 0;      // bits out of the bit clock
    std::uint64_t syncs = 0;     // syncs accepted
    std::uint64_t messages = 0;  // messages with good parity
    std::uint64_t bad = 0;       // messages dropped for parity
    std::uint64_t lost = 0;      // records lost to ring overrun
};

// What a site reports goes out here: each event typed, with its JSON line
// when an output reads lines, to every output on the list, in order, on the
// calling thread. The --events file is the first of them once opened.
class EventStream {
public:
    using clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds flush_period = EventLines::flush_period;

    explicit EventStream(const StreamClock& clock) : clock_(clock) {}
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // --events: "-" is standard output. False (and no file) when it cannot be written.
    // A FIFO waits for its reader as `wait` says.
    bool open(const std::string& path, const platform::OpenWait& wait = {});
    bool enabled() const { return !outputs_.empty(); }
    // Every event from here on also goes to `o`, on the calling thread; once only.
    void add_output(site::Output& o);
    // The --events file, an output like the others.
    EventLines& file() { return file_; }

    void msg(const decode::ccdat& m);
    void sysid(int id);
    void active(int lcn, int id, int stat, int cmd);
    void inactive(int lcn, int id);   // id: the one that left the channel
    // An assignment to a status LCN: the site answered id with `code` ("queued", ...).
    void status(const char* code, int lcn, int id);
    void tune(int lcn, const std::string& freq);
    void park(const std::string& freq);
    void logged(int id);
    void polarity(bool invert);
    // Every warning of the program passes here: counted, kept for the status
    // line, and also written to `echo` when set.
    void warning(const std::string& text);
    void call(const CallRecord& call);
    // A talkgroup's calls within the conversation gap, over: wall-clock start and end, the calls' airtime, the channels used.
    void conversation(int id, std::int64_t start_ms, std::int64_t end_ms, double airtime_s, int calls,
                      const std::vector<int>& lcns, const std::string& alias);
    // extra: more members after the counts (the summary), each with its leading comma.
    // Also writes out every line.
    void end(const RunCounts& counts, const std::string& extra = "");

    void flush() { file_.flush(); }
    void flush_if_due(clock::time_point now) { file_.flush_if_due(now); }
    // The running decode figures, for the live outputs; sync: "locked",
    // "searching" or "no signal".
    void figures(const RunCounts& counts, const char* sync, const site::LiveFigures& live = {});

    void set_give_up(std::function<bool()> asked_to_end) { file_.set_give_up(std::move(asked_to_end)); }

    // Headless nobody sees row 25: warnings go to standard error as well.
    // `clear_line`: each begins by erasing the terminal's line, where a
    // progress line may stand.
    void echo_warnings(std::FILE* to, bool clear_line = false)
    {
        echo_ = to;
        echo_clears_line_ = clear_line;
    }
    bool echoes_warnings() const { return echo_ != nullptr; }
    // Lines the --events file could not take; the sentence to warn with at
    // the first failure, and its reason.
    std::uint64_t lost() const { return file_.lost(); }
    const std::string& failure() const { return file_.failure(); }
    const std::string& failure_reason() const { return file_.failure_reason(); }
    // IQ input: the control channel in use (found: its messages decode) and the measured frequency error.
    // `fit`: table frequencies the carrier may still be; 1 once settled.
    // After a hunt, `moved_from` is the channel it left.
    void control(const std::string& freq, bool found, double ppm, std::size_t fit, const std::string& moved_from = {});
    void ppm(double ppm);
    // The survey settled LCN lcn on freq: `agree` of the `heard` assignments looked at rose there.
    void survey(int lcn, const std::string& freq, int agree, int heard);
    // A call heard from the band begins to be recorded into `file`, or heard without a recording (empty).
    void recording(int id, int lcn, const std::string& freq, const std::string& file);

    int warnings() const { return warnings_; }
    const std::string& last_warning() const { return last_warning_; }

private:
    // Builds the line of `e` when an output reads lines, and hands `e` to every output.
    void line(site::SiteEvent& e, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    void format(const char* fmt, va_list ap);
    const char* wall_now();   // ISO 8601 UTC with milliseconds

    const StreamClock& clock_;
    EventLines file_;
    std::FILE* echo_ = nullptr;
    bool echo_clears_line_ = false;
    std::string text_;          // the line being built, kept to reuse its storage
    bool ended_ = false;        // the end event went out
    bool lines_wanted_ = false; // some output reads lines
    int warnings_ = 0;
    std::string last_warning_;
    std::time_t wall_second_ = -1;
    char wall_[40] = {};            // the date and time of day of wall_second_, then the milliseconds
    std::size_t wall_length_ = 0;   // of the date and time of day
    std::vector<site::Output*> outputs_;
};

} // namespace tracking

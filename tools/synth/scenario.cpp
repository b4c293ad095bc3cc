// Scenario format, one statement a line; '#' starts a comment, blank lines
// are skipped, words are separated by spaces or tabs:
//
//   site 123              the site's system ID, hexadecimal 0..7FF (required)
//   duration 180          stream length in seconds (default: 2 s after the last call ends)
//   sysid-every 10        one system-ID message every N message slots, two slots
//                         a frame (default 10)
//   call id=1A3 lcn=5 start=10 end=42.5 cmd=EE stat=2
//                         a call: ID hexadecimal 0..7FF, LCN decimal 0..31, start and
//                         end in seconds (start < end); cmd hexadecimal 0..FF (default
//                         EE, voice), stat hexadecimal 0..F (default 0); keys in any order
//
// While a call lasts its channel message (cmd, lcn, stat, id) takes its turn
// with the other calls' in the message slots that are not system-ID slots;
// slots with no call to carry get the filler message FC.
#include "tools/synth/scenario.hpp"

#include <charconv>
#include <cstdio>
#include <istream>
#include <ostream>
#include <sstream>

namespace synth {

const char* const scenario_format =
    "Scenario file, one statement a line ('#' starts a comment):\n"
    "  site 123         system ID, hex 0..7FF (required)\n"
    "  duration 180     stream length in seconds (default: last call's end + 2)\n"
    "  sysid-every 10   one system-ID message every N message slots, 2 slots a frame (default 10)\n"
    "  call id=1A3 lcn=5 start=10 end=42.5 [cmd=EE] [stat=2]\n"
    "                   id/cmd/stat hex, lcn decimal 0..31, times in seconds; cmd defaults to EE (voice)\n";

namespace {

bool read_int(const std::string& text, int base, int lo, int hi, int& out)
{
    int v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v, base);
    if (ec != std::errc{} || p != end || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

bool read_seconds(const std::string& text, double& out)
{
    double v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc{} || p != end || !(v >= 0.0) || v > 1e7)
        return false;
    out = v;
    return true;
}

// Returns an error sentence without its line prefix, or empty.
std::string read_call(std::istringstream& words, Call& c)
{
    bool have_id = false, have_lcn = false, have_start = false, have_end = false;
    std::string word;
    while (words >> word) {
        const auto eq = word.find('=');
        if (eq == std::string::npos)
            return "\"" + word + "\" is not key=value; write for example id=1A3";
        const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
        bool good = false;
        if (key == "id")
            good = have_id = read_int(value, 16, 0, 0x7FF, c.id);
        else if (key == "lcn")
            good = have_lcn = read_int(value, 10, 0, 31, c.lcn);
        else if (key == "cmd")
            good = read_int(value, 16, 0, 0xFF, c.cmd);
        else if (key == "stat")
            good = read_int(value, 16, 0, 0xF, c.stat);
        else if (key == "start")
            good = have_start = read_seconds(value, c.start_s);
        else if (key == "end")
            good = have_end = read_seconds(value, c.end_s);
        else
            return "unknown call key \"" + key + "\"; use id, lcn, start, end, cmd or stat";
        if (!good)
            return "\"" + word + "\" is out of range or not a number (id, cmd, stat hex; lcn 0..31; times in seconds)";
    }
    if (!have_id || !have_lcn || !have_start || !have_end)
        return "a call needs id=, lcn=, start= and end=";
    if (!(c.start_s < c.end_s))
        return "the call ends before it starts; make end greater than start";
    return {};
}

} // namespace

ScenarioParse parse_scenario(std::istream& in)
{
    ScenarioParse r;
    bool have_site = false, have_duration = false;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::string keyword, value, extra;
        if (!(words >> keyword))
            continue;
        std::string problem;
        if (keyword == "call") {
            Call c;
            problem = read_call(words, c);
            if (problem.empty())
                r.scenario.calls.push_back(c);
        } else if (keyword == "site" || keyword == "duration" || keyword == "sysid-every") {
            const bool one_value = static_cast<bool>(words >> value) && !(words >> extra);
            Site& s = r.scenario.site;
            if (keyword == "site" && !(have_site = one_value && read_int(value, 16, 0, 0x7FF, s.site_id)))
                problem = "site takes one hexadecimal system ID 0..7FF";
            else if (keyword == "duration"
                     && !(have_duration = one_value && read_seconds(value, s.duration_s) && s.duration_s > 0))
                problem = "duration takes one length in seconds greater than 0";
            else if (keyword == "sysid-every" && !(one_value && read_int(value, 10, 1, 1000, s.sysid_every)))
                problem = "sysid-every takes one whole number of slots 1..1000";
        } else {
            problem = "unknown statement \"" + keyword + "\"; use site, duration, sysid-every or call";
        }
        if (!problem.empty()) {
            r.error = "line " + std::to_string(number) + ": " + problem + ".";
            return r;
        }
    }
    if (!have_site) {
        r.error = "the scenario has no site line; add one such as \"site 123\".";
        return r;
    }
    if (!have_duration) {
        double last = 0.0;
        for (const Call& c : r.scenario.calls)
            last = std::max(last, c.end_s);
        r.scenario.site.duration_s = last + 2.0;
    }
    return r;
}

void write_scenario(std::ostream& out, const Site& site, CallSource& calls)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, "site %03X\nduration %g\nsysid-every %d\n", site.site_id, site.duration_s,
                  site.sysid_every);
    out << buf;
    while (const auto c = calls.next()) {
        std::snprintf(buf, sizeof buf, "call id=%03X lcn=%d start=%.2f end=%.2f cmd=%02X stat=%X\n", c->id, c->lcn,
                      c->start_s, c->end_s, c->cmd, c->stat);
        out << buf;
    }
}

} // namespace synth

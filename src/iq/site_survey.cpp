/*
 * Learns which frequency each LCN uses by passing channel assignments to the band survey, then
 * reports and saves what has settled. Events only feed the survey; the results are drawn from it
 * when warnings() or finish() calls look(), which also refreshes the counts that progress() shows.
 * warnings() writes the table only once every LCN heard is settled, while finish() writes whatever
 * there is. Remembering what was last told and last written keeps repeated calls quiet.
 */
#include "iq/site_survey.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

namespace iq {

namespace {

// Four decimals, so 851012500 Hz becomes "851.0125".
std::string mhz_text(std::int64_t hz)
{
    char text[24];
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(hz) / 1e6);
    return text;
}

} // namespace

// The survey gets a function for the ppm, not a number, so it can ask for the present error at any
// time. It refers to the control receiver, which must therefore outlive this object.
SiteSurvey::SiteSurvey(ControlReceiver& control, double rate_hz, tracking::EventStream& events, SurveySettings settings)
    : control_(control),
      rate_hz_(rate_hz),
      events_(events),
      settings_(std::move(settings)),
      survey_(rate_hz, control.center_hz(), [&control] { return control.ppm(); }, control.control_hz())
{
}

void SiteSurvey::event(const site::SiteEvent& e)
{
    if (e.kind == site::EventKind::sysid) site_id_ = e.id;
    if (e.kind != site::EventKind::active) return;
    const int lcn = e.message.lcn;
    // Besides leaving out status codes, this keeps lcn - 1 within the arrays of max_lcn entries.
    if (lcn < 1 || lcn > settings_.nucha || lcn > BandSurvey::max_lcn) return;
    // Until the control channel's frequency is beyond doubt, so is the error every carrier is corrected by.
    if (!control_.locked() || !control_.settled()) return;
    // The event's time in seconds becomes a sample count: at 2400000 samples a second, 1.5 s is
    // sample 3600000.
    survey_.assigned(lcn, static_cast<std::uint64_t>(std::llround(e.t * rate_hz_)));
}

bool SiteSurvey::look(std::vector<std::string>& out)
{
    const auto entries = survey_.entries();
    // Counted afresh on each look, since the entries hold the whole run's evidence.
    heard_ = settled_ = 0;
    for (int lcn = 1; lcn <= BandSurvey::max_lcn; ++lcn) {
        const SurveyEntry& s = entries[static_cast<std::size_t>(lcn - 1)];
        if (s.heard == 0) continue;
        ++heard_;
        if (!s.settled) continue;
        ++settled_;
        std::int64_t& told = told_[static_cast<std::size_t>(lcn - 1)];
        // told starts at zero, so an LCN is told when it first settles, and again only if its
        // settled frequency changes.
        if (told == s.hz) continue;
        told = s.hz;
        const std::string freq = mhz_text(s.hz);
        events_.survey(lcn, freq, s.agree, s.heard);
        if (settings_.learn_into) settings_.learn_into->learn(lcn, freq);
        if (!settings_.table) continue;
        // A zero from the table means it has no frequency for this LCN, which is worded
        // differently from a wrong one.
        if (const std::int64_t given = settings_.table->hz(lcn); given != s.hz)
            out.push_back("LCN " + std::to_string(lcn) + " is on " + freq + " MHz on the air, but " +
                          settings_.table_name +
                          (given ? " gives " + mhz_text(given) : std::string(" gives it no frequency")) +
                          "; the survey's table in " + settings_.path + " has the air's.");
    }
    // False when nothing was heard, so warnings() does not write before the first assignment.
    return heard_ > 0 && settled_ == heard_;
}

std::string SiteSurvey::table_text(const std::array<SurveyEntry, BandSurvey::max_lcn>& entries, int site_id)
{
    int last = 0;
    for (int lcn = 1; lcn <= BandSurvey::max_lcn; ++lcn)
        if (entries[static_cast<std::size_t>(lcn - 1)].heard > 0) last = lcn;
    std::string text;
    char line[160];
    for (int lcn = 1; lcn <= last; ++lcn) {
        const SurveyEntry& s = entries[static_cast<std::size_t>(lcn - 1)];
        if (s.settled)
            std::snprintf(line, sizeof line, "%s  # LCN %d: %d of %d assignments rose here", mhz_text(s.hz).c_str(), lcn,
                          s.agree, s.heard);
        else if (s.hz != 0)
            std::snprintf(line, sizeof line, "# LCN %d: not settled, %s for %d of %d assignments", lcn,
                          mhz_text(s.hz).c_str(), s.agree, s.heard);
        else if (s.heard > 0)
            std::snprintf(line, sizeof line, "# LCN %d: %d assignments, no carrier seen to rise", lcn, s.heard);
        else
            std::snprintf(line, sizeof line, "# LCN %d: never assigned", lcn);
        text += line;
        // The site goes at the end of the first line, inside its comment, because a line of its
        // own would shift every LCN by one. A negative ID means none was heard.
        if (lcn == 1 && site_id >= 0) {
            std::snprintf(line, sizeof line, "; surveyed from site %03X", site_id);
            text += line;
        }
        text += '\n';
    }
    return text;
}

std::string SiteSurvey::write()
{
    const std::string text = table_text(survey_.entries(), site_id_);
    // An empty result also means there was nothing to do: no LCN heard, or the same text as last
    // time.
    if (text.empty() || text == written_) return {};
    // Whole or not at all: a reader never sees half a table.
    const std::string part = settings_.path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
        // Closed before the test, so that a failure to flush the last bytes, as on a full disk,
        // shows in the stream's state.
        out.close();
        if (!out) {
            std::error_code ec;
            std::filesystem::remove(part, ec);
            return "Cannot write the surveyed table to " + settings_.path + "; check the folder and its free space.";
        }
    }
    std::error_code ec;
    std::filesystem::rename(part, settings_.path, ec);
    if (ec) return "Cannot write the surveyed table to " + settings_.path + " (" + ec.message() + "); check the folder.";
    // Remembered only after the rename, so a failed write is tried again at the next call.
    written_ = text;
    return {};
}

void SiteSurvey::warnings(std::vector<std::string>& out)
{
    if (!look(out)) return;
    if (std::string problem = write(); !problem.empty()) out.push_back(std::move(problem));
}

std::string SiteSurvey::finish(std::chrono::steady_clock::time_point)
{
    std::vector<std::string> said;
    // Whether all are settled does not matter here: an unfinished table is still written, with the
    // open LCNs as comments.
    look(said);
    for (const std::string& s : said) events_.warning(s);
    if (heard_ == 0)
        return "The survey heard no assignment to learn from, so " + settings_.path + " is not written.";
    if (std::string problem = write(); !problem.empty()) return problem;
    if (settled_ < heard_)
        return "The survey settled " + std::to_string(settled_) + " of the " + std::to_string(heard_) +
               " LCNs assigned; " + settings_.path + " names the others in comments, and a longer run settles them.";
    return {};
}

// Shows the counts of the last look, so it reads 0/0 until there has been one.
std::string SiteSurvey::progress() const
{
    return "survey " + std::to_string(settled_) + "/" + std::to_string(heard_) + " settled";
}

} // namespace iq

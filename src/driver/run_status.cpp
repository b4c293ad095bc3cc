/*
 * Gathers the status and the sentences a run ends with. A failure during the run sets both; at the
 * end finish() picks the status and, when no failure has claimed it, asks the outputs what they
 * lost and appends that to the same text. fatal_said_ marks how much of the text was echoed
 * already, so fatal_unsaid() has to be read after finish() to include the losses.
 */
#include "driver/run_status.hpp"

#include <algorithm>

namespace driver {

int RunStatus::fail(int status, const std::string& sentence)
{
    sites_.first().events.warning(sentence);
    end_with(status, sentence);
    return status;
}

void RunStatus::end_with(int status, const std::string& sentence)
{
    // Replaces the earlier text instead of adding to it, so the latest failure is the one kept.
    fatal_ = sentence;
    exit_status_ = status;
    if (sites_.first().events.echoes_warnings()) fatal_said_ = fatal_.size();
}

std::string RunStatus::fatal_unsaid() const
{
    const std::string rest = fatal_.substr(std::min(fatal_said_, fatal_.size()));
    // With "A" echoed and "B" added by say(), the text is "A\nB" and the rest "\nB"; the separator
    // is dropped, leaving "B".
    return rest.empty() || rest[0] != '\n' ? rest : rest.substr(1);
}

void RunStatus::say(const std::string& sentence) { fatal_ += (fatal_.empty() ? "" : "\n") + sentence; }

int RunStatus::finish(int start_up_status)
{
    // An exit by the user during start-up still reports lost output. Any other non-zero status is
    // returned as it is, without asking the outputs.
    if (start_up_status == ended_by_user) return outputs_status();
    if (start_up_status != 0) return start_up_status;
    return exit_status_ != 0 ? exit_status_ : outputs_status();
}

int RunStatus::outputs_status()
{
    std::string lost;
    const auto add = [&lost](const std::string& sentence) { lost += (lost.empty() ? "" : "\n") + sentence; };
    for (const auto& site : sites_) site_losses(*site, add);
    for (const auto& sentence : other_losses_) add(sentence);
    for (const auto& site : sites_)
        for (const site::Output* out : site->outputs)
            if (const site::Loss l = out->loss(); l.count > 0) add(l.sentence);
    for (const auto& site : sites_)
        if (site->voice)
            if (const std::string why = site->voice->stdout_failure(); !why.empty())
                add("--voice - lost the call audio from its failure on (" + why + ").");
    if (lost.empty()) return 0;
    // Appending leaves fatal_said_ where it was, so the losses count as unsaid. A second call
    // would append them again.
    say(lost);
    return exit_output_lost;
}

void RunStatus::site_losses(const site::Site& site, const std::function<void(const std::string&)>& add) const
{
    const site::SiteSettings& o = site.settings();
    if (site.events.lost() > 0)
        add("--events " + o.events_path + " lost its last " + std::to_string(site.events.lost()) + " events (" +
            site.events.failure_reason() + ").");
    if (site.recorder && site.recorder->lost() > 0)
        add("--record " + o.record_path + " lost its last " + std::to_string(site.recorder->lost()) +
            " records (" + site.recorder->lost_reason() + ").");
    if (site.tracking && site.tracking->id_log().lost() > 0)
        add("--log " + o.log_path + " lost " + std::to_string(site.tracking->id_log().lost()) + " IDs (" +
            site.tracking->id_log().failure_reason() + ").");
    // The pointer is null without tracking or without a call log, and the check is then skipped.
    // Calls still waiting at this point are counted as lost.
    if (const auto* log = site.tracking ? site.tracking->call_keeper().call_log() : nullptr; log && log->waiting() > 0)
        add("--calls " + o.calls_path + " lost its last " + std::to_string(log->waiting()) + " calls (" +
            log->failure_reason() + ").");
    if (site.voice && site.voice->recordings_lost() > 0)
        add("--record-calls " + o.record_calls + " lost " + std::to_string(site.voice->recordings_lost()) +
            " call recordings, cut short or never written (" + site.voice->lost_reason() + ").");
}

} // namespace driver

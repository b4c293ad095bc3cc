#include "driver/run_status.hpp"

#include <algorithm>

namespace driver {

int RunStatus::fail(int status, const std::string& sentence)
{
    parts_.events.warning(sentence);
    end_with(status, sentence);
    return status;
}

void RunStatus::end_with(int status, const std::string& sentence)
{
    fatal_ = sentence;
    exit_status_ = status;
    if (parts_.events.echoes_warnings()) fatal_said_ = fatal_.size();
}

std::string RunStatus::fatal_unsaid() const
{
    const std::string rest = fatal_.substr(std::min(fatal_said_, fatal_.size()));
    return rest.empty() || rest[0] != '\n' ? rest : rest.substr(1);
}

void RunStatus::say(const std::string& sentence) { fatal_ += (fatal_.empty() ? "" : "\n") + sentence; }

int RunStatus::finish(int start_up_status)
{
    if (start_up_status == ended_by_user) return outputs_status();
    if (start_up_status != 0) return start_up_status;
    return exit_status_ != 0 ? exit_status_ : outputs_status();
}

int RunStatus::outputs_status()
{
    std::string lost;
    const auto add = [&lost](const std::string& sentence) { lost += (lost.empty() ? "" : "\n") + sentence; };
    if (parts_.events.lost() > 0)
        add("--events " + options_.events + " lost its last " + std::to_string(parts_.events.lost()) + " events (" +
            parts_.events.failure_reason() + ").");
    if (parts_.recorder && parts_.recorder->lost() > 0)
        add("--record " + options_.record + " lost its last " + std::to_string(parts_.recorder->lost()) +
            " records (" + parts_.recorder->lost_reason() + ").");
    if (parts_.tracking && parts_.tracking->id_log().lost() > 0)
        add("--log " + options_.log + " lost " + std::to_string(parts_.tracking->id_log().lost()) + " IDs (" +
            parts_.tracking->id_log().failure_reason() + ").");
    if (const auto* log = parts_.tracking ? parts_.tracking->call_keeper().call_log() : nullptr; log && log->waiting() > 0)
        add("--calls " + options_.calls + " lost its last " + std::to_string(log->waiting()) + " calls (" +
            log->failure_reason() + ").");
    if (parts_.voice && parts_.voice->recordings_lost() > 0)
        add("--record-calls " + options_.record_calls + " lost " + std::to_string(parts_.voice->recordings_lost()) +
            " call recordings, cut short or never written (" + parts_.voice->lost_reason() + ").");
    for (const auto& sentence : other_losses_) add(sentence);
    for (const site::Output* o : parts_.outputs)
        if (const site::Loss l = o->loss(); l.count > 0) add(l.sentence);
    if (parts_.voice)
        if (const std::string why = parts_.voice->stdout_failure(); !why.empty())
            add("--voice - lost the call audio from its failure on (" + why + ").");
    if (lost.empty()) return 0;
    say(lost);
    return exit_output_lost;
}

tracking::RunCounts RunStatus::counts() const
{
    const auto& chain = parts_.chain;
    tracking::RunCounts c;
    c.records = records;
    c.bits = chain ? chain->clock.bits : 0;
    c.syncs = chain ? chain->sync.syncs : 0;
    c.messages = chain ? chain->decoder.good_messages : 0;
    c.bad = chain ? chain->decoder.bad_messages : 0;
    c.lost = parts_.feed.lost() + (parts_.source ? parts_.source->lost() : 0);
    return c;
}

} // namespace driver

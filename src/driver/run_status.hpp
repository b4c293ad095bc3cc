// How a run ends: the counts of the end event, the exit status, and the
// sentences that say what went wrong, for standard error once the terminal
// is given back.
#pragma once

#include "driver/options.hpp"
#include "driver/sites.hpp"
#include "tracking/event_stream.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace driver {

class RunStatus {
public:
    // Exit statuses besides 0: no data at start-up and no frequency table
    // (both 1, as the screen's sentences say), input that cannot be read,
    // an output that lost data, and a file source that decoded nothing.
    static constexpr int exit_no_data = 1;
    static constexpr int exit_no_freqs = 1;
    static constexpr int exit_bad_input = 2;
    static constexpr int exit_output_lost = 3;
    static constexpr int exit_nothing_decoded = 4;
    // Start-up ended by a signal or by Ctrl-X at the prompt: a clean end, status 0.
    static constexpr int ended_by_user = -1;

    RunStatus(Sites& sites, const Options& options) : sites_(sites), options_(options) {}

    // The run ends with `status`; the sentence also goes to the events as a warning.
    int fail(int status, const std::string& sentence);
    // As fail, for a sentence the events have had already.
    void end_with(int status, const std::string& sentence);
    // One more sentence for standard error, on a line of its own.
    void say(const std::string& sentence);

    // An output outside the sites (the call history) lost data: a sentence for the end, and status 3.
    void lost(const std::string& sentence) { other_losses_.push_back(sentence); }

    // What the program returns, given what start-up returned: once the
    // outputs are finished, status 3 and what each lost when one lost data.
    int finish(int start_up_status);

    // Empty after a clean end.
    const std::string& fatal() const { return fatal_; }
    // What of it is still to go to standard error: headless, a sentence that
    // was a warning is there already.
    std::string fatal_unsaid() const;
    std::string summary;         // the --summary table, for standard output at the end

private:
    int outputs_status();
    // What the site's own files lost, a sentence each.
    void site_losses(const site::Site& site, const std::function<void(const std::string&)>& add) const;

    Sites& sites_;
    const Options& options_;
    int exit_status_ = 0;
    std::string fatal_;
    std::vector<std::string> other_losses_;
    std::size_t fatal_said_ = 0;   // the head of fatal_ that standard error has already
};

} // namespace driver

// How a run ends: its exit status, the one sentence that says what went
// wrong, and the count of records taken for the end event.
#pragma once

#include "tracking/event_stream.hpp"

#include <cstdint>
#include <string>

namespace driver {

class RunStatus {
public:
    // Exit statuses besides 0: no data at start-up and no frequency table
    // (both 1, as the screen's sentences say), and input that cannot be read.
    static constexpr int exit_no_data = 1;
    static constexpr int exit_no_freqs = 1;
    static constexpr int exit_bad_input = 2;
    // Start-up ended by a signal or by Ctrl-X at the prompt: a clean end, status 0.
    static constexpr int ended_by_user = -1;

    explicit RunStatus(tracking::EventStream& events) : events_(events) {}

    // The run ends with `status`; the sentence also goes to the events as a warning.
    int fail(int status, const std::string& sentence);
    // As fail, for a sentence the events have had already.
    void end_with(int status, const std::string& sentence);

    // What the program returns, given what start-up returned.
    int exit_status(int start_up_status) const;
    // Empty after a normal end.
    const std::string& fatal() const { return fatal_; }

    std::uint64_t records = 0;   // taken from the ring

private:
    tracking::EventStream& events_;
    int exit_status_ = 0;
    std::string fatal_;
};

} // namespace driver

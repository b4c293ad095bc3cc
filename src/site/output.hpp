// Where a site's events go. Every output (the JSON lines, call log, ID log,
// page model, MQTT, rigctl, scanner frames, recorder, per-call files) is one
// of these on one list, and the driver treats them all alike: each event as
// it happens, their warnings at each refresh, and at the end one deadline
// for all and one account of what was lost.
//
// To add an output: one class in its own file, built where the outputs are
// registered (Site::build_outputs), and a test.
#pragma once

#include "site/site_event.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace site {

// What an output could not deliver in the run.
struct Loss {
    std::uint64_t count = 0;   // lines, calls, files, frames...
    std::string sentence;      // for the end: what was lost and why, empty when nothing was
};

class Output {
public:
    virtual ~Output() = default;
    // On the decoding thread: copy what is needed and return; never wait.
    // An output that writes slowly does it on a thread and a bounded queue of its own.
    virtual void event(const SiteEvent& e) = 0;
    // Whether event() reads e.line: a line is formatted only when some output does.
    virtual bool reads_lines() const { return true; }
    // Main flow, at each refresh: sentences on problems since the last call.
    virtual void warnings(std::vector<std::string>& out) { (void)out; }
    // The run has ended: deliver what is queued by `deadline`. One sentence
    // when it could not, else empty.
    virtual std::string finish(std::chrono::steady_clock::time_point deadline)
    {
        (void)deadline;
        return {};
    }
    virtual Loss loss() const { return {}; }
};

} // namespace site

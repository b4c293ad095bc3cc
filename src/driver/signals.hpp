// Ctrl-C, SIGTERM, SIGHUP and a SIGPIPE sent with kill end the program the
// way Ctrl-X does: the handlers only note the signal, and the main loop (and
// a waiting prompt) polls requested() and leaves by its ordinary road, so the
// scanner, the log and the terminal are given back on the way out. A SIGPIPE
// from our own write to a closed pipe is dropped: that write fails with
// EPIPE, and the output reports it.
#pragma once

#include <atomic>
#include <csignal>

namespace driver {

class TerminationSignals {
public:
    // Installs the handlers and clears any earlier request. One instance at a time.
    TerminationSignals();
    // Puts the handlers found at construction back.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    bool requested() const { return signal_number() != 0; }
    int signal_number() const;                // the last signal caught, 0 for none
    static const std::atomic<int>* flag();    // for pollers that hold no TerminationSignals

private:
    static constexpr int caught[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    struct sigaction old_[4];
};

} // namespace driver

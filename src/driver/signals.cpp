#include "driver/signals.hpp"

#include <cstring>
#include <iterator>

#include <unistd.h>

namespace driver {

namespace {

// The one mutable global of the program: a signal handler can reach nothing
// but a lock-free atomic with static storage.
std::atomic<int> termination_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

pid_t own_pid = 0;   // set before the handlers go in, read only after

// A write to a pipe nobody reads raises SIGPIPE in the writer itself; that
// write also fails with EPIPE, which the output reports, so the signal is
// dropped. A SIGPIPE sent from outside asks the program to end.
extern "C" void note_termination(int sig, siginfo_t* info, void*)
{
    if (sig == SIGPIPE && info && info->si_code == SI_USER && info->si_pid == own_pid) return;
    termination_signal.store(sig, std::memory_order_relaxed);
}

} // namespace

TerminationSignals::TerminationSignals()
{
    termination_signal.store(0);
    own_pid = getpid();
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = note_termination;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO;  // no SA_RESTART: a blocking read returns EINTR and sees the request
    for (std::size_t k = 0; k < std::size(caught); ++k) sigaction(caught[k], &sa, &old_[k]);
}

TerminationSignals::~TerminationSignals()
{
    for (std::size_t k = 0; k < std::size(caught); ++k) sigaction(caught[k], &old_[k], nullptr);
}

int TerminationSignals::signal_number() const { return termination_signal.load(std::memory_order_relaxed); }

const std::atomic<int>* TerminationSignals::flag() { return &termination_signal; }

} // namespace driver

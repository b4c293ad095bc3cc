#include "driver/signals.hpp"

#include <cstring>

namespace driver {

namespace {

// The one mutable global of the program: a signal handler can reach nothing
// but a lock-free atomic with static storage.
std::atomic<int> termination_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void note_termination(int sig) { termination_signal.store(sig, std::memory_order_relaxed); }

} // namespace

TerminationSignals::TerminationSignals()
{
    termination_signal.store(0);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = note_termination;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocking read returns EINTR and sees the request
    for (int k = 0; k < 3; ++k) sigaction(caught[k], &sa, &old_[k]);
}

TerminationSignals::~TerminationSignals()
{
    for (int k = 0; k < 3; ++k) sigaction(caught[k], &old_[k], nullptr);
}

int TerminationSignals::signal_number() const { return termination_signal.load(std::memory_order_relaxed); }

const std::atomic<int>* TerminationSignals::flag() { return &termination_signal; }

} // namespace driver

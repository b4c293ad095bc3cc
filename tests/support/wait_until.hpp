// Waiting on a condition with a deadline, the one way a test waits: never a
// bare sleep followed by an assertion.
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

// Polls done() every `step` until it holds (true) or the deadline passes (false).
template <class Done>
bool wait_until(Done done, std::chrono::milliseconds deadline = std::chrono::seconds(10),
                std::chrono::milliseconds step = std::chrono::milliseconds(2))
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(step);
    }
}

// True when held() stayed true for the whole of `span`: for "nothing more
// happens", checked all along instead of once after a sleep.
template <class Held>
bool holds_for(Held held, std::chrono::milliseconds span, std::chrono::milliseconds step = std::chrono::milliseconds(2))
{
    return !wait_until([&] { return !held(); }, span, step) && held();
}

} // namespace test_support

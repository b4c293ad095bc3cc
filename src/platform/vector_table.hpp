// The interrupt vector table: which handler runs for each of the 256 vectors.
// An empty vector (nullptr) stands for the BIOS's default: nothing of ours
// runs and the interrupt is not served.
// Installing a handler starts nothing: the driver starts and stops the edge
// sources itself.
#pragma once

#include <array>
#include <atomic>

namespace platform {

class InterruptHandler {
public:
    // Runs with interrupts held off (under the port space's lock).
    virtual void interrupt() = 0;

protected:
    ~InterruptHandler() = default;
};

class VectorTable {
public:
    static constexpr int size = 256;

    // The handler of `vector`; nullptr for an empty vector or a number outside 0..255.
    InterruptHandler* handler(int vector) const;

    // Puts `handler` (nullptr empties the vector) on `vector`.
    void install(int vector, InterruptHandler* handler);

private:
    std::array<std::atomic<InterruptHandler*>, size> handlers_{};
};

} // namespace platform

// The interrupt vector table: which handler runs for each of the 256 vectors.
// An empty vector (nullptr) stands for the BIOS's default: nothing of ours
// runs and the interrupt is not served.
//
// A device can be attached to a vector. It is told when a handler other than
// the one found there at attach time is installed, and when that original
// handler is put back; live edge sources start and stop their thread this
// way, so installing `comint` is what starts capture.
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

class VectorDevice {
public:
    virtual void handler_installed() = 0;   // the attach-time handler was replaced
    virtual void handler_restored() = 0;    // the attach-time handler is back

protected:
    ~VectorDevice() = default;
};

class VectorTable {
public:
    static constexpr int size = 256;

    // The handler of `vector`; nullptr for an empty vector or a number outside 0..255.
    InterruptHandler* handler(int vector) const;

    // Puts `handler` (nullptr empties the vector) on `vector` and tells an
    // attached device. Call from the main flow of control only, never from a
    // handler and never while a device's thread is waited for.
    void install(int vector, InterruptHandler* handler);

    // One device per vector; attaching again replaces it. The handler on the
    // vector now is the one whose return means "restored".
    void attach(int vector, VectorDevice& device);
    void detach(int vector, const VectorDevice& device);

private:
    struct Watch {
        VectorDevice* device = nullptr;
        InterruptHandler* original = nullptr;
    };

    std::array<std::atomic<InterruptHandler*>, size> handlers_{};
    std::array<Watch, size> watches_{};
};

} // namespace platform

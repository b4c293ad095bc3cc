#include "platform/port_space.hpp"
#include "platform/vector_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace {

using platform::PortSpace;

// Edges arrive on their own thread while the main flow rewrites the divisor
// with 16-bit writes: a handler must never see half of one write, and its
// own port accesses must not wait for the lock it runs under.
TEST(InterruptFlag, HandlerNeverRunsInsideAPortAccessOfTheMainFlow)
{
    struct DivisorWatch : platform::InterruptHandler {
        PortSpace* ports = nullptr;
        std::atomic<int> runs{0};
        int torn = 0;   // read after the edge thread has ended
        void interrupt() override
        {
            ++runs;
            const std::uint16_t dv = ports->uart().divisor();
            if (dv != 0x1111 && dv != 0x2222 && dv != 0)
                ++torn;
            ports->inportb(0x3F8 + 6);
            ports->outportb(0x20, 0x20);
        }
    };
    PortSpace ports;
    platform::VectorTable vectors;
    DivisorWatch watch;
    watch.ports = &ports;
    vectors.install(0x0C, &watch);
    ports.outportb(0x21, 0xA8);
    ports.outportb(0x3F8 + 3, 0x83);   // DLAB stays on: the divisor is what gets written
    ports.outportb(0x3F8 + 4, 0x0A);

    std::atomic<bool> done{false};
    std::thread edges([&] {
        for (std::uint64_t t = 1; !done.load(std::memory_order_relaxed); ++t)
            ports.modem_edge(t, t % 2 ? 0x10 : 0x00, vectors);
    });
    // IER shares its port with the divisor's high byte while DLAB is on, so
    // enable the interrupt the moment DLAB is off, then put DLAB back.
    ports.outportb(0x3F8 + 3, 0x03);
    ports.outportb(0x3F8 + 1, 0x08);
    ports.outportb(0x3F8 + 3, 0x83);
    // Until enough edges were handled, or a deadline when none come at all.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int k = 0; k < 100000 || (watch.runs < 10000 && std::chrono::steady_clock::now() < deadline); ++k)
        ports.outport(0x3F8, k % 2 ? 0x1111 : 0x2222);
    EXPECT_GE(watch.runs, 10000) << "the edges were not handled";
    ports.outportb(0x3F8 + 3, 0x03);
    done = true;
    edges.join();
    EXPECT_EQ(watch.torn, 0);
}

} // namespace

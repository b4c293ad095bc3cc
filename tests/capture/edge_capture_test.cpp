#include "capture/edge_capture.hpp"
#include "capture/slicer_interrupt.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

using capture::EdgeCapture;
using capture::RingBuffer;

constexpr std::uint8_t pc_mask = 0xB8;

// The PC after start-up on COM1: comint on vector 0x0C, IRQ 4 open, timer
// and UART programmed.
struct Com1 {
    platform::PortSpace ports{0x3F8, pc_mask};
    platform::VectorTable vectors;
    RingBuffer ring;
    EdgeCapture cap{ports, ring, 0x3F8};
    std::optional<capture::SlicerInterrupt> interrupt;

    explicit Com1(std::uint8_t lines = 0x00)
    {
        ports.modem_edge(0, lines, vectors);   // the lines as they stood before start-up
        interrupt.emplace(ports, vectors, cap, capture::slicer_port(1));
    }

    // An edge at `ticks`; the record comint wrote, or -1 when none.
    int edge(std::uint64_t ticks, std::uint8_t msr)
    {
        ports.modem_edge(ticks, msr, vectors);
        return ring.has_unread() ? ring.take() : -1;
    }
};

TEST(EdgeCapture, LevelRuleOverTheModemStatusByte)
{
    struct Case { std::uint8_t before, after; int level; };
    const Case rows[] = {
        {0x10, 0x00, 0},   // DCD off, all off
        {0x00, 0x10, 1},   // DCD off, CTS
        {0x00, 0x20, 1},   // DCD off, DSR
        {0x40, 0x00, 0},   // RI's trailing edge: the line is off again
        {0x00, 0x70, 1},
        {0x00, 0x80, 0},   // DCD on, all off
        {0x00, 0x90, 0},   // DCD on makes the byte negative: level 0 whatever the others show
        {0x80, 0xF0, 0},
    };
    for (const Case& r : rows) {
        Com1 pc(r.before);
        const int record = pc.edge(500, r.after);
        ASSERT_GE(record, 0) << std::hex << int(r.before) << " -> " << int(r.after);
        EXPECT_EQ(capture::record_level(static_cast<std::uint16_t>(record)), r.level)
            << std::hex << int(r.before) << " -> " << int(r.after);
    }
}

TEST(EdgeCapture, TicksBetweenEdgesWrapAndAreMaskedByLevel)
{
    // The count is (-ticks) mod 65536: counts 0x0010 then 0xFFF0 are 32 ticks apart.
    Com1 pc;
    EXPECT_EQ(pc.edge(0xFFF0, 0x10), 0x8000 | 0x7FF0);   // first record: (0 - 0x0010) mod 65536
    EXPECT_EQ(pc.cap.ltick(), 0x0010);
    EXPECT_EQ(pc.edge(65536 + 0x10, 0x00), 0x0020);
    EXPECT_EQ(pc.cap.ltick(), 0xFFF0);

    struct Case { std::uint64_t gap; std::uint8_t msr; std::uint16_t record; };
    const Case cases[] = {
        {0x4123, 0x10, 0xC123},   // level 1 keeps bits 0-14
        {0x4123, 0x00, 0x0123},   // level 0 keeps bits 0-13
        {70000, 0x10, 0x8000 | 4464},   // a gap beyond 65536 ticks loses 65536
        {124, 0x00, 124},
    };
    std::uint64_t t = 65536 + 0x10;
    for (const Case& c : cases) {
        t += c.gap;
        EXPECT_EQ(pc.edge(t, c.msr), c.record) << "gap " << c.gap;
    }
}

TEST(EdgeCapture, FirstRecordCountsFromTheStartOfTheSource)
{
    Com1 pc;
    EXPECT_EQ(pc.edge(1000, 0x10), 0x8000 | 1000);
    EXPECT_EQ(pc.ring.written(), 1u);
    EXPECT_EQ(pc.ports.pic().in_service(), 0);      // comint ended the interrupt
    EXPECT_EQ(pc.ports.uart().modem_status(), 0x10);  // and cleared the change flags
}

TEST(EdgeCapture, Set8250DivisorAndRegisters)
{
    struct Case { double bps; std::uint16_t divisor; };
    for (const Case c : {Case{1200.0, 96}, {9600.0, 12}, {115200.0, 1}}) {
        platform::PortSpace ports(0x2E8);
        RingBuffer ring;
        EdgeCapture cap(ports, ring, 0x2E8);
        cap.set8250(c.bps);
        EXPECT_EQ(ports.uart().divisor(), c.divisor) << c.bps;
        EXPECT_EQ(ports.uart().line_control(), 0x03);
        EXPECT_EQ(ports.uart().interrupt_enable(), 0x08);
        EXPECT_EQ(ports.uart().modem_control(), 0x0A);
    }
}

TEST(EdgeCapture, ChangesBeforeSet8250AreClearedNotRecorded)
{
    platform::PortSpace ports;
    platform::VectorTable vectors;
    RingBuffer ring;
    EdgeCapture cap(ports, ring);
    vectors.install(0x0C, &cap);
    ports.outportb(0x21, pc_mask & 0xEF);
    ports.modem_edge(10, 0x10, vectors);   // IER still 0: no interrupt
    cap.set8253();
    cap.set8250(1200.0);
    EXPECT_EQ(ports.inportb(0x3F8 + 2), 0x01);   // nothing pending
    EXPECT_FALSE(ring.has_unread());
    ports.modem_edge(20, 0x00, vectors);
    EXPECT_EQ(ring.written(), 1u);
}

TEST(EdgeCapture, SlicerPortTable)
{
    struct Case { int sport; std::uint16_t comport; int irqv, pic_input; std::uint8_t mask_and; };
    const Case cases[] = {
        {1, 0x3F8, 0x0C, 4, 0xEF}, {2, 0x2F8, 0x0B, 3, 0xF7}, {3, 0x3E8, 0x0C, 4, 0xEF},
        {4, 0x2E8, 0x0B, 3, 0xF7}, {0, 0x3F8, 0x0C, 4, 0xEF}, {9, 0x2E8, 0x0B, 3, 0xF7},
    };
    for (const Case& c : cases) {
        const capture::SlicerPort p = capture::slicer_port(c.sport);
        EXPECT_EQ(p.comport, c.comport) << c.sport;
        EXPECT_EQ(p.irqv, c.irqv) << c.sport;
        EXPECT_EQ(p.pic_input, c.pic_input) << c.sport;
        EXPECT_EQ(p.mask_and, c.mask_and) << c.sport;
        // The table agrees with how the stand-ins wire each port.
        EXPECT_EQ(platform::PortSpace(c.comport).uart_vector(), c.irqv) << c.sport;
    }
}

} // namespace

// Whatever road the run leaves by, the mask byte and the handler found at
// start-up go back, once; another port's vector and mask bit stay.
TEST(SlicerInterrupt, TakesTheSlicersInputAndGivesItBack)
{
    struct Bios : platform::InterruptHandler {
        void interrupt() override {}
    } bios;
    platform::PortSpace ports{0x2F8, pc_mask};
    platform::VectorTable vectors;
    RingBuffer ring;
    EdgeCapture cap(ports, ring, 0x2F8);
    vectors.install(0x0B, &bios);
    {
        capture::SlicerInterrupt taken(ports, vectors, cap, capture::slicer_port(2));
        EXPECT_EQ(vectors.handler(0x0B), &cap);
        EXPECT_EQ(vectors.handler(0x0C), nullptr);
        EXPECT_EQ(ports.inportb(0x21), pc_mask & 0xF7);   // IRQ 3 open, the rest as found
        ports.modem_edge(100, 0x10, vectors);
        EXPECT_EQ(ring.written(), 1u) << "comint did not run on the slicer's edge";
        taken.give_back();
        EXPECT_EQ(vectors.handler(0x0B), &bios);
        ports.outportb(0x21, 0x00);   // changed after the give-back: not undone again
    }
    EXPECT_EQ(vectors.handler(0x0B), &bios);
    EXPECT_EQ(ports.inportb(0x21), 0x00);
}

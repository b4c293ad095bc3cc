/*
 * Checks an emulated PC timer, serial port and interrupt controller, reached through port reads
 * and writes, and the table that leads an interrupt to its handler. The timer has no clock of its
 * own: a test sets the time and reads the count that follows from it. For interrupts a test
 * installs a handler, opens the mask and enables the UART, then reports a line change with
 * modem_edge(), which runs the handler before it returns. The handler has to read the modem status
 * and end the interrupt at the controller, or later edges are held back.
 */
#include "platform/port_space.hpp"
#include "platform/vector_table.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using platform::PortSpace;
using platform::VectorTable;

// The ports pointer has to be set before the first interrupt, as it is used unchecked.
struct CountingHandler : platform::InterruptHandler {
    PortSpace* ports = nullptr;
    // When false, the line stays in service at the controller after the handler returns.
    bool send_eoi = true;
    int runs = 0;
    void interrupt() override
    {
        ++runs;
        ports->inportb(0x3F8 + 6);   // clears the modem-status interrupt
        if (send_eoi)
            ports->outportb(0x20, 0x20);
    }
};

TEST(Timer8253, ModeTwoCountIsLatchedAndReadLowThenHigh)
{
    PortSpace ports;
    // 0x34 is 00 11 010 0 in bits: counter 0, low byte then high byte, mode 2, binary.
    ports.outportb(0x43, 0x34);
    ports.outportb(0x40, 0x00);
    ports.outportb(0x40, 0x00);
    EXPECT_EQ(ports.timer().mode(), 2);
    EXPECT_FALSE(ports.timer().bcd());
    // A reload of 0 stands for the full 16-bit period.
    EXPECT_EQ(ports.timer().reload(), 65536u);

    struct Case { std::uint64_t ticks; std::uint16_t count; };
    // The counter runs down from 65536, so the count is minus the ticks, modulo 65536: 0xFFF0
    // ticks leave 0x0010. 2^40 is a whole number of periods, so 2^40 + 5 ticks read as 0xFFFB.
    for (const Case c : {Case{0, 0x0000}, {1, 0xFFFF}, {0xFFF0, 0x0010}, {65536 + 0x10, 0xFFF0},
                         {(std::uint64_t{1} << 40) + 5, 0xFFFB}}) {
        platform::Timer8253 timer;
        timer.write_control(0x34);
        timer.write_counter0(0x00);
        timer.write_counter0(0x00);
        timer.set_time(c.ticks);
        // With its access bits zero, a control byte latches counter 0 and leaves the mode alone.
        timer.write_control(0x00);
        // The latch keeps the count of its moment, whatever the time does after.
        timer.set_time(c.ticks + 77);
        // A second latch before the first is read out must not replace the held count.
        timer.write_control(0x00);
        const std::uint8_t low = timer.read_counter0();
        const std::uint8_t high = timer.read_counter0();
        EXPECT_EQ(high * 256 + low, c.count) << "ticks " << c.ticks;
        EXPECT_FALSE(timer.latched());
    }
}

TEST(Timer8253, ReloadWrittenLowThenHighSetsThePeriod)
{
    platform::Timer8253 timer;
    timer.write_control(0x34);
    timer.write_counter0(0x00);
    timer.write_counter0(0x10);   // 4096
    EXPECT_EQ(timer.reload(), 4096u);
    // Three whole periods and one tick: the count is one below the reload.
    timer.set_time(4096 * 3 + 1);
    EXPECT_EQ(timer.count(), 4095);
}

TEST(Uart8250, DivisorLatchTakesTheSixteenBitWriteOnlyWithDlab)
{
    PortSpace ports(0x2F8);
    ports.outportb(0x2F8 + 3, 0x83);
    // The low byte 0x34 goes to the base port and the high byte 0x12 to the next one.
    ports.outport(0x2F8, 0x1234);
    ports.outportb(0x2F8 + 3, 0x03);
    // With DLAB off, the port that took the divisor's high byte is the interrupt enable register,
    // so this write must leave the divisor alone.
    ports.outportb(0x2F8 + 1, 0x08);
    EXPECT_EQ(ports.uart().divisor(), 0x1234);
    EXPECT_EQ(ports.uart().interrupt_enable(), 0x08);
    EXPECT_EQ(ports.inportb(0x2F8 + 1), 0x08);
    EXPECT_EQ(ports.inportb(0x2F8 + 5), 0x60);   // nothing received, transmitter idle
    EXPECT_EQ(ports.inportb(0x3F8 + 3), 0xFF);   // no UART at COM1's address here
}

TEST(Uart8250, ModemStatusChangeFlagsAreSetByEdgesAndClearedByARead)
{
    struct Case { std::uint8_t before, after, flags; };
    const Case cases[] = {
        {0x00, 0x10, 0x01},   // CTS on
        {0x10, 0x00, 0x01},   // CTS off
        {0x00, 0x20, 0x02},   // DSR
        {0x00, 0x40, 0x00},   // RI on: no flag, the chip reports only its trailing edge
        {0x40, 0x00, 0x04},   // RI off
        {0x00, 0x80, 0x08},   // DCD
        {0x90, 0x90, 0x00},   // no change
        {0x00, 0xB0, 0x0B},
    };
    for (const Case& c : cases) {
        platform::Uart8250 uart;
        uart.set_modem_lines(c.before);
        // Setting the first state may raise flags of its own; this read clears them, so those seen
        // below come from the second change.
        uart.read(platform::Uart8250::msr);
        uart.set_modem_lines(c.after);
        // Line states are in the high four bits and change flags in the low four. The last case
        // gives 0xB0 | 0x0B = 0xBB.
        EXPECT_EQ(uart.read(platform::Uart8250::msr), c.after | c.flags)
            << std::hex << int(c.before) << " -> " << int(c.after);
        EXPECT_EQ(uart.read(platform::Uart8250::msr), c.after);
    }
}

TEST(PortSpace, ModemInterruptNeedsIerOut2AndAnOpenMaskLine)
{
    struct Case { std::uint8_t ier, mcr, mask; bool runs; };
    // IER 0x08 enables the modem-status interrupt, MCR 0x0A is RTS and OUT2, and a mask bit of 1
    // closes its line: 0xA8 leaves bit 4 open, 0xB8 closes it.
    const Case cases[] = {
        {0x08, 0x0A, 0xA8, true},
        {0x00, 0x0A, 0xA8, false},   // modem-status interrupt not enabled
        {0x07, 0x0A, 0xA8, false},   // only the other interrupts enabled
        {0x08, 0x02, 0xA8, false},   // OUT2 off: the output does not reach the controller
        {0x08, 0x0A, 0xB8, false},   // IRQ 4 masked
        {0x08, 0x0A, 0xA0, true},
    };
    for (const Case& c : cases) {
        PortSpace ports;
        VectorTable vectors;
        CountingHandler handler;
        handler.ports = &ports;
        vectors.install(0x0C, &handler);
        ports.outportb(0x21, c.mask);
        ports.outportb(0x3F8 + 1, c.ier);
        ports.outportb(0x3F8 + 4, c.mcr);
        EXPECT_EQ(ports.modem_edge(10, 0x10, vectors), c.runs);
        EXPECT_EQ(handler.runs, c.runs ? 1 : 0) << "ier " << int(c.ier) << " mcr " << int(c.mcr)
                                                << " mask " << int(c.mask);
    }
}

TEST(PortSpace, InterruptGoesToTheVectorOfThePortsLine)
{
    // The first two addresses use IRQ 4 and the other two IRQ 3; the vector is 8 plus the line.
    EXPECT_EQ(PortSpace(0x3F8).uart_vector(), 0x0C);
    EXPECT_EQ(PortSpace(0x3E8).uart_vector(), 0x0C);
    EXPECT_EQ(PortSpace(0x2F8).uart_vector(), 0x0B);
    EXPECT_EQ(PortSpace(0x2E8).uart_vector(), 0x0B);

    PortSpace ports(0x2F8);
    VectorTable vectors;
    CountingHandler on_0c;
    on_0c.ports = &ports;
    vectors.install(0x0C, &on_0c);
    // 0xB8 & 0xF7 = 0xB0: IRQ 3 open, IRQ 4 masked.
    ports.outportb(0x21, 0xB8 & 0xF7);
    ports.outportb(0x2F8 + 1, 0x08);
    ports.outportb(0x2F8 + 4, 0x0A);
    EXPECT_FALSE(ports.modem_edge(1, 0x10, vectors));   // nothing on 0x0B
    EXPECT_EQ(on_0c.runs, 0);
}

TEST(PortSpace, NoFurtherInterruptUntilTheHandlerEndsTheLastOne)
{
    PortSpace ports;
    VectorTable vectors;
    CountingHandler handler;
    handler.ports = &ports;
    handler.send_eoi = false;
    vectors.install(0x0C, &handler);
    ports.outportb(0x21, 0xA8);
    ports.outportb(0x3F8 + 1, 0x08);
    ports.outportb(0x3F8 + 4, 0x0A);
    ports.modem_edge(1, 0x10, vectors);
    // The handler has read the status, so this edge is a new request, but IRQ 4 is still in
    // service and it is held.
    ports.modem_edge(2, 0x00, vectors);
    EXPECT_EQ(handler.runs, 1);
    EXPECT_EQ(ports.pic().in_service(), 0x10);
    // Ends the interrupt by hand, and the read clears the held request. Neither call is given the
    // vector table, so no handler runs until the next edge.
    ports.outportb(0x20, 0x20);
    ports.inportb(0x3F8 + 6);
    ports.modem_edge(3, 0x10, vectors);
    EXPECT_EQ(handler.runs, 2);
}

TEST(VectorTable, InstallPutsTheHandlerOnItsVectorOnly)
{
    VectorTable vectors;
    CountingHandler bios, ours;
    vectors.install(0x0C, &bios);
    vectors.install(0x0B, &ours);
    EXPECT_EQ(vectors.handler(0x0C), &bios);
    // A new handler replaces the old one, and one handler may sit on two vectors.
    vectors.install(0x0C, &ours);
    EXPECT_EQ(vectors.handler(0x0C), &ours);
    // Numbers outside 0 to 255 give null.
    EXPECT_EQ(vectors.handler(-1), nullptr);
    EXPECT_EQ(vectors.handler(256), nullptr);
}

} // namespace

#include "capture/edge_capture.hpp"

#include <algorithm>

namespace capture {

namespace {
constexpr std::uint16_t timer_control = 0x43;
constexpr std::uint16_t timer_counter0 = 0x40;
constexpr std::uint16_t pic_command = 0x20;
}

SlicerPort slicer_port(int sport)
{
    switch (std::clamp(sport, 1, 4)) {
    case 1: return {0x3F8, 0x0C, 4, 0xEF};
    case 2: return {0x2F8, 0x0B, 3, 0xF7};
    case 3: return {0x3E8, 0x0C, 4, 0xEF};
    default: return {0x2E8, 0x0B, 3, 0xF7};
    }
}

void EdgeCapture::set8253()
{
    ports_.outportb(timer_control, 0x34);   // counter 0, low then high byte, mode 2, binary
    ports_.outportb(timer_counter0, 0x00);
    ports_.outportb(timer_counter0, 0x00);  // 0 stands for 65536: the clock tick keeps its rate
}

void EdgeCapture::set8250(double bps)
{
    const auto dv = static_cast<std::uint16_t>(1843200.0f / (16.0f * bps));
    std::uint8_t tp = 0x83;                 // DLAB on, 8 data bits, 1 stop bit, no parity
    ports_.outportb(comport_ + 3, tp);
    ports_.outport(comport_, dv);
    tp = 0x03;                              // DLAB off
    ports_.outportb(comport_ + 3, tp);
    ports_.outportb(comport_ + 1, 0x08);    // modem-status interrupt only
    ports_.outportb(comport_ + 4, 0x0A);    // RTS and OUT2, which routes the interrupt
    // Clear whatever the UART had pending.
    ports_.inportb(comport_ + 5);
    ports_.inportb(comport_ + 0);
    ports_.inportb(comport_ + 6);
    ports_.inportb(comport_ + 2);
    ports_.inportb(comport_ + 2);
}

void EdgeCapture::comint()
{
    ports_.outportb(timer_control, 0x00);   // latch counter 0
    const std::uint8_t d1 = ports_.inportb(timer_counter0);
    const std::uint8_t d2 = ports_.inportb(timer_counter0);
    const auto tick = static_cast<std::uint16_t>(d2 * 256 + d1);
    // The counter counts down, so the difference is the time since the last edge.
    const auto dtick = static_cast<std::uint16_t>(ltick_ - tick);
    ltick_ = tick;
    const bool level = slicer_level(ports_.inportb(comport_ + 6));
    ring_.write(make_record(dtick, level));
    ports_.inportb(comport_ + 2);
    ports_.inportb(comport_ + 5);
    ports_.inportb(comport_ + 6);
    ports_.inportb(comport_ + 0);
    ports_.outportb(pic_command, 0x20);     // non-specific end of interrupt
}

} // namespace capture

// The registers of an 8250-family UART that a modem-status-driven input
// touches. Nothing is sent or received: the receive buffer reads 0 and the
// line status shows an idle transmitter. Loop-back mode is not modelled.
#pragma once

#include <cstdint>

namespace platform {

class Uart8250 {
public:
    // Register offsets from the base address.
    static constexpr int rbr = 0;   // receive buffer; divisor low while DLAB is on
    static constexpr int ier = 1;   // interrupt enable; divisor high while DLAB is on
    static constexpr int iir = 2;   // interrupt identification
    static constexpr int lcr = 3;   // line control, bit 7 = DLAB
    static constexpr int mcr = 4;   // modem control
    static constexpr int lsr = 5;   // line status
    static constexpr int msr = 6;   // modem status
    static constexpr int scr = 7;   // scratch

    static constexpr std::uint8_t ier_modem_status = 0x08;
    static constexpr std::uint8_t mcr_out2 = 0x08;

    std::uint8_t read(int offset);
    void write(int offset, std::uint8_t value);

    // New states of CTS (bit 4), DSR (bit 5), RI (bit 6) and DCD (bit 7); the
    // low bits are ignored. Sets the change flags as the chip does: CTS, DSR
    // and DCD on any change, RI only when it goes off (trailing edge).
    void set_modem_lines(std::uint8_t lines);

    // The chip's interrupt output as it reaches the interrupt controller: a
    // modem-status change is pending and enabled, and OUT2 connects the output.
    bool interrupt_line() const;

    std::uint16_t divisor() const { return static_cast<std::uint16_t>(dlm_ << 8 | dll_); }
    std::uint8_t line_control() const { return lcr_; }
    std::uint8_t interrupt_enable() const { return ier_; }
    std::uint8_t modem_control() const { return mcr_; }
    std::uint8_t modem_status() const { return msr_; }   // without clearing the change flags

private:
    bool dlab() const { return (lcr_ & 0x80) != 0; }
    bool modem_status_pending() const { return (ier_ & ier_modem_status) && (msr_ & 0x0F); }

    std::uint8_t dll_ = 0, dlm_ = 0;
    std::uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0;
    std::uint8_t msr_ = 0;   // lines in bits 4-7, change flags in bits 0-3
};

} // namespace platform

// Counter 0 of the PC's 8253/8254 interval timer, as far as edge time stamps
// need it: control words, the latch command, byte order of count reads and
// writes. There is no clock of its own: the count follows a time in ticks
// that the edge source sets before each interrupt.
#pragma once

#include <cstdint>

namespace platform {

class Timer8253 {
public:
    static constexpr std::uint16_t counter0_port = 0x40;
    static constexpr std::uint16_t control_port = 0x43;

    // Time in ticks of the 1 193 182 Hz input clock since the counter started.
    void set_time(std::uint64_t time_ticks) { time_ticks_ = time_ticks; }
    std::uint64_t time() const { return time_ticks_; }

    // Live count of counter 0. Mode 2 counts reload, reload-1, ..., 1 and
    // reloads, so with the standard reload of 65536 the count is
    // (-ticks) mod 65536.
    std::uint16_t count() const;

    std::uint8_t read_counter0();
    void write_counter0(std::uint8_t value);
    void write_control(std::uint8_t value);

    std::uint8_t mode() const { return mode_; }                 // 0..5
    bool bcd() const { return bcd_; }
    std::uint32_t reload() const { return reload_ == 0 ? 65536u : reload_; }
    bool latched() const { return latched_; }

private:
    enum Access : std::uint8_t { latch = 0, low_only = 1, high_only = 2, low_then_high = 3 };

    std::uint64_t time_ticks_ = 0;
    Access access_ = low_then_high;
    std::uint8_t mode_ = 3;            // the BIOS leaves counter 0 in mode 3
    bool bcd_ = false;
    std::uint16_t reload_ = 0;         // 0 stands for 65536
    std::uint8_t write_low_ = 0;       // low byte held until the high byte comes
    bool write_high_next_ = false;
    bool latched_ = false;
    std::uint16_t latch_value_ = 0;
    bool read_high_next_ = false;
};

} // namespace platform

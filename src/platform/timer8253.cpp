#include "platform/timer8253.hpp"

namespace platform {

std::uint16_t Timer8253::count() const
{
    const std::uint32_t n = reload();
    // The standard reload is 65536: a mask instead of a division on every edge.
    const std::uint64_t into_period = (n & (n - 1)) == 0 ? time_ticks_ & (n - 1) : time_ticks_ % n;
    return static_cast<std::uint16_t>(n - into_period);
}

void Timer8253::write_control(std::uint8_t value)
{
    if ((value >> 6) != 0)
        return;  // counters 1 and 2 (and the 8254 read-back) are not modelled
    const auto access = static_cast<Access>((value >> 4) & 3);
    if (access == latch) {
        // A second latch before the first is read keeps the first value.
        if (!latched_) {
            latched_ = true;
            latch_value_ = count();
            read_high_next_ = false;
        }
        return;
    }
    access_ = access;
    mode_ = (value >> 1) & 7;
    if (mode_ > 5)
        mode_ -= 4;  // modes 6 and 7 are aliases of 2 and 3
    bcd_ = (value & 1) != 0;
    write_high_next_ = false;
    read_high_next_ = false;
    latched_ = false;
}

void Timer8253::write_counter0(std::uint8_t value)
{
    switch (access_) {
    case low_only: reload_ = value; break;
    case high_only: reload_ = static_cast<std::uint16_t>(value << 8); break;
    case low_then_high:
        if (!write_high_next_) {
            write_low_ = value;
            write_high_next_ = true;
            return;
        }
        reload_ = static_cast<std::uint16_t>(value << 8 | write_low_);
        write_high_next_ = false;
        break;
    case latch: break;
    }
}

std::uint8_t Timer8253::read_counter0()
{
    const std::uint16_t value = latched_ ? latch_value_ : count();
    std::uint8_t byte = 0;
    switch (access_) {
    case low_only: byte = value & 0xFF; latched_ = false; break;
    case high_only: byte = value >> 8; latched_ = false; break;
    case low_then_high:
    case latch:
        byte = read_high_next_ ? value >> 8 : value & 0xFF;
        if (read_high_next_)
            latched_ = false;
        read_high_next_ = !read_high_next_;
        break;
    }
    return byte;
}

} // namespace platform

// Turns level changes into edge records exactly as the capture hardware
// forms them: whole timer ticks since the previous edge, modulo 65536,
// tagged with the new level (level 1: t | 0x8000, level 0: t & 0x3FFF).
#pragma once

#include "tools/synth/generator.hpp"

#include <cmath>
#include <cstdint>

namespace synth {

class RecordEncoder {
public:
    std::uint16_t record(const Edge& e)
    {
        // The timer is read at the edge, so an edge counts the ticks begun before it.
        const auto tick = static_cast<std::uint64_t>(std::floor(e.time_ticks));
        const auto t = static_cast<std::uint16_t>(tick - last_tick_);
        last_tick_ = tick;
        return e.level ? static_cast<std::uint16_t>(t | 0x8000) : static_cast<std::uint16_t>(t & 0x3FFF);
    }

private:
    std::uint64_t last_tick_ = 0;  // timer reading at the previous edge; the stream starts at 0
};

} // namespace synth

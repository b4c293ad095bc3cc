// A headless file run's progress, for a terminal's standard error: one
// line redrawn in place with the position in the input, the speed against
// real time and the time left. Warnings erase it and it is drawn again
// after them; it is erased at the end.
#pragma once

#include "site/input_extent.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace driver {

// How much input a file source holds, as far as its size tells.
using InputExtent = site::InputExtent;

class ProgressLine {
public:
    ProgressLine(std::FILE* to, InputExtent extent) : to_(to), extent_(extent) {}

    // `records` taken and `stream_s` decoded so far; redrawn at most four times a second.
    void show(std::chrono::steady_clock::time_point now, std::uint64_t records, double stream_s);
    // Erases the line, once the run is over.
    void clear();

    // The line's text, for a given state: "12:34 of 1:00:00 (21%), 45.2x real time, 0:47 left".
    static std::string text(const InputExtent& extent, std::uint64_t records, double stream_s, double wall_s);

private:
    std::FILE* to_;
    InputExtent extent_;
    std::chrono::steady_clock::time_point started_{};
    std::chrono::steady_clock::time_point drawn_{};
    bool shown_ = false;
};

} // namespace driver

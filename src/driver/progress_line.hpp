// A headless file run's progress, for a terminal's standard error: one
// line redrawn in place with the position in the input, the speed against
// real time and the time left. Warnings erase it and it is drawn again
// after them; it is erased at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace driver {

// How much input a file source holds, as far as its size tells.
struct InputExtent {
    std::uint64_t records = 0;   // edge records in the file (replay), 0 unknown
    double seconds = 0;          // length of its sound or IQ samples, 0 unknown
    bool known() const { return records > 0 || seconds > 0; }
};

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

// The LCN-to-frequency table loaded from the frequency file, and the park
// frequency. A frequency string is "ddd.dddd" in MHz, NUL-terminated here.
#pragma once

#include "platform/open_waiting.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace scanner {

struct LoadResult {
    bool opened = false;                // false: the file could not be opened, the table is untouched
    std::vector<std::string> warnings;  // one sentence per bad line
};

class FrequencyTable {
public:
    static constexpr int entries = 30;  // LCN 1..30
    using FreqString = std::array<char, 9>;

    static constexpr const char* clear_freq = "810.0000";

    // One line is one LCN: line n holds LCN n. CR is dropped, Ctrl-Z ends the
    // file, white space around the frequency is trimmed, a '#' starts a
    // comment to the line's end (a comment alone leaves the LCN without a
    // frequency, unwarned), lines past the 30th
    // are read and ignored. A line that is not ddd.dddd leaves its LCN without
    // a frequency and is warned with its number. LCNs the file does not reach
    // keep what an earlier load gave them.
    LoadResult loadfreqs(const std::string& path, const platform::OpenWait& wait = {});

    // LCN lcn is on `freq` ("851.0125"), as learned from the air; false when
    // lcn is outside the table or freq is not of the table's form.
    bool learn(int lcn, const std::string& freq);

    // The frequency string of LCN lcn, or null when it has none (outside
    // 1..30, no line for it yet, or a bad line).
    const char* frequency(int lcn) const;
    // The same in integer Hz, 0 when it has none.
    std::int64_t hz(int lcn) const;
    // A string of the table's form in integer Hz, 0 when it is not of that form.
    static std::int64_t hz_of(const char* s);

    // True for exactly three digits, a point and four digits.
    static bool well_formed(const char* s, std::size_t n);

    const std::array<FreqString, entries>& chan_string() const { return chan_string_; }

private:
    std::array<FreqString, entries> chan_string_{};  // entry n-1 = LCN n
    std::array<bool, entries> valid_{};
};

} // namespace scanner

// EDACS IDs as people write them: in hex as the screen shows them, or
// agency-fleet-subfleet, the 11 bits cut in three (4:4:3 unless the site uses
// another split), each part in decimal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tracking {

// IDs on the control channel have 11 bits.
constexpr int max_id = 0x7FF;

// One to three hex digits in either case, "1A3"; their value, which may be
// above max_id, or nothing.
std::optional<int> parse_hex_id(std::string_view text);

struct AfsSplit {
    int agency = 4;    // bits, from the top of the ID
    int fleet = 4;
    int subfleet = 3;  // bits at the bottom

    int agency_digits() const;
    int fleet_digits() const;
    int subfleet_digits() const;
};

// "4:4:3": three whole numbers, each at least 1, adding up to 11.
std::optional<AfsSplit> parse_afs_split(const std::string& text);

// ID 0x1A3 with 4:4:3 gives "03-043": agency, "-", fleet and subfleet run
// together, each zero-filled to the digits its largest value needs.
std::string format_afs(int id, const AfsSplit& split);

// The reverse: exactly the digits format_afs writes, each part in range;
// nothing otherwise.
std::optional<int> parse_afs(const std::string& text, const AfsSplit& split);

} // namespace tracking

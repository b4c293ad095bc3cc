/*
 * Converts EDACS IDs between numbers and their written forms, hex or agency-fleet-subfleet. An
 * AfsSplit gives the bit widths, and digits_for turns each width into a fixed count of decimal
 * digits. format_afs and parse_afs share those counts, so text written with one split reads back
 * with the same split.
 */
#include "tracking/afs.hpp"

#include <cctype>
#include <cstdio>

namespace tracking {

namespace {

int digits_for(int bits)
{
    // Counts the digits of the largest value: 4 bits reach 15, so two digits; 3 bits reach 7, so
    // one.
    int n = 1;
    for (int top = (1 << bits) - 1; top >= 10; top /= 10) ++n;
    return n;
}

// All of text[from, from + n) decimal digits; their value.
std::optional<int> decimal(const std::string& text, std::size_t from, std::size_t n)
{
    if (n == 0 || from + n > text.size()) return std::nullopt;
    int v = 0;
    for (std::size_t k = from; k < from + n; ++k) {
        if (!std::isdigit(static_cast<unsigned char>(text[k]))) return std::nullopt;
        v = v * 10 + (text[k] - '0');
    }
    return v;
}

} // namespace

int AfsSplit::agency_digits() const { return digits_for(agency); }
int AfsSplit::fleet_digits() const { return digits_for(fleet); }
int AfsSplit::subfleet_digits() const { return digits_for(subfleet); }

std::optional<int> parse_hex_id(std::string_view text)
{
    if (text.empty() || text.size() > 3) return std::nullopt;
    int v = 0;
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        v = v * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
    }
    return v;
}

std::optional<AfsSplit> parse_afs_split(const std::string& text)
{
    AfsSplit s;
    char c1 = 0, c2 = 0, extra = 0;
    // Exactly five conversions must succeed; a sixth means something follows the third number.
    if (std::sscanf(text.c_str(), "%d%c%d%c%d%c", &s.agency, &c1, &s.fleet, &c2, &s.subfleet, &extra) != 5 ||
        c1 != ':' || c2 != ':')
        return std::nullopt;
    // Parts of at least 1 adding up to 11 leave none wider than 9 bits, which keeps the later
    // shifts small.
    if (s.agency < 1 || s.fleet < 1 || s.subfleet < 1 || s.agency + s.fleet + s.subfleet != 11) return std::nullopt;
    return s;
}

std::string format_afs(int id, const AfsSplit& s)
{
    // 0x1A3 with 4:4:3 is 0011 0100 011 in binary, so 3, 4 and 3; bits above the 11 are masked
    // off.
    const int a = (id >> (s.fleet + s.subfleet)) & ((1 << s.agency) - 1);
    const int f = (id >> s.subfleet) & ((1 << s.fleet) - 1);
    const int sub = id & ((1 << s.subfleet) - 1);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*d-%0*d%0*d", s.agency_digits(), a, s.fleet_digits(), f, s.subfleet_digits(), sub);
    return buf;
}

std::optional<int> parse_afs(const std::string& text, const AfsSplit& s)
{
    const std::size_t ad = s.agency_digits(), fd = s.fleet_digits(), sd = s.subfleet_digits();
    // The length is tested first, so text[ad] exists; 4:4:3 needs six characters.
    if (text.size() != ad + 1 + fd + sd || text[ad] != '-') return std::nullopt;
    const auto a = decimal(text, 0, ad), f = decimal(text, ad + 1, fd), sub = decimal(text, ad + 1 + fd, sd);
    // Two digits can hold more than 4 bits, so "16-043" is refused here.
    if (!a || !f || !sub || *a >= (1 << s.agency) || *f >= (1 << s.fleet) || *sub >= (1 << s.subfleet))
        return std::nullopt;
    return *a << (s.fleet + s.subfleet) | *f << s.subfleet | *sub;
}

} // namespace tracking

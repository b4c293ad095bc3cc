/*
 * Byte-by-byte string helpers that share no state and each return a new string.
 */
#include "tracking/plain_text.hpp"

#include <cctype>

namespace tracking {

std::string trimmed(std::string_view s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(" \t") - b + 1));
}

std::string lower_case(std::string s)
{
    // The cast is needed: tolower is undefined for a negative char other than EOF.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string terminal_safe(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t k = 0; k < s.size(); ++k) {
        const auto u = static_cast<unsigned char>(s[k]);
        // C2 80 to C2 9F are two bytes but one control character, so C2 9B gives a single '?',
        // while C2 A9 passes whole. The length test comes first so that a C2 ending the text reads
        // nothing beyond it.
        if (u == 0xC2 && k + 1 < s.size() && static_cast<unsigned char>(s[k + 1]) < 0xA0 &&
            static_cast<unsigned char>(s[k + 1]) >= 0x80) {
            out += '?';
            ++k;
        } else if ((u < 0x20 && u != '\n') || u == 0x7F) {
            out += '?';
        } else {
            out += s[k];
        }
    }
    return out;
}

} // namespace tracking

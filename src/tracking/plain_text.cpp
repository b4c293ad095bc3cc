/*
 * Prepares hand-written words for comparison, byte by byte.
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
    // The cast matters: std::tolower is undefined for negative values other than EOF.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace tracking

// How much of a 16 kHz block is one tone: the followed call's audio carries
// the generator's tone for that call, so a test can tell which call it hears.
#pragma once

#include "e2e/e2e_support.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <map>
#include <numbers>
#include <string>
#include <vector>

namespace tone {

// Goertzel power of one tone, normalised by the block's power.
inline double share(const std::vector<short>& pcm, std::size_t from, std::size_t n, double hz)
{
    const double w = 2 * std::numbers::pi * hz / 16000.0, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0, total = 0;
    for (std::size_t k = from; k < from + n && k < pcm.size(); ++k) {
        const double x = pcm[k];
        const double s0 = x + c * s1 - s2;
        s2 = s1;
        s1 = s0;
        total += x * x;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return total > 0 ? 2 * power / (static_cast<double>(n) * total) : 0;
}

// The generator's tone for each ID's call, from its --calls file.
inline std::map<std::string, double> of_calls(const std::string& calls_file)
{
    std::map<std::string, double> tones;
    for (const auto& l : test_support::lines_of(test_support::read_file(calls_file))) {
        const auto j = nlohmann::json::parse(l);
        tones[j["id"]] = j["tone"];
    }
    return tones;
}

} // namespace tone

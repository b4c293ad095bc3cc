// A scenario file: a site's settings and its calls, read from text.
#pragma once

#include "tools/synth/call_source.hpp"

#include <iosfwd>
#include <string>
#include <vector>

namespace synth {

struct Scenario {
    Site site;
    std::vector<Call> calls;
};

struct ScenarioParse {
    Scenario scenario;
    std::string error;  // one sentence naming the line; empty when the text was good
    bool ok() const { return error.empty(); }
};

ScenarioParse parse_scenario(std::istream& in);
// Writes the calls of `calls` (drained) in the same format, so a made-up
// busy site can be saved and edited.
void write_scenario(std::ostream& out, const Site& site, CallSource& calls);

extern const char* const scenario_format;  // the format, for --help

} // namespace synth

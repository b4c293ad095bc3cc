// How much a file source holds, for a run's progress.
#pragma once

#include <cstdint>

namespace site {

struct InputExtent {
    std::uint64_t records = 0;   // edge records in the file (replay), 0 unknown
    double seconds = 0;          // length of its sound or IQ samples, 0 unknown
    bool known() const { return records > 0 || seconds > 0; }
};

} // namespace site

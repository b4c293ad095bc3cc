// Hears every frequency the scanner link is sent to, so a second radio
// (rigctld, gqrx, SDR++) can follow the same tunes.
#pragma once

#include <string>

namespace scanner {

class TuneListener {
public:
    virtual ~TuneListener() = default;
    // freq is a frequency string of the table's form, "ddd.dddd" in MHz.
    virtual void tuned(const std::string& freq) = 0;
};

} // namespace scanner

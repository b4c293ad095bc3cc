// The output files a start-up creates. A start that fails leaves none of
// them behind that this run made and that holds nothing worth keeping: an
// empty ID log or edge record file, a call log with its header row alone.
#pragma once

#include "driver/options.hpp"

#include <string>
#include <vector>

namespace driver {

class StartFiles {
public:
    // Notes which of the options' output files are there already: those stay, whatever they hold.
    explicit StartFiles(const Options& options);
    // After a failed start, once the outputs are closed.
    void remove_unused() const;

private:
    struct Output {
        std::string path;
        bool existed;
        bool header_row;   // a call log: one line is no more than its header
    };
    std::vector<Output> outputs_;
};

} // namespace driver

// Checks of the files and devices the options name, made before anything is
// opened: an output that is also an input would be emptied before it is read.
#pragma once

#include "driver/options.hpp"

#include <string>

namespace driver {

// One sentence saying what is wrong and what to give instead; empty when the
// run may start.
std::string check_files(const Options& options);

// An input file the options name that is not there, said before any output
// is opened, so a start that cannot go on empties no output of an earlier run.
std::string missing_inputs(const Options& options);

} // namespace driver

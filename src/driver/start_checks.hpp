// Checks of the files and devices the options name, made before anything is
// opened: an output that is also an input would be emptied before it is read.
#pragma once

#include "driver/options.hpp"

#include <string>

namespace driver {

// One sentence saying what is wrong and what to give instead; empty when the
// run may start.
std::string check_files(const Options& options);

} // namespace driver

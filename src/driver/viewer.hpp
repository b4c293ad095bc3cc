// The many-site view: no receiver, only the page over every site that
// publishes to one broker. Runs until a termination signal.
#pragma once

#include "driver/options.hpp"

#include <atomic>

namespace driver {

int run_viewer(const Options& options, const std::atomic<int>* termination_signal);

} // namespace driver

// --sdr list: the SoapySDR devices this machine has, one a line, with the
// arguments that pick each one.
#pragma once

#include <cstdio>

namespace driver {

// The table on `out` and how to pick one on `err`; with no device, one
// sentence on `err` and status 1.
int list_sdr_devices(std::FILE* out, std::FILE* err);

} // namespace driver

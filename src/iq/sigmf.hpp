// A SigMF recording: NAME.sigmf-data holds the samples, NAME.sigmf-meta
// (JSON) says their datatype, rate and centre frequency.
#pragma once

#include "iq/iq_format.hpp"

#include <string>

namespace iq {

struct SigmfRecording {
    std::string data_path;
    IqFormat format = IqFormat::cu8;
    double rate_hz = 0;
    double center_hz = 0;
    std::string error;   // one sentence when the metadata cannot be used
};

bool is_sigmf(const std::string& path);   // names ending .sigmf-data or .sigmf-meta
// Reads the metadata beside `path` (either file of the pair) and checks it
// against the data file: a missing field, a datatype that is not cu8, ci8,
// ci16_le or cf32_le, a rate that is not a positive number, or a data file
// that is not a whole number of samples is an error.
SigmfRecording read_sigmf(const std::string& path);

} // namespace iq

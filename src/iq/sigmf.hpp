// A SigMF recording: NAME.sigmf-data holds the samples, NAME.sigmf-meta
// (JSON) says their datatype, rate and centre frequency.
#pragma once

#include "iq/iq_format.hpp"

#include <optional>
#include <string>

namespace iq {

struct SigmfRecording {
    std::string data_path;
    // What the metadata says and the program can use; a field missing or
    // out of range is left empty.
    std::optional<IqFormat> format;
    std::optional<double> rate_hz;
    std::optional<double> center_hz;
    // The first fault found, as the start of a sentence ("The SigMF metadata
    // x.sigmf-meta has no core:datatype"), for the caller to end with advice.
    std::string fault;
};

// The ranges the options take, which the metadata's numbers must lie in too.
inline constexpr double min_rate_hz = 48000, max_rate_hz = 20e6;
inline constexpr double min_center_hz = 1e6, max_center_hz = 6000e6;

bool is_sigmf(const std::string& path);   // names ending .sigmf-data or .sigmf-meta
// Reads the metadata beside `path` (either file of the pair): a datatype
// that is not cu8, ci8, ci16_le or cf32_le, a rate or centre that is not a
// number within the options' ranges, or a data file that is not a whole
// number of the datatype's samples is a fault.
SigmfRecording read_sigmf(const std::string& path);

} // namespace iq

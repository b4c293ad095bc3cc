// The sample formats SDR tools write: interleaved I then Q, little-endian.
// cu8 is rtl_sdr's, cs8 the HackRF tools', cs16 and cf32 SoapySDR's and
// GNU Radio's.
#pragma once

#include <complex>
#include <cstddef>
#include <optional>
#include <string>

namespace iq {

enum class IqFormat { cu8, cs8, cs16, cf32 };

struct FormatInfo {
    IqFormat format;
    const char* name;         // as --iq-format takes it
    const char* sigmf;        // SigMF core:datatype
    std::size_t bytes;        // one complex sample
};

inline constexpr FormatInfo iq_formats[] = {
    {IqFormat::cu8, "cu8", "cu8", 2},
    {IqFormat::cs8, "cs8", "ci8", 2},
    {IqFormat::cs16, "cs16", "ci16_le", 4},
    {IqFormat::cf32, "cf32", "cf32_le", 8},
};

const FormatInfo& info(IqFormat f);
std::optional<IqFormat> format_named(const std::string& name);
std::optional<IqFormat> format_of_sigmf(const std::string& datatype);

// Float samples no receiver gives are tamed: one not finite reads as
// silence, a part beyond +-max_level is clipped there, so that no product in
// the filters can overflow. Returns how many samples were changed.
inline constexpr float max_level = 1e6f;
std::size_t tame_iq(std::complex<float>* samples, std::size_t n);

// n samples of bytes in format f to full-scale complex floats, tamed; the
// number of samples tamed.
std::size_t decode_iq(const unsigned char* bytes, std::size_t n, IqFormat f, std::complex<float>* out);
// Full-scale complex floats to n samples in format f, rounded and clipped.
void encode_iq(const std::complex<float>* in, std::size_t n, IqFormat f, unsigned char* out);

} // namespace iq

// What the bytes at the head of an input file look like: sound with a
// header, text, edge records or IQ samples of some format. For the sentence
// that says why nothing decoded from a file, so the user is pointed at the
// right option instead of the receiver.
#pragma once

#include "iq/iq_format.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace driver {

struct FileLook {
    enum class Kind { not_a_file, empty, sound, text, edges, iq, unknown };
    Kind kind = Kind::unknown;
    std::string sound;                        // "a WAV sound file (RIFF header)", for Kind::sound
    std::optional<iq::IqFormat> iq_format;    // the format the samples fit best, for Kind::iq
    std::uint64_t bytes = 0;                  // the file's size
};

// Reads at most the first 256 KiB of a regular file; a pipe, FIFO or device
// is not read (not_a_file), as its bytes belong to the run.
FileLook look_at_file(const std::string& path);

// The sentence for a file source that ended without one message: what the
// file looks like and which option reads what it holds. `path` "-" is
// standard input.
std::string nothing_decoded_from_edges(const std::string& path);
std::string nothing_decoded_from_audio(const std::string& path, long rate_hz);
// `format_from` says where the format read came from ("--iq-format",
// "the default", "the SigMF metadata").
std::string nothing_decoded_from_iq(const std::string& path, iq::IqFormat format, const std::string& format_from,
                                    double rate_hz);

} // namespace driver

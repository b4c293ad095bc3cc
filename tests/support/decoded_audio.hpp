// A compressed recording or stream decoded back to 16 kHz PCM by the
// standard players (mpg123, opusdec), so a test hears what a listener does.
#pragma once

#include "support/run_program.hpp"

#include <sndfile.h>

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// The samples of a WAV, MP3 or Ogg/Opus file at 16 kHz mono; empty when it does not decode.
inline std::vector<short> decoded_pcm(const std::string& path)
{
    const std::string ext = std::filesystem::path(path).extension().string();
    std::string wav = path;
    if (ext != ".wav") {
        wav = path + ".decoded.wav";
        const std::string command =
            ext == ".mp3" ? "mpg123 -q --mono -r 16000 -w '" + wav + "' '" + path + "'"
                          : "opusdec --quiet --rate 16000 '" + path + "' '" + wav + "'";
        if (run_shell(command + " 2>/dev/null") != 0) return {};
    }
    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<short> all(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    sf_readf_short(f, all.data(), info.frames);
    sf_close(f);
    if (info.channels == 1) return all;
    std::vector<short> mono;
    for (std::size_t k = 0; k < all.size(); k += static_cast<std::size_t>(info.channels)) mono.push_back(all[k]);
    return mono;
}

} // namespace test_support

#include "tools/synth/audio_writer.hpp"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace synth {

AudioWriter::~AudioWriter()
{
    close();
}

short AudioWriter::to_s16(float x)
{
    return static_cast<short>(std::clamp(std::lround(x * 32767.0f), -32768L, 32767L));
}

std::string AudioWriter::open(const std::string& path, AudioFormat format, long rate_hz)
{
    path_ = path;
    failed_ = false;
    if (format == AudioFormat::wav) {
        if (path == "-")
            return "A WAV file cannot go to standard output; give a file name, or raw audio for a pipe.";
        SF_INFO info{};
        info.samplerate = static_cast<int>(rate_hz);
        info.channels = 1;
        // A name ending .flac is written as FLAC, as recordings are often kept.
        const bool flac = path.size() > 5 && path.compare(path.size() - 5, 5, ".flac") == 0;
        info.format = (flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
        wav_ = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!wav_)
            return "Cannot write " + path + ": " + sf_strerror(nullptr) + "; check the folder and permissions.";
        return {};
    }
    if (path == "-") {
        raw_ = stdout;
        return {};
    }
    raw_ = std::fopen(path.c_str(), "wb");
    if (!raw_)
        return "Cannot write " + path + ": " + std::strerror(errno) + "; check the folder and permissions.";
    owned_ = true;
    return {};
}

bool AudioWriter::write(const float* samples, std::size_t n)
{
    std::array<short, 1024> s16;
    std::array<unsigned char, 2 * 1024> bytes;
    while (n > 0 && !failed_) {
        const std::size_t m = std::min(n, s16.size());
        for (std::size_t k = 0; k < m; ++k)
            s16[k] = to_s16(samples[k]);
        if (wav_) {
            failed_ = sf_write_short(wav_, s16.data(), static_cast<sf_count_t>(m)) != static_cast<sf_count_t>(m);
        } else if (raw_) {
            for (std::size_t k = 0; k < m; ++k) {
                const auto u = static_cast<unsigned short>(s16[k]);
                bytes[2 * k] = static_cast<unsigned char>(u & 0xFF);
                bytes[2 * k + 1] = static_cast<unsigned char>(u >> 8);
            }
            failed_ = std::fwrite(bytes.data(), 1, 2 * m, raw_) != 2 * m;
        }
        samples += m;
        n -= m;
    }
    return !failed_;
}

std::string AudioWriter::close()
{
    bool good = !failed_;
    if (wav_) {
        good = sf_close(wav_) == 0 && good;
        wav_ = nullptr;
    } else if (raw_) {
        good = std::fflush(raw_) == 0 && !std::ferror(raw_) && good;
        if (owned_)
            good = std::fclose(raw_) == 0 && good;
        raw_ = nullptr;
        owned_ = false;
    } else {
        return {};
    }
    failed_ = false;
    return good ? std::string() : "Writing " + path_ + " failed; check the free space.";
}

} // namespace synth

// Writes rendered audio as a mono 16-bit WAV file (through libsndfile) or as
// raw signed 16-bit little-endian samples, the form rtl_fm puts out.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

typedef struct sf_private_tag SNDFILE;

namespace synth {

enum class AudioFormat { wav, raw };

class AudioWriter {
public:
    AudioWriter() = default;
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;
    ~AudioWriter();

    // "-" is standard output, raw only (a WAV header needs a file it can seek
    // back in). Empty on success, else one sentence.
    std::string open(const std::string& path, AudioFormat format, long rate_hz);
    // Samples in [-1, 1] full scale, rounded to 16 bits. False once a write failed.
    bool write(const float* samples, std::size_t n);
    // Empty when everything written reached the file, else one sentence.
    std::string close();

    // Full scale to a 16-bit sample, rounded and clipped.
    static short to_s16(float x);

private:
    std::string path_;
    SNDFILE* wav_ = nullptr;
    std::FILE* raw_ = nullptr;
    bool owned_ = false;
    bool failed_ = false;
};

} // namespace synth

// One recording on disk in the format asked for: WAV through libsndfile,
// MP3 and Ogg/Opus through their encoders. Written by one thread. A
// compressed file has no header that says it is whole, so it is written as
// NAME.part and takes its name when closed: whatever finds the name (an
// uploader, a call server's folder watcher) finds it complete.
#pragma once

#include "encode/audio_format.hpp"
#include "encode/encoder.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

typedef struct sf_private_tag SNDFILE;

namespace encode {

class AudioFile {
public:
    // Null, with `error` set (the system's words, to go inside a sentence), when the file cannot be made.
    static std::unique_ptr<AudioFile> create(const std::string& path, AudioFormat format, int rate_hz, std::string& error);
    ~AudioFile();   // closes it, if close() was not called
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // False when the disk took less than all of it; error() says why.
    bool write(const std::int16_t* pcm, std::size_t n);
    // The file's end written, the file closed and named; false when that failed.
    bool close();
    const std::string& error() const { return error_; }

private:
    AudioFile() = default;
    bool put(const unsigned char* data, std::size_t n);

    SNDFILE* wav_ = nullptr;
    std::FILE* file_ = nullptr;
    std::unique_ptr<Encoder> encoder_;
    std::string path_;   // the name the part takes when closed
    std::string error_;
};

} // namespace encode

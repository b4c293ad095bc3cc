// A compressing encoder: 16-bit mono PCM in, the encoded stream's bytes out
// through a sink, in order. The same encoder writes a recording's file and
// a live stream; only the sink differs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace encode {

// Takes the next bytes of the stream; false when they could not be taken.
using Sink = std::function<bool(const unsigned char* data, std::size_t n)>;

struct EncoderSettings {
    int in_rate_hz = 16000;   // the PCM's rate
    int out_rate_hz = 0;      // MP3: the stream's rate, 0 for the PCM's
    int kbps = 16;
    std::string title;        // Ogg/Opus: the first stream's TITLE
};

class Encoder {
public:
    virtual ~Encoder() = default;
    // False when the encoder or the sink failed; error() says why.
    virtual bool write(const std::int16_t* pcm, std::size_t n) = 0;
    // What is held goes out and the stream is ended; nothing may be written after.
    virtual bool finish() = 0;
    // The title from here on, where the format carries titles in the stream
    // itself (Ogg starts a new chained stream); elsewhere nothing to do.
    virtual bool retitle(const std::string& title)
    {
        (void)title;
        return true;
    }
    // The reason of the last failure, to go inside a sentence.
    const std::string& error() const { return error_; }

protected:
    std::string error_;
};

} // namespace encode

// MP3 through LAME: constant bit rate, mono, and no info frame, which does
// not fit a frame at speech's low rates: a stream may be joined at any
// frame, and a file starts with the encoder's delay of some 70 ms.
#pragma once

#include "encode/encoder.hpp"

#include <memory>
#include <vector>

typedef struct lame_global_struct lame_global_flags;

namespace encode {

class Mp3Encoder final : public Encoder {
public:
    // Null, with `error` set, when LAME refuses the settings.
    static std::unique_ptr<Mp3Encoder> open(const EncoderSettings& settings, Sink sink, std::string& error);
    ~Mp3Encoder() override;
    Mp3Encoder(const Mp3Encoder&) = delete;
    Mp3Encoder& operator=(const Mp3Encoder&) = delete;

    bool write(const std::int16_t* pcm, std::size_t n) override;
    bool finish() override;

private:
    Mp3Encoder(lame_global_flags* lame, Sink sink);
    bool send(int n);

    lame_global_flags* lame_;
    Sink sink_;
    std::vector<unsigned char> out_;   // grows to the largest piece, then stays
    bool finished_ = false;
};

} // namespace encode

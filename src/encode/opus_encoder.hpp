// Ogg/Opus through libopusenc, tuned for speech. A new title ends the
// logical stream and chains a new one carrying it, which players and
// Icecast read as the next track.
#pragma once

#include "encode/encoder.hpp"

#include <memory>

typedef struct OggOpusEnc OggOpusEnc;

namespace encode {

class OpusEncoder final : public Encoder {
public:
    // Null, with `error` set, when libopusenc refuses the settings.
    static std::unique_ptr<OpusEncoder> open(const EncoderSettings& settings, Sink sink, std::string& error);
    ~OpusEncoder() override;
    OpusEncoder(const OpusEncoder&) = delete;
    OpusEncoder& operator=(const OpusEncoder&) = delete;

    bool write(const std::int16_t* pcm, std::size_t n) override;
    bool finish() override;
    bool retitle(const std::string& title) override;

private:
    explicit OpusEncoder(Sink sink);
    static int take(void* self, const unsigned char* data, int n);
    bool check(int status);

    Sink sink_;
    OggOpusEnc* enc_ = nullptr;
    bool sink_failed_ = false;
    bool finished_ = false;
};

} // namespace encode

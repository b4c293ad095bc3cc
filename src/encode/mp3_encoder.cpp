/*
 * Turns PCM into MP3 by passing it to LAME in pieces and handing what comes back to the sink.
 * open() settles the settings before an object exists, so a constructed encoder has a working LAME
 * handle, which it owns. write() and finish() share the buffer out_ and leave both the error check
 * and the delivery to send().
 */
#include "encode/mp3_encoder.hpp"

#include <lame/lame.h>

#include <algorithm>
#include <utility>

namespace encode {

std::unique_ptr<Mp3Encoder> Mp3Encoder::open(const EncoderSettings& settings, Sink sink, std::string& error)
{
    lame_global_flags* lame = lame_init();
    if (!lame) {
        error = "the MP3 encoder could not be made";
        return nullptr;
    }
    lame_set_num_channels(lame, 1);
    lame_set_mode(lame, MONO);
    lame_set_in_samplerate(lame, settings.in_rate_hz);
    // Set even when it equals the input rate, as LAME left to itself may choose a lower one.
    lame_set_out_samplerate(lame, settings.out_rate_hz > 0 ? settings.out_rate_hz : settings.in_rate_hz);
    lame_set_VBR(lame, vbr_off);
    lame_set_brate(lame, settings.kbps);
    lame_set_bWriteVbrTag(lame, 0);
    lame_set_quality(lame, 5);
    if (lame_init_params(lame) < 0) {
        lame_close(lame);
        error = "the MP3 encoder does not take " + std::to_string(settings.kbps) + " kbit/s at " +
                std::to_string(settings.in_rate_hz) + " Hz";
        return nullptr;
    }
    return std::unique_ptr<Mp3Encoder>(new Mp3Encoder(lame, std::move(sink)));
}

Mp3Encoder::Mp3Encoder(lame_global_flags* lame, Sink sink) : lame_(lame), sink_(std::move(sink)) {}

Mp3Encoder::~Mp3Encoder() { lame_close(lame_); }

bool Mp3Encoder::send(int n)
{
    // LAME returns a byte count or a negative error code. Zero is normal: the samples are held
    // until they fill a frame.
    if (n < 0) {
        error_ = "the MP3 encoder failed (" + std::to_string(n) + ")";
        return false;
    }
    if (n > 0 && !sink_(out_.data(), static_cast<std::size_t>(n))) {
        if (error_.empty()) error_ = "the encoded audio could not be written";
        return false;
    }
    return true;
}

bool Mp3Encoder::write(const std::int16_t* pcm, std::size_t n)
{
    if (finished_) return false;
    // LAME's own bound on what one call may give back.
    constexpr std::size_t piece = 1 << 16;
    while (n > 0) {
        const std::size_t take = std::min(n, piece);
        // A full piece of 65536 samples needs 81920 + 7200 = 89120 bytes.
        const std::size_t room = take * 5 / 4 + 7200;
        if (out_.size() < room) out_.resize(room);
        // Mono: the right channel is not read.
        const int got = lame_encode_buffer(lame_, pcm, pcm, static_cast<int>(take), out_.data(), static_cast<int>(out_.size()));
        if (!send(got)) return false;
        pcm += take;
        n -= take;
    }
    return true;
}

bool Mp3Encoder::finish()
{
    if (finished_) return true;
    // Set before the flush, so a flush that failed is not tried again: a second call just returns
    // true.
    finished_ = true;
    if (out_.size() < 7200) out_.resize(7200);
    return send(lame_encode_flush(lame_, out_.data(), static_cast<int>(out_.size())));
}

} // namespace encode


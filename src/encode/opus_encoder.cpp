/*
 * Passes PCM to libopusenc, which calls take() with finished Ogg pages, and take() hands them to
 * the sink. A sink failure is remembered in sink_failed_, which check() turns into an error and
 * which stops later writes and titles. finish() has to be called before destruction, since
 * destroying the encoder does not send what it still holds.
 */
#include "encode/opus_encoder.hpp"

#include <opus/opusenc.h>

#include <algorithm>
#include <utility>

namespace encode {

namespace {

// A page at least every quarter second, so a listener hears a call as it comes.
constexpr int page_ms = 250;

OggOpusComments* comments_titled(const std::string& title)
{
    OggOpusComments* c = ope_comments_create();
    if (c && !title.empty()) ope_comments_add(c, "TITLE", title.c_str());
    return c;
}

} // namespace

OpusEncoder::OpusEncoder(Sink sink) : sink_(std::move(sink)) {}

OpusEncoder::~OpusEncoder()
{
    if (enc_) ope_encoder_destroy(enc_);
}

// Nonzero tells libopusenc that the write failed. The flag is kept besides, so that check() can
// tell a failed sink from a failed encoder.
int OpusEncoder::take(void* self, const unsigned char* data, int n)
{
    auto* e = static_cast<OpusEncoder*>(self);
    if (n > 0 && !e->sink_(data, static_cast<std::size_t>(n))) {
        e->sink_failed_ = true;
        return 1;
    }
    return 0;
}

std::unique_ptr<OpusEncoder> OpusEncoder::open(const EncoderSettings& settings, Sink sink, std::string& error)
{
    std::unique_ptr<OpusEncoder> e(new OpusEncoder(std::move(sink)));
    OggOpusComments* comments = comments_titled(settings.title);
    if (!comments) {
        error = "the Opus encoder could not be made";
        return nullptr;
    }
    // The close callback does nothing: whatever the sink writes to is closed by its owner.
    const OpusEncCallbacks callbacks{[](void* self, const unsigned char* data, opus_int32 n) { return take(self, data, n); },
                                     [](void*) { return 0; }};
    int status = OPE_OK;
    e->enc_ = ope_encoder_create_callbacks(&callbacks, e.get(), comments, settings.in_rate_hz, 1, 0, &status);
    // The encoder has its own copy of the comments by now, so they are freed whether or not it was
    // made.
    ope_comments_destroy(comments);
    if (!e->enc_) {
        error = std::string("the Opus encoder does not take ") + std::to_string(settings.in_rate_hz) + " Hz (" +
                ope_strerror(status) + ")";
        return nullptr;
    }
    ope_encoder_ctl(e->enc_, OPUS_SET_BITRATE(settings.kbps * 1000));
    ope_encoder_ctl(e->enc_, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    // The delay is counted in samples at 48 kHz, whatever the input rate: 250 ms * 48 = 12000.
    ope_encoder_ctl(e->enc_, OPE_SET_MUXING_DELAY(page_ms * 48));
    return e;
}

bool OpusEncoder::check(int status)
{
    // Asked before the status, so the message names the sink and not the library error that
    // followed from it.
    if (sink_failed_) {
        if (error_.empty()) error_ = "the encoded audio could not be written";
        return false;
    }
    if (status != OPE_OK) {
        error_ = std::string("the Opus encoder failed (") + ope_strerror(status) + ")";
        return false;
    }
    return true;
}

bool OpusEncoder::write(const std::int16_t* pcm, std::size_t n)
{
    if (finished_ || sink_failed_) return false;
    // Keeps each count within the library's int: 100000 samples go as 65536 and then 34464.
    constexpr std::size_t piece = 1 << 16;
    while (n > 0) {
        const std::size_t take_n = std::min(n, piece);
        if (!check(ope_encoder_write(enc_, pcm, static_cast<int>(take_n)))) return false;
        pcm += take_n;
        n -= take_n;
    }
    return true;
}

bool OpusEncoder::retitle(const std::string& title)
{
    if (finished_ || sink_failed_) return false;
    OggOpusComments* comments = comments_titled(title);
    if (!comments) {
        error_ = "the Opus encoder could not take a title";
        return false;
    }
    const int status = ope_encoder_chain_current(enc_, comments);
    ope_comments_destroy(comments);
    return check(status);
}

bool OpusEncoder::finish()
{
    if (finished_) return true;
    finished_ = true;
    // Draining pushes the held audio through take(), so the sink must still work at this point.
    return check(ope_encoder_drain(enc_));
}

} // namespace encode

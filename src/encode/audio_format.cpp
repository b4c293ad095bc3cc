/*
 * Ties each audio format to its name, file ending, media type and encoder. WAV is the fallback:
 * its case breaks out of each switch to the return below. A new format needs its place in the two
 * lists that are searched as well as in the switches.
 */
#include "encode/audio_format.hpp"

#include "encode/mp3_encoder.hpp"
#include "encode/opus_encoder.hpp"

#include <filesystem>

namespace encode {

std::optional<AudioFormat> parse_audio_format(std::string_view name)
{
    for (const AudioFormat f : {AudioFormat::wav, AudioFormat::mp3, AudioFormat::opus})
        if (name == format_name(f)) return f;
    return std::nullopt;
}

const char* format_name(AudioFormat f)
{
    switch (f) {
    case AudioFormat::mp3: return "mp3";
    case AudioFormat::opus: return "opus";
    case AudioFormat::wav: break;
    }
    return "wav";
}

const char* extension(AudioFormat f)
{
    switch (f) {
    case AudioFormat::mp3: return ".mp3";
    case AudioFormat::opus: return ".opus";
    case AudioFormat::wav: break;
    }
    return ".wav";
}

const char* media_type(AudioFormat f)
{
    switch (f) {
    case AudioFormat::mp3: return "audio/mpeg";
    case AudioFormat::opus: return "audio/ogg";
    case AudioFormat::wav: break;
    }
    return "audio/wav";
}

AudioFormat format_of(const std::string& path)
{
    // Only the last ending counts, and case matters: "a.mp3" is MP3, while "a.MP3" and
    // "a.mp3.part" come out as WAV.
    const std::string ext = std::filesystem::path(path).extension().string();
    for (const AudioFormat f : {AudioFormat::mp3, AudioFormat::opus})
        if (ext == extension(f)) return f;
    return AudioFormat::wav;
}

std::unique_ptr<Encoder> make_encoder(AudioFormat f, const EncoderSettings& settings, Sink sink, std::string& error)
{
    switch (f) {
    case AudioFormat::mp3: return Mp3Encoder::open(settings, std::move(sink), error);
    case AudioFormat::opus: return OpusEncoder::open(settings, std::move(sink), error);
    case AudioFormat::wav: break;
    }
    // Reached for WAV, so callers must branch off before asking for an encoder, as
    // AudioFile::create does.
    error = "WAV is written by libsndfile, not by an encoder";
    return nullptr;
}

} // namespace encode

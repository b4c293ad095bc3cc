// The formats a recording is written in, with the name ending and media
// type that the files, the uploads and the page give them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "encode/encoder.hpp"

namespace encode {

enum class AudioFormat { wav, mp3, opus };

// "wav", "mp3" or "opus"; nothing for anything else.
std::optional<AudioFormat> parse_audio_format(std::string_view name);
const char* format_name(AudioFormat f);
const char* extension(AudioFormat f);   // ".wav", ".mp3", ".opus"
const char* media_type(AudioFormat f);  // "audio/wav", "audio/mpeg", "audio/ogg"
// A recording's format by its name's ending: WAV for any other.
AudioFormat format_of(const std::string& path);

// An encoder of a compressed format (not WAV, which libsndfile writes):
// null with `error` set when it cannot be made.
std::unique_ptr<Encoder> make_encoder(AudioFormat f, const EncoderSettings& settings, Sink sink, std::string& error);

} // namespace encode

// Where the live stream goes: icecast://[USER@]HOST:PORT/MOUNT, and the
// format it is sent in. The password never comes in the address: it is
// read from a file of its own.
#pragma once

#include "encode/audio_format.hpp"

#include <optional>
#include <string>

namespace site {

struct IcecastAddress {
    std::string host;
    int port = 8000;
    std::string mount;            // "/scanner.mp3"
    std::string user = "source";
    encode::AudioFormat format = encode::AudioFormat::opus;

    std::string text() const;     // "HOST:PORT/MOUNT", for sentences
};

// `format` is "mp3", "opus" or empty: then the mount's ending says (.mp3;
// .ogg or .opus), else a Broadcastify server takes MP3 and any other Opus.
// Nothing, with `error` one sentence, when the address cannot be used.
std::optional<IcecastAddress> parse_icecast_address(const std::string& url, const std::string& format, std::string& error);

} // namespace site

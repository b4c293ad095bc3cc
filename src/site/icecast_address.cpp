#include "site/icecast_address.hpp"

#include <charconv>

namespace site {

std::string IcecastAddress::text() const { return host + ":" + std::to_string(port) + mount; }

std::optional<IcecastAddress> parse_icecast_address(const std::string& url, const std::string& format, std::string& error)
{
    const std::string scheme = "icecast://";
    const auto bad = [&](const std::string& why) {
        error = "--icecast " + url + ": " + why + "; write it as icecast://HOST:PORT/MOUNT.";
        return std::nullopt;
    };
    if (!url.starts_with(scheme)) return bad("it does not begin with icecast://");
    std::string rest = url.substr(scheme.size());
    IcecastAddress a;
    const auto slash = rest.find('/');
    // A slash with nothing after it is refused too, so an accepted mount has at least one
    // character after its slash.
    if (slash == std::string::npos || slash + 1 == rest.size()) return bad("it names no mount point");
    a.mount = rest.substr(slash);
    rest.resize(slash);
    if (const auto at = rest.rfind('@'); at != std::string::npos) {
        a.user = rest.substr(0, at);
        rest.erase(0, at + 1);
        if (a.user.find(':') != std::string::npos)
            return bad("the password goes in the --icecast-auth file, never in the address");
        if (a.user.empty()) return bad("the user before @ is empty");
    }
    std::string port = "8000";
    // The colons inside the brackets belong to the address: [::1]:8001 gives host ::1 and port
    // 8001, and [::1] alone keeps port 8000.
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) return bad("an IPv6 address is not closed with ]");
        a.host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') return bad("something other than :PORT follows the address");
            port = rest.substr(close + 2);
        }
    } else if (const auto colon = rest.rfind(':'); colon != std::string::npos) {
        a.host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    } else {
        a.host = rest;
    }
    if (a.host.empty()) return bad("it names no host");
    int p = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    // An empty port fails in from_chars, 80x stops it short of the text's end, and 0 or 70000 is
    // out of range.
    if (ec != std::errc() || end != port.data() + port.size() || p < 1 || p > 65535)
        return bad("the port \"" + port + "\" is not a number from 1 to 65535");
    a.port = p;
    for (const char c : a.mount)
        if (static_cast<unsigned char>(c) < 0x21 || c == '?' || c == '#' || c == '%')
            return bad("the mount point holds a space, a control character, ?, # or %");
    if (!format.empty()) {
        // A given format wins over the mount's ending; wav is a known format but is refused here.
        const auto f = encode::parse_audio_format(format);
        if (!f || *f == encode::AudioFormat::wav) {
            error = "--icecast-format takes mp3 or opus, not \"" + format + "\".";
            return std::nullopt;
        }
        a.format = *f;
    } else if (a.mount.ends_with(".mp3")) {
        a.format = encode::AudioFormat::mp3;
    } else if (a.mount.ends_with(".ogg") || a.mount.ends_with(".opus")) {
        a.format = encode::AudioFormat::opus;
    } else {
        // Broadcastify feeds take MP3 only, on mounts without an ending.
        a.format = a.host.ends_with("broadcastify.com") ? encode::AudioFormat::mp3 : encode::AudioFormat::opus;
    }
    return a;
}

} // namespace site

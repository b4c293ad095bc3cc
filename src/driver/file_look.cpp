/*
 * Guesses what an input holds from its first bytes and turns the guess into a sentence for the
 * user. look_at_file reads the head once and tries sound header, text, edge records and IQ samples
 * in that order; the first test that fits sets the kind. The order goes from exact signs to
 * statistics, as the IQ test names some format for any head of 1024 bytes or more. The edge and IQ
 * sentences are built on that look, while the audio one uses just its arguments.
 */
#include "driver/file_look.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace driver {

namespace {

// Bounds the memory and time of one look. As a multiple of 8 it holds whole cf32 pairs when the
// file is long enough.
constexpr std::size_t head_bytes = 256 * 1024;

// Joins two bytes low byte first, whatever the host's byte order or the pointer's alignment: 0x34
// 0x12 gives 0x1234. The caller makes sure that p[1] exists.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The headers of the sound files people have at hand.
std::string sound_header(const std::vector<unsigned char>& b)
{
    // The size is tested before the compare, so a head shorter than the magic is no match rather
    // than a read past the end.
    const auto at = [&b](std::size_t offset, std::string_view magic) {
        return b.size() >= offset + magic.size() && std::memcmp(b.data() + offset, magic.data(), magic.size()) == 0;
    };
    // RIFF alone is not enough, since other containers such as AVI start with it too; the form
    // type at offset 8 settles it. RF64 is the variant for very large files.
    if ((at(0, "RIFF") || at(0, "RF64")) && at(8, "WAVE")) {
        // The channel count tells speaker audio from a 2-channel IQ recording.
        std::string text = "a WAV sound file (RIFF header)";
        // The count is at bytes 22 and 23, hence the 24 bytes asked for, and just when the fmt
        // chunk comes first. With another chunk in front the text goes without a count.
        if (at(12, "fmt ") && b.size() >= 24) {
            const int channels = le16(&b[22]);
            text = "a WAV sound file (RIFF header, " + std::to_string(channels) + (channels == 1 ? " channel)" : " channels)");
        }
        return text;
    }
    if (at(0, "fLaC")) return "a FLAC sound file";
    if (at(0, "OggS")) return "an Ogg sound file";
    if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) return "an AIFF sound file";
    if (at(0, ".snd")) return "an AU sound file";
    // An MP3 without an ID3 tag starts with a frame header. The mask keeps the last three sync
    // bits and the two layer bits, and leaves out version and protection: 0xFB & 0xE6 is 0xE2,
    // Layer III.
    if (at(0, "ID3") || (b.size() >= 2 && b[0] == 0xFF && (b[1] & 0xE6) == 0xE2)) return "an MP3 sound file";
    return {};
}

// Counts printable ASCII and line or tab characters in the first 4096 bytes. Zero bytes would pass
// as text (0 >= 0), so the caller rules out an empty head first.
bool looks_like_text(const std::vector<unsigned char>& b)
{
    const std::size_t n = std::min<std::size_t>(b.size(), 4096);
    std::size_t printable = 0;
    for (std::size_t k = 0; k < n; ++k)
        if ((b[k] >= 0x20 && b[k] < 0x7F) || b[k] == '\n' || b[k] == '\r' || b[k] == '\t') ++printable;
    // Whole-number percent: of 4096 bytes at least 4015 must be printable, which leaves room for
    // 81 others, such as accented letters in UTF-8.
    return printable * 100 >= n * 98;
}

// Edge records alternate their level bit, one edge to the next, and no edge
// takes no time; samples of any kind seldom do both.
bool looks_like_edges(const std::vector<unsigned char>& b)
{
    // A record is two bytes; an odd last byte is left out. Under 64 records the shares below would
    // say too little.
    const std::size_t n = b.size() / 2;
    if (n < 64) return false;
    std::size_t alternating = 0, zero = 0;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        const std::uint16_t r = le16(&b[2 * k]), next = le16(&b[2 * k + 2]);
        // The XOR leaves the top bit set when the two levels differ. The zero test below takes the
        // low 14 bits as the time and ignores bit 14.
        if ((r ^ next) & 0x8000) ++alternating;
        if ((r & 0x3FFF) == 0) ++zero;
    }
    // There are n - 1 pairs, and zero times are counted over the same range. With 64 records, 57
    // of the 63 pairs must alternate and at most 3 times may be zero.
    return alternating * 100 >= (n - 1) * 90 && zero * 100 < n * 5;
}

// The IQ format the samples fit best. Floats are told by their exponents.
// Read in the wrong integer format, samples jump: cu8 and cs8 differ by
// where zero is, so each sample crossing it jumps by nearly full scale, and
// the low byte of cs16 read as a sample of its own is noise. Each channel
// is compared with its own next sample, in shares of full scale; the
// smoothest reading wins.
std::optional<iq::IqFormat> iq_format_of(const std::vector<unsigned char>& b)
{
    // Rounded down to 8 bytes, the size of one cf32 pair, so that no reading below ends in the
    // middle of a sample.
    const std::size_t n = b.size() & ~std::size_t{7};
    if (n < 1024) return std::nullopt;
    std::size_t plausible = 0;
    for (std::size_t k = 0; k < n; k += 4) {
        float f;
        std::memcpy(&f, &b[k], sizeof f);
        const float a = std::fabs(f);
        // The range from 1e-7 to 1e3 covers about 33 of a float's 256 exponents, so integer
        // samples read as floats mostly fall outside it. Zero is let in for silence, and NaN and
        // infinity are not.
        if (std::isfinite(f) && (a == 0.0f || (a >= 1e-7f && a <= 1e3f))) ++plausible;
    }
    if (plausible * 100 >= (n / 4) * 95) return iq::IqFormat::cf32;

    const auto s8 = [&b](std::size_t k) { return static_cast<int>(static_cast<std::int8_t>(b[k])); };
    const auto s16 = [&b](std::size_t k) { return static_cast<int>(static_cast<std::int16_t>(le16(&b[k]))); };
    double rough_unsigned = 0, rough_signed = 0, rough_16 = 0;
    for (std::size_t k = 0; k + 2 < n; ++k) {
        rough_unsigned += std::abs(static_cast<int>(b[k + 2]) - static_cast<int>(b[k]));
        rough_signed += std::abs(s8(k + 2) - s8(k));
    }
    // Here a channel's next sample is four bytes on, and k + 5 is the last byte read. That makes n
    // / 2 - 2 differences, the divisor used below.
    for (std::size_t k = 0; k + 5 < n; k += 2) rough_16 += std::abs(s16(k + 4) - s16(k));
    rough_unsigned /= 256.0 * static_cast<double>(n - 2);
    rough_signed /= 256.0 * static_cast<double>(n - 2);
    rough_16 /= 65536.0 * static_cast<double>(n / 2 - 2);
    // Read as cs16, an 8-bit recording takes its value mostly from the upper byte of a pair and
    // can come out nearly as smooth, so cs16 must win clearly. With 0.05 and 0.08 for the 8-bit
    // readings it needs less than 0.035. A tie between those two goes to cu8.
    if (rough_16 < 0.7 * std::min(rough_unsigned, rough_signed)) return iq::IqFormat::cs16;
    return rough_unsigned <= rough_signed ? iq::IqFormat::cu8 : iq::IqFormat::cs8;
}

} // namespace

FileLook look_at_file(const std::string& path)
{
    FileLook look;
    struct stat st {};
    // "-" is tested before stat, so a file of that name is never looked up. A path that stat
    // cannot find ends here as well.
    if (path == "-" || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        look.kind = FileLook::Kind::not_a_file;
        return look;
    }
    // The size of the whole file, not of the head: the IQ sentence works out the duration from it.
    look.bytes = static_cast<std::uint64_t>(st.st_size);
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> b(static_cast<std::size_t>(std::min<std::uint64_t>(look.bytes, head_bytes)));
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    // Cut to what was really read, so the tests never count the zeros the vector was filled with.
    b.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    if (b.empty()) {
        look.kind = FileLook::Kind::empty;
        return look;
    }
    // Once the earlier tests have failed, a head under 1024 bytes fits no IQ format either and
    // keeps the kind unknown.
    if (look.sound = sound_header(b); !look.sound.empty()) look.kind = FileLook::Kind::sound;
    else if (looks_like_text(b)) look.kind = FileLook::Kind::text;
    else if (looks_like_edges(b)) look.kind = FileLook::Kind::edges;
    else if ((look.iq_format = iq_format_of(b))) look.kind = FileLook::Kind::iq;
    return look;
}

namespace {

std::string named(const std::string& path) { return path == "-" ? std::string("standard input") : path; }

std::string seconds_text(double s)
{
    char text[32];
    // One decimal below ten seconds, none from there on: 7.46 gives "7.5" and 83.4 gives "83".
    std::snprintf(text, sizeof text, s < 10 ? "%.1f" : "%.0f", s);
    return text;
}

} // namespace

std::string nothing_decoded_from_edges(const std::string& path)
{
    const FileLook look = look_at_file(path);
    const std::string p = named(path);
    switch (look.kind) {
    case FileLook::Kind::empty: return p + " is empty: there were no edge records to decode.";
    case FileLook::Kind::sound: return p + " is " + look.sound + ", not edge records: give discriminator audio to --audio.";
    case FileLook::Kind::text: return p + " is text, not edge records: --replay reads the binary records --record writes.";
    // Dereferencing is sound here because look_at_file sets this kind just when iq_format holds a
    // value.
    case FileLook::Kind::iq:
        return p + " looks like IQ samples (" + iq::info(*look.iq_format).name +
               "), not edge records: give it to --iq with --iq-rate and --center.";
    case FileLook::Kind::edges:
        return "No message decoded from the edge records of " + p +
               ": check that they were taken from a control channel, and the slicer's level.";
    // Reached for a pipe, a path that is gone and a head too short to tell.
    default:
        return "No message decoded from " + p +
               ": check that it holds edge records as --record writes them (not audio or IQ), taken from a control channel.";
    }
}

// Works without a look at the file, so it serves standard input as well; there it also names the
// sample format the raw audio must have.
std::string nothing_decoded_from_audio(const std::string& path, long rate_hz)
{
    const std::string p = named(path);
    std::string sentence = "No message decoded from the audio of " + p + " (" + std::to_string(rate_hz) +
                           " Hz): check that it is the receiver's discriminator output on a control channel, not filtered speaker audio";
    if (path == "-") sentence += ", and that the raw audio is mono S16_LE at --rate";
    return sentence + ".";
}

std::string nothing_decoded_from_iq(const std::string& path, iq::IqFormat format, const std::string& format_from,
                                    double rate_hz)
{
    const FileLook look = look_at_file(path);
    const std::string p = named(path);
    const char* given = iq::info(format).name;
    switch (look.kind) {
    case FileLook::Kind::empty: return p + " is empty: there were no IQ samples to decode.";
    case FileLook::Kind::sound:
        return p + " is " + look.sound +
               ", not raw IQ samples: give discriminator audio to --audio, and IQ raw as rtl_sdr writes it or as SigMF.";
    case FileLook::Kind::text: return p + " is text, not IQ samples: give the raw samples (for SigMF, the .sigmf-data file).";
    case FileLook::Kind::edges: return p + " holds edge records, not IQ samples: give it to --replay.";
    default: break;
    }
    // The kind is compared first, since iq_format is empty for the others. A format that differs
    // from the one used is the likeliest cause, so it is named with the option that corrects it.
    if (look.kind == FileLook::Kind::iq && *look.iq_format != format)
        return "No message decoded from " + p + ": its samples look like " + iq::info(*look.iq_format).name + ", not " +
               given + " as " + format_from + " says; give --iq-format " + iq::info(*look.iq_format).name + ".";
    std::string sentence = "No message decoded from " + p;
    if (look.kind == FileLook::Kind::iq) sentence += std::string(", whose samples look like ") + given + " as read";
    // A pipe leaves bytes at 0 and gets no duration; the rate test keeps the division from zero.
    // For example 48,000,000 bytes at 4 bytes a sample and 1,200,000 Hz last 10 s.
    if (look.bytes > 0 && rate_hz > 0)
        sentence += "; at " + std::to_string(static_cast<long>(rate_hz)) + " Hz it lasts " +
                    seconds_text(static_cast<double>(look.bytes) / static_cast<double>(iq::info(format).bytes) / rate_hz) +
                    " s";
    return sentence + ": check --iq-rate, --center and --control.";
}

} // namespace driver

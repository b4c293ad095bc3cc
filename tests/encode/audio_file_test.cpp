// Recordings in each format, decoded back by the standard players: the
// tones come out where they went in, titles chain in Ogg, and a full disk
// is an error, never a silent short file.
#include "encode/audio_file.hpp"
#include "encode/audio_format.hpp"
#include "support/decoded_audio.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"
#include "support/tone.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <numbers>
#include <vector>

namespace {

using encode::AudioFormat;

std::vector<std::int16_t> tone_pcm(double hz, std::size_t n)
{
    std::vector<std::int16_t> pcm(n);
    for (std::size_t k = 0; k < n; ++k)
        pcm[k] = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(k) / 16000.0));
    return pcm;
}

// One second of each tone, in the demodulator's pieces.
void write_two_tones(encode::AudioFile& f)
{
    for (const double hz : {1000.0, 1500.0}) {
        const auto pcm = tone_pcm(hz, 16000);
        for (std::size_t at = 0; at < pcm.size(); at += 320) ASSERT_TRUE(f.write(pcm.data() + at, 320)) << f.error();
    }
}

} // namespace

TEST(AudioFile, EachFormatDecodesToItsTonesInOrder)
{
    test_support::Scratch scratch;
    struct Case {
        AudioFormat format;
        const char* name;
        const char* ext;
        const char* type;
    };
    for (const Case c : {Case{AudioFormat::wav, "wav", ".wav", "audio/wav"}, Case{AudioFormat::mp3, "mp3", ".mp3", "audio/mpeg"},
                         Case{AudioFormat::opus, "opus", ".opus", "audio/ogg"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode::parse_audio_format(c.name), c.format);
        EXPECT_STREQ(encode::extension(c.format), c.ext);
        EXPECT_STREQ(encode::media_type(c.format), c.type);
        const std::string path = scratch / (std::string("call") + c.ext);
        EXPECT_EQ(encode::format_of(path), c.format);
        std::string error;
        auto f = encode::AudioFile::create(path, c.format, 16000, error);
        ASSERT_TRUE(f) << error;
        write_two_tones(*f);
        // A compressed file takes its name only once whole; a WAV's header says so itself.
        EXPECT_EQ(std::filesystem::exists(path), c.format == AudioFormat::wav);
        ASSERT_TRUE(f->close()) << f->error();
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_FALSE(std::filesystem::exists(path + ".part"));
        const auto pcm = test_support::decoded_pcm(path);
        // MP3 adds its encoder's delay and a frame's padding; Opus says its own, which players cut.
        EXPECT_NEAR(static_cast<double>(pcm.size()) / 16000.0, c.format == AudioFormat::mp3 ? 2.09 : 2.0, 0.005);
        for (const auto& [at, hz, other] : {std::tuple{4000u, 1000.0, 1500.0}, std::tuple{24000u, 1500.0, 1000.0}}) {
            EXPECT_GT(tone::share(pcm, at, 1600, hz), 0.8) << hz << " Hz at " << at;
            EXPECT_LT(tone::share(pcm, at, 1600, other), 0.02) << other << " Hz at " << at;
        }
    }
    EXPECT_FALSE(encode::parse_audio_format("flac"));
    EXPECT_EQ(encode::format_of("calls/a.json"), AudioFormat::wav);
}

TEST(AudioFile, AFullDiskOrAMissingFolderIsAnErrorWithItsReason)
{
    test_support::Scratch scratch;
    for (const AudioFormat format : {AudioFormat::wav, AudioFormat::mp3, AudioFormat::opus}) {
        SCOPED_TRACE(encode::format_name(format));
        std::string error;
        EXPECT_FALSE(encode::AudioFile::create(scratch / "missing/call.x", format, 16000, error));
        EXPECT_NE(error.find("No such file"), std::string::npos) << error;
        // A disk that fills after 20 kB: the file size limit stands in for it.
        const std::string path = scratch / (std::string("full") + encode::extension(format));
        auto f = encode::AudioFile::create(path, format, 16000, error);
        ASSERT_TRUE(f) << error;
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = 20000;
        ::setrlimit(RLIMIT_FSIZE, &small);
        const auto pcm = tone_pcm(1000, 16000);
        bool ok = true;
        for (int k = 0; k < 60 && ok; ++k) ok = f->write(pcm.data(), pcm.size());
        ok = f->close() && ok;
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        EXPECT_FALSE(ok);
        EXPECT_NE(f->error().find("File too large"), std::string::npos) << f->error();
        // What fitted keeps the name.
        EXPECT_TRUE(std::filesystem::exists(path));
    }
}

// A new title ends the Ogg stream and chains the next, which players play on without a gap.
TEST(OpusEncoder, ANewTitleChainsAStreamThatPlaysOn)
{
    test_support::Scratch scratch;
    const std::string path = scratch / "chained.opus";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(out);
    std::string error;
    encode::EncoderSettings settings;
    settings.title = "Fire Disp";
    auto e = encode::make_encoder(AudioFormat::opus, settings,
                                  [out](const unsigned char* d, std::size_t n) { return std::fwrite(d, 1, n, out) == n; }, error);
    ASSERT_TRUE(e) << error;
    const auto a = tone_pcm(1000, 16000), b = tone_pcm(1500, 16000);
    ASSERT_TRUE(e->write(a.data(), a.size()));
    ASSERT_TRUE(e->retitle("419 (1A3)"));
    ASSERT_TRUE(e->write(b.data(), b.size()));
    ASSERT_TRUE(e->finish());
    std::fclose(out);
    ASSERT_EQ(test_support::run_shell("opusinfo '" + path + "' > " + scratch / "info.txt"), 0);
    const std::string info = test_support::read_file(scratch / "info.txt");
    const auto first = info.find("TITLE=Fire Disp"), second = info.find("TITLE=419 (1A3)");
    EXPECT_NE(first, std::string::npos) << info;
    EXPECT_NE(second, std::string::npos) << info;
    EXPECT_LT(first, second);
    const auto pcm = test_support::decoded_pcm(path);
    EXPECT_GT(tone::share(pcm, 4000, 1600, 1000), 0.8);
    EXPECT_GT(tone::share(pcm, 24000, 1600, 1500), 0.8);
}

// The software slicer on arbitrary S16 samples: crossings come in time
// order, alternate in level and lie within the audio given; and any split of
// the stream into blocks gives the same crossings as one call.
//
// Input: byte 0 picks the rate, byte 1 the block sizes of the split run,
// then little-endian signed 16-bit mono samples.

#include "fuzz_check.hpp"

#include "capture/audio_slicer.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

struct Crossings : capture::AudioSlicer::Sink {
    std::vector<std::pair<std::uint64_t, int>> seen;
    void crossing(std::uint64_t time_ticks, int level) override
    {
        FUZZ_CHECK(level == 0 || level == 1, "level %d", level);
        if (!seen.empty()) {
            FUZZ_CHECK(time_ticks >= seen.back().first, "crossing at %llu after one at %llu",
                       static_cast<unsigned long long>(time_ticks), static_cast<unsigned long long>(seen.back().first));
            FUZZ_CHECK(level != seen.back().second, "two crossings to level %d", level);
        }
        seen.emplace_back(time_ticks, level);
    }
};

long rate_of(std::uint8_t b)
{
    static constexpr std::array<long, 8> common{22050, 24000, 32000, 44100, 48000, 96000, 192000, 50000};
    return b < 128 ? common[b % common.size()] : 22050 + (b - 128) * 1338;  // up to 191976
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    const long rate = rate_of(data[0]);
    const std::size_t first_block = 1 + data[1] % 61, later_block = 1 + data[1] / 61 * 97;
    std::vector<float> x;
    for (std::size_t p = 2; p + 1 < size; p += 2)
        x.push_back(static_cast<std::int16_t>(data[p] | data[p + 1] << 8) / 32768.0f);

    capture::AudioSlicer whole(rate);
    Crossings a;
    whole.process(x.data(), x.size(), a);
    FUZZ_CHECK(whole.samples() == x.size(), "%llu samples counted of %zu",
               static_cast<unsigned long long>(whole.samples()), x.size());
    const std::uint64_t end_ticks = x.size() * capture::AudioSlicer::ticks_per_second / static_cast<std::uint64_t>(rate);
    if (!a.seen.empty())
        FUZZ_CHECK(a.seen.back().first <= end_ticks, "a crossing at %llu, past the audio's end at %llu",
                   static_cast<unsigned long long>(a.seen.back().first), static_cast<unsigned long long>(end_ticks));

    capture::AudioSlicer split(rate);
    Crossings b;
    for (std::size_t at = 0, n = first_block; at < x.size(); at += n, n = later_block)
        split.process(x.data() + at, std::min(n, x.size() - at), b);
    FUZZ_CHECK(a.seen == b.seen, "%zu crossings in one call, %zu in blocks of %zu then %zu", a.seen.size(),
               b.seen.size(), first_block, later_block);

    // reset() starts over as a fresh slicer would.
    whole.reset();
    Crossings c;
    whole.process(x.data(), x.size(), c);
    FUZZ_CHECK(a.seen == c.seen, "%zu crossings, %zu after reset()", a.seen.size(), c.seen.size());
    return 0;
}

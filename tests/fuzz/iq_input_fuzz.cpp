// IQ input on arbitrary bytes. Byte 0 picks what is fed: even, the rest as
// SigMF metadata beside a small data file, which is read without a crash and,
// when accepted, gives a usable format, rate and centre; odd, the rest as
// samples in the format picked by bits 1-2, through the control channel's
// search and demodulation and a voice channel: crossings in time order,
// alternating, never past the samples given.

#include "fuzz_check.hpp"

#include "iq/control_receiver.hpp"
#include "iq/iq_format.hpp"
#include "iq/sigmf.hpp"
#include "iq/voice_channel.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Crossings : capture::AudioSlicer::Sink {
    std::uint64_t last = 0;
    int level = -1;
    void crossing(std::uint64_t t, int l) override
    {
        FUZZ_CHECK(t >= last, "crossing at %llu after %llu", static_cast<unsigned long long>(t),
                   static_cast<unsigned long long>(last));
        FUZZ_CHECK(l != level, "two crossings to level %d", l);
        last = t;
        level = l;
    }
};

const std::string stem = "/tmp/edacs-fuzz-sigmf-" + std::to_string(getpid());

void put(const std::string& path, const std::uint8_t* data, std::size_t n)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (n && std::fwrite(data, 1, n, f) != n) || std::fclose(f) != 0) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    if ((data[0] & 1) == 0) {
        const std::uint8_t four[4] = {1, 2, 3, 4};
        put(stem + ".sigmf-data", four, data[0] % 5);
        put(stem + ".sigmf-meta", data + 1, size - 1);
        const iq::SigmfRecording r = iq::read_sigmf(stem + ".sigmf-meta");
        // What is given lies in the options' ranges, whatever else is wrong.
        if (r.rate_hz) FUZZ_CHECK(*r.rate_hz >= iq::min_rate_hz && *r.rate_hz <= iq::max_rate_hz, "rate %g", *r.rate_hz);
        if (r.center_hz)
            FUZZ_CHECK(*r.center_hz >= iq::min_center_hz && *r.center_hz <= iq::max_center_hz, "centre %g", *r.center_hz);
        if (r.format) FUZZ_CHECK((data[0] % 5) % iq::info(*r.format).bytes == 0, "a part sample accepted");
        FUZZ_CHECK(!r.fault.empty() || (r.rate_hz && r.center_hz && r.format), "a field missing without a fault");
        return 0;
    }
    const iq::IqFormat format = iq::iq_formats[(data[0] >> 1) & 3].format;
    const std::size_t n = (size - 1) / iq::info(format).bytes;
    std::vector<std::complex<float>> band(n);
    iq::decode_iq(data + 1, n, format, band.data());
    iq::ControlSettings s;
    s.rate_hz = 96000;
    s.center_hz = 851.0125e6;
    iq::ControlReceiver receiver(s);
    iq::VoiceChannel voice(96000, 25000, 12500);
    Crossings edges;
    std::vector<std::int16_t> pcm;
    receiver.process(band.data(), n, edges);
    voice.process(band.data(), n, pcm);
    receiver.finish(edges);
    FUZZ_CHECK(std::isfinite(receiver.ppm()), "the error is %g", receiver.ppm());
    FUZZ_CHECK(edges.last <= (n + 1) * capture::AudioSlicer::ticks_per_second / 96000 + 1, "crossing past the end");
    FUZZ_CHECK(pcm.size() <= n / 6 + 2, "%zu audio samples from %zu band samples", pcm.size(), n);
    return 0;
}

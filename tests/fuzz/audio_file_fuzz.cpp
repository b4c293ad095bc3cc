// Arbitrary bytes as an audio input through the audio edge source, the PC
// stand-ins and comint into the ring: as a sound file (any format
// libsndfile reads) or, with the first byte odd, as raw S16 on a
// redirected standard input. The source ends by itself, a file loses no
// record, records alternate in level, and every sentence is one line.

#include "fuzz_check.hpp"

#include "capture/audio_source.hpp"
#include "capture/edge_capture.hpp"
#include "capture/slicer_interrupt.hpp"
#include "capture/ring_buffer.hpp"
#include "platform/port_space.hpp"
#include "platform/vector_table.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Scratch {
    std::string path;
    Scratch()
    {
        char tmpl[] = "/tmp/edacs-fuzz-audio-XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd < 0) std::abort();
        close(fd);
        path = tmpl;
    }
    ~Scratch() { unlink(path.c_str()); }
};

void check_sentence(const std::string& s, const char* what)
{
    FUZZ_CHECK(s.find('\n') == std::string::npos && (s.empty() || s.back() == '.'), "%s: \"%s\"", what, s.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    static Scratch scratch;
    const bool raw = data[0] & 1;
    {
        std::FILE* f = std::fopen(scratch.path.c_str(), "wb");
        if (!f || std::fwrite(data + 1, 1, size - 1, f) != size - 1 || std::fclose(f) != 0) std::abort();
    }
    const int fd = raw ? open(scratch.path.c_str(), O_RDONLY | O_CLOEXEC) : 0;
    if (fd < 0) std::abort();

    std::vector<std::uint16_t> taken;
    std::uint64_t edges = 0;
    {
        platform::PortSpace ports{0x3F8, 0xB8};
        platform::VectorTable vectors;
        capture::RingBuffer ring;
        capture::EdgeCapture cap{ports, ring, 0x3F8};
        capture::AudioSource source(ring, raw ? "-" : scratch.path, 22050 + (data[0] >> 1) * 1337, 0.0, ports,
                                    vectors, fd);
        if (!source.open()) {
            FUZZ_CHECK(!source.error().empty(), "open failed without a sentence");
            check_sentence(source.error(), "open error");
        } else {
            // The start-up order: the slicer's interrupt, then the source.
            capture::SlicerInterrupt interrupt(ports, vectors, cap, capture::slicer_port(1));
            source.start();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            for (;;) {
                while (ring.has_unread()) taken.push_back(ring.take());
                if (source.finished() && !ring.has_unread()) break;
                FUZZ_CHECK(std::chrono::steady_clock::now() < until, "the source did not end");
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            source.stop();
            edges = source.edges();
            FUZZ_CHECK(ring.lost() == 0 && source.lost() == 0, "a file lost %llu records in the ring, %llu before",
                       static_cast<unsigned long long>(ring.lost()), static_cast<unsigned long long>(source.lost()));
            check_sentence(source.error(), "error");
            for (const auto& w : source.take_warnings()) check_sentence(w, "warning");
        }
    }
    if (raw) close(fd);
    FUZZ_CHECK(taken.size() == edges, "%zu records for %llu edges", taken.size(),
               static_cast<unsigned long long>(edges));
    for (std::size_t k = 1; k < taken.size(); ++k)
        FUZZ_CHECK(capture::record_level(taken[k]) != capture::record_level(taken[k - 1]),
                   "records %zu and %zu both at level %d", k - 1, k, capture::record_level(taken[k]));
    return 0;
}

// Edge records through the whole chain: bit clock, frame sync, message
// decoder, tracker, status screen, following and the scanner frames.
//
// Input: a 4-byte header (followed ID, little-endian, low 11 bits; channel
// count selector), then little-endian 16-bit edge records.

#include "fuzz_check.hpp"

#include "console/screen.hpp"
#include "decode/decoder_chain.hpp"
#include "scanner/byte_channel.hpp"
#include "tracking/event_stream.hpp"
#include "tracking/tracking.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// 30 good lines, written once per process.
const std::string& freqs_file()
{
    static const std::string path = [] {
        char tmpl[] = "/tmp/edacs-fuzz-freqs-XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd < 0) std::abort();
        std::string text;
        for (int n = 1; n <= 30; ++n) {
            char line[16];
            std::snprintf(line, sizeof line, "%03d.%04d\n", 800 + n * 3 % 200, n * 125 % 10000);
            text += line;
        }
        if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
        close(fd);
        std::atexit([] { unlink(freqs_file().c_str()); });
        return std::string(tmpl);
    }();
    return path;
}

bool bcd(std::uint8_t b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; }

void check_frame(const std::vector<std::uint8_t>& f)
{
    static constexpr std::array<std::uint8_t, 7> remote{0xFE, 0xFE, 0x80, 0xE0, 0x7F, 0x02, 0xFD};
    static constexpr std::array<std::uint8_t, 7> local{0xFE, 0xFE, 0x80, 0xE0, 0x7F, 0x01, 0xFD};
    if (f.size() == 7) {
        FUZZ_CHECK(std::equal(f.begin(), f.end(), remote.begin()) || std::equal(f.begin(), f.end(), local.begin()),
                   "a 7-byte frame that is neither remote nor local mode");
        return;
    }
    FUZZ_CHECK(f.size() == 11, "a frame of %zu bytes", f.size());
    FUZZ_CHECK(f[0] == 0xFE && f[1] == 0xFE && f[2] == 0x80 && f[3] == 0xE0 && f[4] == 0x05 && f[10] == 0xFD,
               "a frequency-set frame with a wrong fixed byte");
    for (int k = 5; k <= 9; ++k) FUZZ_CHECK(bcd(f[k]), "frame byte %d is 0x%02X, not BCD", k, f[k]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) return 0;
    console::Screen screen;
    tracking::StreamClock clock;
    tracking::EventStream events(clock);
    scanner::MemoryChannel port;
    tracking::TrackingSettings settings;
    settings.iId = static_cast<std::int16_t>((data[0] | data[1] << 8) & 0x7FF);
    settings.nucha = 3 + data[2] % 29;
    settings.log_path = "/dev/null";
    settings.freqs_path = freqs_file();
    tracking::Tracking tracking(screen, events, port, settings);
    FUZZ_CHECK(tracking.show_setup().kind == tracking::SetupStatus::ok, "the frequency table did not load");
    decode::DecoderChain chain(tracking.tracker());

    const tracking::Tracker& t = tracking.channels();
    const decode::FrameSync& sync = chain.sync;
    std::size_t frames_checked = 0;
    for (std::size_t p = 4; p + 1 < size; p += 2) {
        const auto r = static_cast<std::uint16_t>(data[p] | data[p + 1] << 8);
        chain.clock.proc_edge(r);

        FUZZ_CHECK(sync.obp >= 0 && sync.obp <= 600, "obp %d", sync.obp);
        FUZZ_CHECK(sync.hof >= 0 && sync.hof <= 1000, "hof %d", sync.hof);
        FUZZ_CHECK(sync.invfla == 0 || sync.invfla == 1, "invfla %d", sync.invfla);
        for (int n = 1; n <= t.nucha(); ++n)
            FUZZ_CHECK((t.aid(n) == -1) == (t.acn(n) == 0), "LCN %d has aid %d, acn %d", n, t.aid(n), t.acn(n));
        for (; frames_checked < port.frames.size(); ++frames_checked) check_frame(port.frames[frames_checked]);
        FUZZ_CHECK(screen.wherex() >= 1 && screen.wherex() <= console::Screen::cols && screen.wherey() >= 1 &&
                       screen.wherey() <= console::Screen::rows,
                   "cursor at (%d, %d)", screen.wherex(), screen.wherey());
    }
    return 0;
}

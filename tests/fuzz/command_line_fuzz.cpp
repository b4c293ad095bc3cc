// The command line from arbitrary arguments (the input split at NULs):
// /NC: and /COM: always end up clamped, --id always in 0..0x7FF, --speed finite,
// the monitoring options within their ranges, and an
// error is one sentence on one line, even when it quotes an argument that
// holds a line end.

#include "fuzz_check.hpp"

#include "driver/options.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> args{"edacs-follow"};
    std::string arg;
    for (std::size_t k = 0; k < size; ++k) {
        if (data[k] == 0) {
            args.push_back(arg);
            arg.clear();
        } else {
            arg += static_cast<char>(data[k]);
        }
    }
    if (!arg.empty()) args.push_back(arg);
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());

    const driver::ParseResult r = driver::parse_command_line(static_cast<int>(argv.size()), argv.data());
    const driver::Options& o = r.options;
    FUZZ_CHECK(o.nucha >= 3 && o.nucha <= 31, "nucha %d", o.nucha);
    FUZZ_CHECK(o.sport >= 1 && o.sport <= 4, "sport %d", o.sport);
    if (!r.error.empty()) {
        FUZZ_CHECK(r.error.find_first_of("\r\n") == std::string::npos, "an error of more than one line: %s",
                   r.error.c_str());
        return 0;
    }
    if (r.help) return 0;
    if (o.id) FUZZ_CHECK(*o.id >= 0 && *o.id <= tracking::max_id, "--id %d", *o.id);
    FUZZ_CHECK(!o.headless || o.id || o.follow, "--headless accepted without --id or --follow");
    FUZZ_CHECK(!(o.id && o.follow), "--id and --follow both accepted");
    FUZZ_CHECK(o.afs.agency >= 1 && o.afs.fleet >= 1 && o.afs.subfleet >= 1 &&
                   o.afs.agency + o.afs.fleet + o.afs.subfleet == 11,
               "--afs %d:%d:%d accepted", o.afs.agency, o.afs.fleet, o.afs.subfleet);
    FUZZ_CHECK(std::isfinite(o.hold_s) && o.hold_s >= 0 && o.hold_s <= 3600, "--hold %f accepted", o.hold_s);
    FUZZ_CHECK(!o.park || (o.park->size() == 8 && (*o.park)[3] == '.'), "--park %s accepted", o.park->c_str());
    for (const auto* list : {o.follow ? &*o.follow : nullptr, &o.lockout})
        for (const auto& r : list ? list->ranges : std::vector<tracking::FollowList::Range>{})
            FUZZ_CHECK(r.lo >= 0 && r.lo <= r.hi && r.hi <= 0x7FF, "a follow range %d-%d", r.lo, r.hi);
    FUZZ_CHECK(o.rate >= 22050 && o.rate <= 192000, "--rate %d accepted", o.rate);
    FUZZ_CHECK(std::isfinite(o.pace()) && o.pace() >= 0, "--speed %f accepted", o.pace());
    FUZZ_CHECK(o.events != "-" || o.headless, "--events - accepted on the terminal");
    const int sources = !o.replay.empty() + !o.audio.empty() + !o.serial.empty();
    FUZZ_CHECK(sources <= 1, "%d edge sources accepted", sources);
    return 0;
}

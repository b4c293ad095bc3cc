// The talkgroups file and the follow list on arbitrary bytes: whatever
// loads is an 11-bit ID found under its own ID, no ID twice, every warning
// one line; a follow list that parses holds only ranges of 11-bit IDs.

#include "fuzz_check.hpp"

#include "tracking/follow_list.hpp"
#include "tracking/talkgroups.hpp"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = "/tmp/edacs-fuzz-talkgroups-" + std::to_string(getpid()) + ".csv";
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;

    tracking::TalkgroupTable table(path, tracking::AfsSplit{}, [](const std::string& w) {
        FUZZ_CHECK(w.find('\n') == std::string::npos && w.find('\r') == std::string::npos, "%s", w.c_str());
    });
    table.load();
    std::set<int> ids;
    for (const auto& g : table.all()) {
        FUZZ_CHECK(g.id >= 0 && g.id <= 0x7FF, "id %d", g.id);
        FUZZ_CHECK(ids.insert(g.id).second, "id %d twice", g.id);
        FUZZ_CHECK(table.find(g.id) == &g, "id %d not found under itself", g.id);
        FUZZ_CHECK(!g.priority || *g.priority >= 1, "priority %d", *g.priority);
    }

    const auto parsed = tracking::parse_follow_list(text, tracking::AfsSplit{});
    FUZZ_CHECK(parsed.list.has_value() != !parsed.bad_item.empty(), "a list and a bad item");
    if (parsed.list)
        for (const auto& r : parsed.list->ranges) FUZZ_CHECK(r.lo >= 0 && r.lo <= r.hi && r.hi <= 0x7FF, "%d-%d", r.lo, r.hi);
    return 0;
}

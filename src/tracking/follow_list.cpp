/*
 * Turns typed, comma-separated text into ID ranges and two flags, and looks an ID up in those
 * ranges. Each item is tried as a word, then an AFS value, then a single hex ID, then a dashed
 * range, and the first reading that fits is kept. One bad item refuses the whole text, so the
 * caller gets either a complete list or the item to blame.
 */
#include "tracking/follow_list.hpp"

#include "tracking/plain_text.hpp"

#include <sstream>

namespace tracking {

// Where ranges overlap, the one written first wins: with 100-10F,105 the ID 105 gives 0. The two
// flags are not consulted, so a list of just "any" gives -1.
int FollowList::position(int id) const
{
    for (std::size_t k = 0; k < ranges.size(); ++k)
        if (id >= ranges[k].lo && id <= ranges[k].hi) return static_cast<int>(k);
    return -1;
}

FollowParse parse_follow_list(const std::string& text, const AfsSplit& split)
{
    FollowParse r;
    FollowList list;
    list.text = trimmed(text);
    std::istringstream items(text);
    bool some = false;
    for (std::string raw; std::getline(items, raw, ',');) {
        const std::string item = trimmed(raw);
        const std::string word = lower_case(item);
        some = true;
        if (word == "any") {
            list.any = true;
            continue;
        }
        if (word == "talkgroups") {
            list.talkgroups = true;
            continue;
        }
        if (const auto afs = parse_afs(item, split)) {
            list.ranges.push_back({*afs, *afs});
            continue;
        }
        if (const auto id = parse_hex_id(item); id && *id <= max_id) {
            list.ranges.push_back({*id, *id});
            continue;
        }
        const auto dash = item.find('-');
        const std::string first = dash == std::string::npos ? "" : trimmed(std::string_view(item).substr(0, dash));
        const std::string last = dash == std::string::npos ? "" : trimmed(std::string_view(item).substr(dash + 1));
        const auto lo = first.size() == 3 ? parse_hex_id(first) : std::nullopt;
        const auto hi = last.size() == 3 ? parse_hex_id(last) : std::nullopt;
        // 10F-100 is refused here because its ends are reversed; both sides have three characters,
        // so `why` stays empty.
        if (!lo || !hi || *lo > *hi || *hi > max_id) {
            r.bad_item = item.empty() ? "(an empty item)" : item;
            if (dash != std::string::npos && (first.size() != 3 || last.size() != 3))
                r.why = "is neither an AFS value of the " + std::to_string(split.agency) + ":" + std::to_string(split.fleet) +
                        ":" + std::to_string(split.subfleet) + " split, written like " + format_afs(0x1A3, split) +
                        ", nor a range of two three-digit IDs such as 010-01F";
            return r;
        }
        list.ranges.push_back({*lo, *hi});
    }
    // getline yields no item after a final comma, so "1A3," would otherwise pass as one good item.
    // Empty text yields no item at all.
    if (!some || (text.size() && text.back() == ',')) {
        r.bad_item = "(an empty item)";
        return r;
    }
    r.list = std::move(list);
    return r;
}

} // namespace tracking

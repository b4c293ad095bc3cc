/*
 * Parses the typed list into ID ranges and two flags, any and talkgroups. Single IDs and AFS
 * values become ranges of one, so position has one kind of item to search. The first bad item ends
 * the parse with bad_item set and no list.
 */
#include "tracking/follow_list.hpp"

#include "tracking/plain_text.hpp"

#include <sstream>

namespace tracking {

// Overlapping ranges give the earlier one. The words take no place: in "1A3,any,100-10F" ID 105 is
// at position 1.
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
        // Tried before the range, since an AFS value also has a dash.
        if (const auto afs = parse_afs(item, split)) {
            list.ranges.push_back({*afs, *afs});
            continue;
        }
        if (const auto id = parse_hex_id(item); id && *id <= max_id) {
            list.ranges.push_back({*id, *id});
            continue;
        }
        const auto dash = item.find('-');
        const auto lo = dash == std::string::npos ? std::nullopt : parse_hex_id(trimmed(std::string_view(item).substr(0, dash)));
        const auto hi = dash == std::string::npos ? std::nullopt : parse_hex_id(trimmed(std::string_view(item).substr(dash + 1)));
        // Ends may be equal but not reversed: 10F-100 is refused.
        if (!lo || !hi || *lo > *hi || *hi > max_id) {
            r.bad_item = item.empty() ? "(an empty item)" : item;
            return r;
        }
        list.ranges.push_back({*lo, *hi});
    }
    // getline gives no item after a final comma, and none for empty text, so both are caught here.
    if (!some || (text.size() && text.back() == ',')) {
        r.bad_item = "(an empty item)";
        return r;
    }
    r.list = std::move(list);
    return r;
}

} // namespace tracking

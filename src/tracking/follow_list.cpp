#include "tracking/follow_list.hpp"

#include <cctype>
#include <sstream>

namespace tracking {

namespace {

std::optional<int> hex_id(const std::string& s)
{
    if (s.empty() || s.size() > 3) return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        v = v * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
    }
    return v;
}

std::string trimmed(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

} // namespace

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
        std::string word = item;
        for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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
        if (const auto id = hex_id(item); id && *id <= 0x7FF) {
            list.ranges.push_back({*id, *id});
            continue;
        }
        const auto dash = item.find('-');
        const auto lo = dash == std::string::npos ? std::nullopt : hex_id(trimmed(item.substr(0, dash)));
        const auto hi = dash == std::string::npos ? std::nullopt : hex_id(trimmed(item.substr(dash + 1)));
        if (!lo || !hi || *lo > *hi || *hi > 0x7FF) {
            r.bad_item = item.empty() ? "(an empty item)" : item;
            return r;
        }
        list.ranges.push_back({*lo, *hi});
    }
    if (!some || (text.size() && text.back() == ',')) {
        r.bad_item = "(an empty item)";
        return r;
    }
    r.list = std::move(list);
    return r;
}

} // namespace tracking

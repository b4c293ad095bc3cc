// What to follow, or never to follow, as typed: IDs (1A3), AFS values
// (03-035), ID ranges (100-10F), "talkgroups" (every talkgroup of the
// talkgroups file with a priority) and "any", separated by commas.
#pragma once

#include "tracking/afs.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tracking {

struct FollowList {
    struct Range {
        int lo, hi;  // IDs, inclusive
    };
    std::vector<Range> ranges;  // in the order written
    bool any = false;
    bool talkgroups = false;
    std::string text;           // as given, for the panel and the M prompt

    // Position of the first item holding id, or -1.
    int position(int id) const;
};

struct FollowParse {
    std::optional<FollowList> list;
    std::string bad_item;  // the item that did not parse
    std::string why;       // for an item with a dash: what it is not, "" for the general forms
};

// An AFS value is written with exactly the digits of the split (03-035 for
// 4:4:3), a range with three hex digits on each side (010-01F); no split
// writes an AFS value with three digits on each side, so neither is ever
// read as the other, and an item with a dash that is neither is refused.
FollowParse parse_follow_list(const std::string& text, const AfsSplit& split);

} // namespace tracking

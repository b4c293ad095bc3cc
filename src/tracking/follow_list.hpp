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
};

// An AFS value is written with exactly the digits of the split (03-035 for
// 4:4:3), so a range is told apart by its longer first part (010-01F).
FollowParse parse_follow_list(const std::string& text, const AfsSplit& split);

} // namespace tracking

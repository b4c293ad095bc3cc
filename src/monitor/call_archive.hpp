// The calls of earlier runs, for the page: what a history keeps (--db)
// and the page server pages through. The page server sees only this.
#pragma once

#include "monitor/site_state.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace monitor {

class CallArchive {
public:
    struct Query {
        std::optional<std::int64_t> before;   // calls that started before this one; none: from the newest
        std::string site;                     // empty: every site
        std::string search;                   // part of the ID (hex or decimal), AFS, alias or LCN; empty: all
        std::size_t limit = 200;
    };
    virtual ~CallArchive() = default;
    // Newest start first, each with its `call_id`; nothing when the archive cannot be read now.
    virtual std::optional<Json> calls(const Query& query) const = 0;
    // The recording kept for a call, when there is one.
    virtual std::optional<std::string> recording(std::int64_t call_id) const = 0;
};

} // namespace monitor

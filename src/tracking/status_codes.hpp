// An assignment to LCN 26..31 above the site's channels names no channel:
// it is the site's answer to a request (queued, system busy, ...). Each is
// told once while it repeats, and counted.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tracking {

constexpr int first_status_lcn = 26;
constexpr int last_status_lcn = 31;

// The status an assignment to lcn stands for on a site of nucha channels;
// null when lcn is one of its channels or no status.
const char* status_name(int lcn, int nucha);

class StatusCodes {
public:
    // An assignment to a status LCN for id, held `hold` good messages like a
    // channel's; true when it is new (not a repeat of the one held).
    bool heard(int lcn, int id, int hold);
    // One good message went by.
    void sweep();

    std::uint64_t count(int lcn) const { return counts_[index(lcn)]; }
    std::uint64_t total() const;
    // ,"statuses":{"queued":2,...} with the codes heard, or empty when none was.
    std::string json_members() const;
    // The codes heard with their counts, in json_members' order.
    std::vector<std::pair<std::string, std::uint64_t>> heard_counts() const;
    // "queued 2  system busy 1 ..." of the codes heard, or empty.
    std::string line() const;

private:
    static std::size_t index(int lcn) { return static_cast<std::size_t>(lcn - first_status_lcn); }
    static constexpr std::size_t codes = last_status_lcn - first_status_lcn + 1;
    std::array<std::uint64_t, codes> counts_{};
    std::array<int, codes> held_id_{};
    std::array<int, codes> hold_{};   // good messages left before a repeat counts as new
};

} // namespace tracking

/*
 * Names the status LCNs and counts what is heard on them. heard() starts or renews a hold for each
 * code and sweep() runs the holds down, so a repeated answer counts once while its hold lasts. The
 * texts and lists run from the highest LCN to the lowest and skip codes not heard.
 */
#include "tracking/status_codes.hpp"

namespace tracking {

namespace {
// Names as the hobby write-ups of the protocol give them; 26 has none there.
constexpr const char* names[] = {"status 26", "call end", "convert", "denied", "system busy", "queued"};
} // namespace

const char* status_name(int lcn, int nucha)
{
    // On a site of 28 channels, LCN 28 is a channel and gives null, while LCN 29 gives names[3],
    // "denied".
    if (lcn < first_status_lcn || lcn > last_status_lcn || lcn <= nucha) return nullptr;
    return names[lcn - first_status_lcn];
}

bool StatusCodes::heard(int lcn, int id, int hold)
{
    // The index is not checked, so lcn must be 26 to 31.
    const std::size_t k = index(lcn);
    // One ID is held per code, so another ID with the same code counts at once. A repeat renews
    // the hold; with a hold of 3, the same ID counts again after three sweeps without one.
    const bool fresh = hold_[k] == 0 || held_id_[k] != id;
    if (fresh) ++counts_[k];
    held_id_[k] = id;
    hold_[k] = hold;
    return fresh;
}

void StatusCodes::sweep()
{
    for (int& h : hold_)
        if (h > 0) --h;
}

std::uint64_t StatusCodes::total() const
{
    std::uint64_t n = 0;
    for (auto c : counts_) n += c;
    return n;
}

std::string StatusCodes::json_members() const
{
    std::string out;
    // Testing before the decrement lets the unsigned index reach 0 and stop there.
    for (std::size_t k = codes; k-- > 0;) {
        if (counts_[k] == 0) continue;
        out += out.empty() ? ",\"statuses\":{" : ",";
        out += "\"" + std::string(names[k]) + "\":" + std::to_string(counts_[k]);
    }
    return out.empty() ? out : out + "}";
}

std::vector<std::pair<std::string, std::uint64_t>> StatusCodes::heard_counts() const
{
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (std::size_t k = codes; k-- > 0;)
        if (counts_[k]) out.emplace_back(names[k], counts_[k]);
    return out;
}

std::string StatusCodes::line() const
{
    std::string out;
    for (std::size_t k = codes; k-- > 0;) {
        if (counts_[k] == 0) continue;
        if (!out.empty()) out += "  ";
        out += std::string(names[k]) + " " + std::to_string(counts_[k]);
    }
    return out;
}

} // namespace tracking

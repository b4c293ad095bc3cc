// Whether the site speaks the message format this program reads. Sites of
// other addressing variants pass the parity check with fields that mean
// something else; what gives them away is a large share of commands outside
// the known set, or IDs that pair across consecutive messages on one
// channel (a wider address split over the two messages of a slot). Said
// once, in one warning; the share of odd messages goes in the end event. A
// site at half the bit rate decodes nothing, but its every bit comes twice.
#pragma once

#include "site/output.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tracking {

class FormatWatch final : public site::Output {
public:
    bool reads_lines() const override { return false; }   // typed fields only
    static constexpr std::uint64_t judged_after = 200;   // messages before anything is said
    static constexpr double unknown_share = 0.25;        // of all messages
    static constexpr double paired_share = 0.3;          // of consecutive channel messages
    static constexpr std::uint64_t half_rate_runs = 5000;   // runs of bits before half the rate is said

    // Whether the system names cmd or gives it a meaning (filler, system ID).
    static bool known_command(int cmd);

    // The bit clock's runs so far (and of them one bit long) and the syncs accepted:
    // a site at half the bit rate gives every bit twice and never a sync.
    void bit_runs(std::uint64_t runs, std::uint64_t single_runs, std::uint64_t syncs);

    void event(const site::SiteEvent& e) override;
    void warnings(std::vector<std::string>& out) override;

    // The shares seen, 0..1.
    double unknown() const { return messages_ ? static_cast<double>(unknown_) / static_cast<double>(messages_) : 0; }
    double paired() const { return pairs_ ? static_cast<double>(paired_) / static_cast<double>(pairs_) : 0; }
    // ,"other_format":{"unknown":0.41,"paired":0.00} when a command was unknown or the
    // warning was given, else empty: a site of this format ends as it always has.
    std::string json_members() const;

private:
    std::uint64_t messages_ = 0, unknown_ = 0;   // good messages, and those with commands outside the set
    std::uint64_t pairs_ = 0, paired_ = 0;       // consecutive channel messages, and those naming one LCN with two IDs
    int last_lcn_ = -1, last_id_ = -1;           // the previous message, when it was a channel message
    std::uint64_t runs_ = 0, single_runs_ = 0, syncs_ = 0;
    bool told_ = false;
};

} // namespace tracking

/*
 * Tallies odd traits of the messages and bit runs, and turns them into at most one warning and a
 * JSON fragment. event() adds to its counts message by message, while bit_runs() replaces its
 * three totals on each call. warnings() judges the tallies afresh until it has spoken once.
 */
#include "tracking/format_watch.hpp"

#include <cstdio>

namespace tracking {

bool FormatWatch::known_command(int cmd)
{
    switch (cmd) {
    case 0xEE: case 0xEC: case 0xF6: case 0xA0: case 0xA1:   // the named ones
    case 0xFC: case 0xFD:                                    // filler, system ID
        return true;
    default:
        return false;
    }
}

void FormatWatch::event(const site::SiteEvent& e)
{
    if (e.kind != site::EventKind::msg) return;
    const decode::ccdat& m = e.message;
    ++messages_;
    if (!known_command(m.cmd)) ++unknown_;
    const bool channel = m.cmd >= 0x80 && m.cmd != 0xFC && m.cmd != 0xFD && m.lcn > 0;
    if (channel && last_lcn_ >= 0) {
        ++pairs_;
        if (m.lcn == last_lcn_ && m.id != last_id_) ++paired_;
    }
    // Any other message breaks the chain: channel, filler, channel counts no pair.
    last_lcn_ = channel ? m.lcn : -1;
    last_id_ = channel ? m.id : -1;
}

void FormatWatch::bit_runs(std::uint64_t runs, std::uint64_t single_runs, std::uint64_t syncs)
{
    runs_ = runs;
    single_runs_ = single_runs;
    syncs_ = syncs;
}

// The half-rate test comes before the message minimum, since such a site may never deliver a
// message. At 5000 runs, 99 single ones pass it (4950 < 5000) and 100 do not. The shares must
// exceed their limits: 50 unknown commands in 200 messages say nothing, 51 do. Pairing also needs
// 50 pairs.
void FormatWatch::warnings(std::vector<std::string>& out)
{
    if (told_) return;
    char why[96];
    // Data at full rate has single bits in about half its runs; noise too.
    if (syncs_ == 0 && runs_ >= half_rate_runs && single_runs_ * 50 < runs_)
        std::snprintf(why, sizeof why, "its bits all come in pairs and no sync is found: half the bit rate");
    else if (messages_ < judged_after)
        return;
    else if (unknown() > unknown_share)
        std::snprintf(why, sizeof why, "%.0f %% of its messages carry commands outside the known set", unknown() * 100);
    else if (pairs_ >= judged_after / 4 && paired() > paired_share)
        std::snprintf(why, sizeof why, "%.0f %% of its channel messages pair two IDs on one channel", paired() * 100);
    else
        return;
    told_ = true;
    out.push_back(std::string("This site seems to use another message format (") + why +
                  "), so the IDs and calls shown may be wrong.");
}

std::string FormatWatch::json_members() const
{
    // A channel changing hands pairs two IDs now and then on any site.
    if (unknown_ == 0 && !told_) return {};
    // After a half-rate warning without messages, both shares print as 0.000.
    char text[96];
    std::snprintf(text, sizeof text, ",\"other_format\":{\"unknown\":%.3f,\"paired\":%.3f}", unknown(), paired());
    return text;
}

} // namespace tracking

#include "driver/page_requests.hpp"

namespace driver {

bool PageRequests::take()
{
    session_.control_paused = true;   // set_up refreshes the screen, which would come back here
    bool go_on = true;
    for (auto& r : live_.control().take()) {
        if (std::string why = apply(r); !why.empty()) {
            r.answer.set_value(why);
            continue;
        }
        if (!id_entry_.restart(sites_.first())) {
            r.answer.set_value(status_.fatal());
            go_on = false;
            continue;
        }
        r.answer.set_value({});
    }
    session_.control_paused = false;
    return go_on;
}

std::string PageRequests::apply(const monitor::ControlRequest& r)
{
    tracking::Tracking& tracking = *sites_.first().tracking;
    if (auto* list = tracking.list_follower()) return change_follow_list(*list, r);
    if (r.kind == monitor::ControlRequest::Kind::lockout && r.id != tracking.follower().iId())
        return "Only the followed ID " + monitor::hex_id(tracking.follower().iId()) +
               " can be locked out; give a follow list with --follow to lock out others.";
    // As the M key does, with the ID from the page; a locked-out ID is never matched.
    tracking.set_id(r.kind == monitor::ControlRequest::Kind::follow ? static_cast<std::int16_t>(r.id)
                                                                    : std::int16_t{0x800});
    return {};
}

std::string PageRequests::change_follow_list(tracking::ListFollower& list, const monitor::ControlRequest& r)
{
    const bool follow = r.kind == monitor::ControlRequest::Kind::follow;
    const auto& rules = list.rules();
    if (follow && list.rank(r.id)) return {};   // already followed
    if (!follow && rules.lockout.position(r.id) >= 0) return {};   // already locked out
    // The ID joins the list as the M key would write it, last in rank.
    const std::string& old = follow ? rules.follow.text : rules.lockout.text;
    const std::string text = (old.empty() ? "" : old + ",") + monitor::hex_id(r.id);
    auto parsed = tracking::parse_follow_list(text, session_.options.afs);
    if (!parsed.list) return "The list \"" + text + "\" does not parse.";
    if (follow) {
        // Refused, the list stays as it was: a retry does not add the ID again.
        tracking::FollowList before = rules.follow;
        list.set_list(std::move(*parsed.list));
        if (!list.rank(r.id)) {
            list.set_list(std::move(before));
            return monitor::hex_id(r.id) + " is locked out.";
        }
    } else {
        list.set_lockout(std::move(*parsed.list));
    }
    return {};
}

} // namespace driver

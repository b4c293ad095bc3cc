// Told of each call as the call tracker has it, so that what records or
// follows a call takes its LCN, ID and frequency from the call itself and
// never works them out again from a frame or a frequency string.
#pragma once

#include "tracking/call_record.hpp"

namespace tracking {

class CallWatcher {
public:
    virtual ~CallWatcher() = default;
    // A channel has a new call; it is open before anything is tuned to it.
    virtual void call_opened(const CallRecord& /*call*/) {}
    // The channel has fallen idle.
    virtual void channel_idle(int /*lcn*/) {}
    // The scanner has been tuned to this call, which is open.
    virtual void follow_started(const CallRecord& /*call*/) {}
    // The scanner has left the followed call (parked, or its channel idle).
    virtual void follow_ended() {}
};

} // namespace tracking

#include "tracking/tracking.hpp"

#include <algorithm>

namespace tracking {

Tracking::Tracking(console::TextScreen& screen, EventStream& events, scanner::ByteChannel& port,
                   const TrackingSettings& settings)
    : link_(port, settings.listener),
      id_log_(events),
      follower_(screen, events, link_, freqs_, settings.iId),
      status_(screen, events, id_log_, follower_, freqs_, link_, {settings.log_path, settings.freqs_path},
              std::clamp(settings.nucha, 3, 31), settings.sport),
      tracker_(screen, events, status_, settings.nucha)
{
}

SetupStatus Tracking::show_setup()
{
    const SetupStatus status = status_.show_setup();
    if (status == SetupStatus::ok) tracker_.reset();
    return status;
}

} // namespace tracking

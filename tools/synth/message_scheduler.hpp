// Picks the message for each slot of the control channel: the system ID now
// and then, the channel message of every call in progress in turn, and the
// filler when there is nothing to say.
#pragma once

#include "tools/synth/call_source.hpp"
#include "tools/synth/message.hpp"
#include "tools/synth/random.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace synth {

class MessageScheduler {
public:
    static constexpr int sysid_cmd = 0xFD;
    static constexpr int filler_cmd = 0xFC;
    static constexpr int max_active = 64;  // calls in progress at once; more are left out until room frees up

    MessageScheduler(const Site& site, CallSource& calls, std::uint64_t seed = 1)
        : site_(site), calls_(calls), formats_(seed * 8 + 5)
    {
        coming_ = calls_.next();
    }
    // Whether the system names cmd or gives it a meaning (filler, system ID).
    static bool known_command(int cmd);

    // The message of the next slot; time_s is when it goes out and must not decrease.
    Message next(double time_s);

private:
    void update_active(double time_s);

    Site site_;
    CallSource& calls_;
    std::optional<Call> coming_;       // the next call to start
    std::array<Call, max_active> active_{};
    int nactive_ = 0;
    unsigned turn_ = 0;                // entry of active_ whose turn is next
    unsigned long long slot_ = 0;
    Random formats_;                   // the other formats' choices
    std::optional<Message> second_;    // the paired half still to send
};

} // namespace synth

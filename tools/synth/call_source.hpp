// What a site is doing: its settings, and its calls handed out in order of
// start time, so that a long run never holds all of them at once.
#pragma once

#include "tools/synth/random.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace synth {

struct Call {
    int id = 0;        // 0..0x7FF
    int lcn = 1;       // 0..31
    int cmd = 0xEE;    // 0..255, the channel message's command (0xEE voice)
    int stat = 0;      // 0..15
    double start_s = 0.0;  // first frame that carries the call, seconds
    double end_s = 0.0;    // the call is sent while start_s <= t < end_s
    friend bool operator==(const Call&, const Call&) = default;
};

// The site moves its control channel to another LCN at a time: the old one
// falls silent, or from then on carries calls like any voice channel.
struct ControlMove {
    double at_s = -1;          // negative: the control channel never moves
    int to_lcn = 0;            // the LCN it moves to (0: one the table does not give)
    bool old_to_voice = false;
    bool moves() const { return at_s >= 0; }
};

// Whether `lcn` is the control channel at time t, `first` being its LCN from the start.
bool is_control(int lcn, double t_s, int first, const ControlMove& move);

struct Site {
    int site_id = 0x123;     // system ID, 0..0x7FF
    double duration_s = 60.0;  // length of the stream, seconds
    int sysid_every = 10;    // one system-ID message every this many message slots
    // Other message formats, for tests of telling them apart:
    double unknown_share = 0.0;  // share of the slots other than the system ID's given a command outside the known set
    bool paired_ids = false;     // each call's message goes with a second one naming another ID on its channel
};

class CallSource {
public:
    virtual ~CallSource() = default;
    // The next call in order of start time; nothing when there are no more.
    virtual std::optional<Call> next() = 0;
};

// A fixed list, handed out sorted by start time (ties keep their order).
class CallList : public CallSource {
public:
    explicit CallList(std::vector<Call> calls);
    std::optional<Call> next() override;

private:
    std::vector<Call> calls_;
    std::size_t next_ = 0;
};

// A random busy site: every LCN from 1 to `channels` but the control
// channel's carries call after call with short pauses between them, made up
// as the stream goes.
class BusySite : public CallSource {
public:
    static constexpr int max_channels = 31;
    static constexpr int followed_id = 0x1A3;  // among the talkers, so following can be shown

    // channels 1..31, minutes > 0; control_lcn, the LCN whose frequency the
    // control channel uses, is never assigned (0: none of them); after a
    // move, the new one is not, and a call it carries then ends there.
    BusySite(int channels, double minutes, std::uint64_t seed, int control_lcn = 0, ControlMove move = {});
    const Site& site() const { return site_; }
    std::optional<Call> next() override;

private:
    Call call_after(int lcn, double free_from_s);

    Site site_;
    int channels_;
    int control_lcn_;
    ControlMove move_;
    Random rng_;
    std::array<int, 48> talkers_{};
    std::array<Call, max_channels + 1> pending_{};  // next call of each LCN, by LCN
};

} // namespace synth

// Which table frequency the decoded control carrier is. Off by more than
// half a channel spacing, the dongle puts a carrier where a neighbouring
// frequency with another error would be: each of those is a guess that
// decodes the same messages. The voice channels tell them apart: under the
// right guess a carrier rises at the assigned LCN's frequency, corrected by
// the same error, right after the assignment; under a wrong one the place
// it looks at stays as it was.
//
// The band is kept as coarse power spectra, one a slot, while the choice is
// open; assignments come from the main flow with their band sample.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

typedef struct spgramcf_s* spgramcf;

namespace iq {

class ControlChoice {
public:
    static constexpr double slot_s = 0.01;
    static constexpr double kept_s = 1.5;             // the decoder runs this far behind the band at most
    static constexpr double before_s[2] = {-0.30, -0.10};   // the place before the assignment
    static constexpr double after_s[2] = {0.01, 0.11};      // and after it
    static constexpr double rise = 4.0;                // 6 dB over what was there and over the floor

    // `guesses_hz`: the control channel's frequency under each guess.
    ControlChoice(double rate_hz, double center_hz, std::vector<double> guesses_hz);
    ~ControlChoice();
    ControlChoice(const ControlChoice&) = delete;
    ControlChoice& operator=(const ControlChoice&) = delete;

    // Main flow: the channel at `lcn_hz` was assigned at band sample `at`.
    void assigned(double lcn_hz, std::uint64_t at);

    // The IQ source's thread: every band sample from the stream's first, in
    // order; `carrier_hz` is where the control carrier sits in the band. The
    // chosen guess's index once the evidence decides.
    std::optional<std::size_t> band(const std::complex<float>* in, std::size_t n, double carrier_hz);

    const std::vector<double>& guesses() const { return guesses_; }
    const std::vector<int>& votes() const { return votes_; }

private:
    struct Assignment {
        double hz;
        std::uint64_t at;
    };
    // Mean power within a voice channel of `offset_hz`, over slots [from, to); negative when not kept.
    double power(double offset_hz, std::int64_t from, std::int64_t to) const;
    double floor(std::int64_t from, std::int64_t to) const;
    void weigh(const Assignment& a, double carrier_hz);
    std::optional<std::size_t> decided() const;

    const double rate_hz_, center_hz_;
    std::vector<double> guesses_;
    std::vector<int> votes_;
    std::size_t nfft_;
    std::size_t slot_samples_;
    std::size_t analysed_samples_;      // of each slot, from its start
    spgramcf spectrum_;
    std::vector<float> slots_;          // kept slots' spectra, nfft_ each, in a ring
    std::size_t slot_count_;
    std::int64_t slots_done_ = 0;       // whole slots taken in
    std::size_t in_slot_ = 0;           // samples of the slot under way
    std::mutex mutex_;                  // guards incoming_
    std::vector<Assignment> incoming_, waiting_;
};

} // namespace iq

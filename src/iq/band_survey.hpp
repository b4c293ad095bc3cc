// Learns the site's LCN-to-frequency map from the air. At each assignment
// the band is looked at just before and just after it: the voice carrier
// that rises there is the assigned LCN's, and its place, less the measured
// frequency error, is the LCN's frequency. Each assignment is one piece of
// evidence; an LCN is settled once enough agree and no other place comes close.
//
// The band is kept as coarse power spectra, one a slot, for a few seconds;
// assignments come from the main flow with their band sample, the band from
// the IQ source's thread.
#pragma once

#include "iq/iq_source.hpp"

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

typedef struct spgramcf_s* spgramcf;

namespace iq {

struct SurveyEntry {
    std::int64_t hz = 0;        // the settled or best frequency, 0 when none
    int agree = 0;              // assignments whose carrier rose there
    int heard = 0;              // assignments looked at (some rise nowhere: a carrier already up, a short call)
    bool settled = false;
};

class BandSurvey : public BandListener {
public:
    static constexpr int max_lcn = 30;                  // as far as a frequency table reaches
    static constexpr double slot_s = 0.01;
    static constexpr double kept_s = 3.0;               // the decoder runs far less behind the band
    static constexpr double before_s[2] = {-0.70, -0.15};   // where the channel should still be quiet
    static constexpr double quiet_s = 0.05;                 // the quietest stretch of that counts
    static constexpr double after_s[2] = {0.03, 0.33};      // and where its carrier should be up
    static constexpr double rise = 4.0;                     // 6 dB over what was there and over the floor
    static constexpr int settle_agree = 3;                  // assignments that must agree

    // `ppm` gives the frequency error measured on the control channel, read
    // when an assignment is weighed; `control_hz` the control channel's
    // nominal frequency, never a voice channel.
    BandSurvey(double rate_hz, double center_hz, std::function<double()> ppm, double control_hz);
    ~BandSurvey() override;
    BandSurvey(const BandSurvey&) = delete;
    BandSurvey& operator=(const BandSurvey&) = delete;

    // Main flow: LCN `lcn` was assigned at band sample `at`.
    void assigned(int lcn, std::uint64_t at);
    // IQ source's thread.
    void band(const std::complex<float>* in, std::size_t n, std::uint64_t first) override;

    // Any thread: what is known of each LCN, entry n-1 for LCN n.
    std::array<SurveyEntry, max_lcn> entries() const;

    // A place in the band, nominal, on the channel raster when it is near one.
    static std::int64_t on_raster(double hz);

private:
    struct Assignment {
        int lcn;
        std::uint64_t at;
    };
    void weigh(const Assignment& a);
    const float* slot(std::int64_t s) const;
    // Per bin, the mean power over slots [from, to).
    void mean_over(std::int64_t from, std::int64_t to, std::vector<double>& out) const;
    void settle(int lcn);

    const double rate_hz_, center_hz_;
    const std::function<double()> ppm_;
    const std::int64_t control_hz_;
    std::size_t nfft_;
    std::size_t slot_samples_;
    spgramcf spectrum_;
    std::vector<float> slots_;
    std::size_t slot_count_;
    std::int64_t slots_done_ = 0;
    std::size_t in_slot_ = 0;
    std::vector<double> bins_, windowed_, quiet_;   // scratch: per bin, per channel-wide place, the quietest before

    mutable std::mutex mutex_;   // guards incoming_ and the tallies
    std::vector<Assignment> incoming_, waiting_;
    std::array<std::map<std::int64_t, int>, max_lcn> votes_;   // by LCN: nominal Hz -> assignments
    std::array<SurveyEntry, max_lcn> entries_{};
};

} // namespace iq

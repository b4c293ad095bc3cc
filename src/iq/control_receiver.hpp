// The control channel out of the captured band. It first finds the carrier:
// the opening tenth of a second (the half second, when that finds nothing)
// is tried at every candidate frequency and every offset within the pull-in
// range, and the guess under which whole messages decode wins. From then on a frequency-locked loop keeps the carrier
// centred on the discriminator's mean, and that offset, as a share of the
// frequency, is the dongle's error, the same for every channel of the band.
// The discriminated audio goes through the software slicer; its crossings
// are stamped from the first sample, so nothing before the lock is lost.
//
// The pull-in reaches wider than two channels, so the carrier found may be
// any table frequency that an error within it puts there, a named control
// channel's neighbour too. A named channel, or with auto the one with the
// smallest error, stands until the voice channels show which it is
// (ControlChoice); the carrier is followed the same either way, so no
// message is lost.
#pragma once

#include "capture/audio_slicer.hpp"
#include "iq/control_choice.hpp"
#include "iq/control_hunt.hpp"
#include "iq/fm_channel.hpp"

#include <atomic>
#include <complex>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace iq {

struct ControlSettings {
    double rate_hz = 240000;           // the band's sample rate
    double center_hz = 851.0125e6;     // its centre
    std::vector<double> candidates_hz; // where the control channel may be; more than one: --control auto
    std::vector<double> table_hz;      // every table frequency in the band, any of which the carrier may be
    bool table_known = true;           // false: no table to tell a neighbour's carrier from the named one's
    double ppm = 0;                    // frequency error known beforehand (--ppm)
    double pull_in_ppm = 65;           // the search reaches this far either side
    double hunt_after_s = 3;           // with more than one candidate: silent this long, the others are searched
    double dwell_s = 0.5;              // the band each search listens to
};

class ControlReceiver {
public:
    static constexpr double audio_rate_hz = 48000;
    static constexpr double quick_acquire_s = 0.1;   // three frames: the first search
    static constexpr double acquire_s = 0.5;         // the search again, when the first found nothing

    explicit ControlReceiver(const ControlSettings& settings);

    // Band samples in; the slicer's crossings out to `sink`.
    void process(const std::complex<float>* in, std::size_t n, capture::AudioSlicer::Sink& sink);
    // At the end of the stream: a stream shorter than the search still decodes.
    void finish(capture::AudioSlicer::Sink& sink);

    // Readable from any thread.
    bool locked() const { return locked_.load(std::memory_order_acquire); }
    bool found() const { return found_.load(std::memory_order_acquire); }   // messages decoded in the search
    double control_hz() const { return control_hz_.load(std::memory_order_relaxed); }
    double ppm() const { return ppm_.load(std::memory_order_relaxed); }
    // True once the control channel's frequency is beyond doubt: one guess fits, or the voice channels chose.
    bool settled() const { return settled_.load(std::memory_order_acquire); }
    // Table frequencies the carrier found may be, while not settled.
    std::size_t guesses() const { return guesses_; }
    // False when no table says which neighbours the carrier found might be.
    bool table_known() const { return settings_.table_known; }
    // Main flow, once locked: the channel at `lcn_hz` was assigned at band sample `at`.
    void assigned(double lcn_hz, std::uint64_t at);
    // Where a channel lies in the band, the measured error included.
    double offset_of(double hz) const { return offset_at(hz, ppm()); }
    double center_hz() const { return settings_.center_hz; }
    // Null with one candidate: a lost control channel is waited for where it was.
    const ControlHunt* hunt() const { return hunt_.get(); }
    const std::vector<double>& table_hz() const { return settings_.table_hz; }   // the table's frequencies in the band
    std::uint64_t samples() const { return samples_; }   // band samples taken in

    struct Trial {
        int messages = 0;      // whole messages decoded
        double mean_hz = 0;    // discriminator's mean
    };
    // Decodes `band` through `channel` (reset first) with the carrier at `offset_hz`.
    static Trial trial(const std::vector<std::complex<float>>& band, FmChannel& channel, double offset_hz);

private:
    // Where a channel lies in the band when the dongle is `ppm` off.
    double offset_at(double hz, double ppm) const { return hz - settings_.center_hz + ppm * hz * 1e-6; }
    // The dongle's error once the carrier of channel hz is found `correction_hz` from its nominal place.
    double ppm_with(double correction_hz, double hz) const { return settings_.ppm + correction_hz / (hz * 1e-6); }
    // How far either side of its nominal place the carrier of channel hz is looked for.
    double pull_in_hz(double hz) const { return settings_.pull_in_ppm * hz * 1e-6; }
    bool acquire();   // true when the carrier is found
    void take(const std::complex<float>* in, std::size_t n, capture::AudioSlicer::Sink& sink);
    void search_moved();   // the hunt's band at every other candidate
    void start(capture::AudioSlicer::Sink& sink);
    void run(const std::complex<float>* in, std::size_t n, capture::AudioSlicer::Sink& sink);

    ControlSettings settings_;
    std::vector<std::complex<float>> opening_;   // the band until the carrier is found
    std::size_t opening_samples_, quick_samples_;
    bool quick_tried_ = false;
    void choose(double control_hz);

    std::optional<FmChannel> channel_;
    std::unique_ptr<ControlChoice> choice_;   // while more than one guess fits
    std::unique_ptr<ControlHunt> hunt_;
    capture::AudioSlicer slicer_;
    std::vector<float> hz_;
    double correction_hz_ = 0;    // the carrier's measured offset from its nominal place
    double heard_ = 0;            // discriminator outputs the correction rests on, up to the loop's time
    std::uint64_t samples_ = 0;
    std::atomic<bool> locked_{false};
    std::atomic<bool> found_{false};
    std::atomic<bool> settled_{false};
    std::size_t guesses_ = 1;
    std::atomic<double> control_hz_{0};
    std::atomic<double> ppm_{0};
};

} // namespace iq

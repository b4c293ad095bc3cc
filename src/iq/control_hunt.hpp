// When the control channel falls silent for longer than a fade, the site
// has moved it: the band in hand is searched at every other frequency of
// the list. This watches the control channel's own messages in the
// source's thread (a decoder of its own beside the main one, so a loss is
// seen in band samples, not in the main flow's lag), collects a dwell of
// band for the search, and keeps what happened for the main flow.
#pragma once

#include "capture/audio_slicer.hpp"
#include "decode/decoder_chain.hpp"

#include <atomic>
#include <complex>
#include <cstdint>
#include <vector>

namespace iq {

class ControlHunt {
public:
    static constexpr double ticks_per_second = 1193182.0;

    ControlHunt(double rate_hz, double hunt_after_s, double dwell_s);
    ControlHunt(const ControlHunt&) = delete;
    ControlHunt& operator=(const ControlHunt&) = delete;

    // The slicer's crossings of the control channel, also to `next`.
    capture::AudioSlicer::Sink& tee(capture::AudioSlicer::Sink& next)
    {
        tee_.next = &next;
        return tee_;
    }
    // `samples`: band samples taken in so far. True when the control
    // channel has been silent long enough that a search should start.
    bool due(std::uint64_t samples) const;
    // The search's band: collected from `first`, the band sample of in[0].
    void start(std::uint64_t first);
    bool collecting() const { return collecting_; }
    std::size_t collect(const std::complex<float>* in, std::size_t n);   // samples taken
    bool collected() const { return collecting_ && band_.size() >= dwell_samples_; }
    const std::vector<std::complex<float>>& band() const { return band_; }
    // The search is over; `to_hz` the new channel, 0 when none decoded.
    void searched(double from_hz, double to_hz);

    // Readable from any thread: moves so far, and the last one's details
    // (stream ticks), written before the count.
    std::uint64_t moves() const { return moves_.load(std::memory_order_acquire); }
    double moved_from_hz() const { return from_hz_.load(std::memory_order_relaxed); }
    double moved_to_hz() const { return to_hz_.load(std::memory_order_relaxed); }
    std::uint64_t lost_ticks() const { return lost_ticks_.load(std::memory_order_relaxed); }     // the last message before
    std::uint64_t moved_ticks() const { return moved_ticks_.load(std::memory_order_relaxed); }   // the new one's band from here
    std::uint64_t losses() const { return losses_.load(std::memory_order_relaxed); }             // silences that set off a search

private:
    struct Watch : decode::MessageSink {
        void show(decode::ccdat) override { heard = true; }
        void polarity(bool) override {}
        bool heard = false;
    };
    struct Tee : capture::AudioSlicer::Sink {
        explicit Tee(ControlHunt& hunt) : hunt(hunt) {}
        void crossing(std::uint64_t t, int level) override;
        ControlHunt& hunt;
        capture::AudioSlicer::Sink* next = nullptr;
        std::uint64_t last = 0;
    };

    const double rate_hz_;
    const std::uint64_t after_samples_, dwell_samples_;
    Watch watch_;
    decode::DecoderChain chain_{watch_};
    Tee tee_{*this};
    std::uint64_t last_message_ticks_ = 0;
    bool hunting_ = false;        // silent since the last search began
    bool collecting_ = false;
    std::uint64_t band_first_ = 0;
    std::vector<std::complex<float>> band_;

    std::atomic<std::uint64_t> moves_{0}, lost_ticks_{0}, moved_ticks_{0}, losses_{0};
    std::atomic<double> from_hz_{0}, to_hz_{0};
};

} // namespace iq

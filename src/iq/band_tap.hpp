// A further site's control channel out of a band that another site's
// source reads: one pass over the samples feeds every site whose control
// channel lies in them. The tap has its own receiver and slicer, and its
// edges reach its own site's `comint` through that site's PC stand-ins;
// it reads nothing itself: the band's thread hands it every block, and the
// band's end is its end.
#pragma once

#include "capture/hardware_source.hpp"
#include "capture/ring_buffer.hpp"
#include "iq/control_receiver.hpp"

#include <complex>
#include <cstdint>
#include <stop_token>
#include <string>

namespace iq {

class IqCapture;

class BandTapBody : public capture::HardwareSource {
public:
    // `band` outlives the tap's registration with it (the driver stops every source before any goes).
    BandTapBody(IqCapture& band, capture::RingBuffer& ring, const ControlSettings& settings, platform::PortSpace& ports,
                platform::VectorTable& vectors);

    std::string describe() const override;
    const ControlReceiver& control() const { return control_; }
    ControlReceiver& control() { return control_; }

    // The band's thread: each block in order, then the end (empty: the input ended, else why it failed).
    void band_block(const std::complex<float>* in, std::size_t n, const std::stop_token& stop);
    void band_end(const std::string& error);

private:
    bool prepare() override;
    void run(std::stop_token stop) override;

    struct EdgeFeed : capture::AudioSlicer::Sink {
        explicit EdgeFeed(BandTapBody& tap) : tap(tap) {}
        void crossing(std::uint64_t time_ticks, int level) override;
        BandTapBody& tap;
        const std::stop_token* stop = nullptr;
        bool stopped = false;
    };

    IqCapture& band_;
    capture::RingBuffer& ring_;
    ControlReceiver control_;
    EdgeFeed feed_{*this};
};

using BandTap = capture::JoinedSource<BandTapBody>;

} // namespace iq

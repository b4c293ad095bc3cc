// iq/: IQ samples from a file or an SDR: the control channel found, FM-
// discriminated and sliced into edges, and the followed call heard. Includes,
// of ours, capture/, decode/, scanner/ and tracking/.
//
// Band samples as an edge source: the control channel is found, followed
// and sliced, and each level change reaches `comint` through the PC
// stand-ins as a change of CTS, as the audio source's do. Other listeners
// (the voice channels) see every block of the band after the control channel.
//
// A file is read as fast as the ring takes it, but never more than a short
// way ahead of the decoder, so that a channel assignment finds the band's
// samples of its moment still in hand.
#pragma once

#include "capture/hardware_source.hpp"
#include "capture/ring_buffer.hpp"
#include "iq/band_history.hpp"
#include "iq/control_receiver.hpp"
#include "iq/iq_input.hpp"

#include <chrono>
#include <complex>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace iq {

class BandTapBody;

// Hears the band block by block in the source's thread.
class BandListener {
public:
    virtual ~BandListener() = default;
    // `first` is the index of in[0] since the stream began; `in` lies in the
    // capture's history(), which keeps the samples before it too.
    virtual void band(const std::complex<float>* in, std::size_t n, std::uint64_t first) = 0;
};

class IqCapture : public capture::HardwareSource {
public:
    static constexpr std::uint8_t level_one_status = 0x10;   // CTS asserted
    static constexpr std::size_t block_samples = 16384;
    static constexpr unsigned file_lead_records = 1500;      // about 0.3 s of a busy channel

    IqCapture(capture::RingBuffer& ring, std::unique_ptr<IqInput> input, const ControlSettings& settings,
              double speed, platform::PortSpace& ports, platform::VectorTable& vectors);

    bool open();
    std::string describe() const override;
    void add_listener(BandListener* l) { listeners_.push_back(l); }
    // The band as read, its last moments kept for the listeners (as many as they ask for).
    BandHistory& history() { return history_; }
    // Another site's control channel in this band; before start().
    void add_tap(BandTapBody* tap) { taps_.push_back(tap); }
    // The input as the status line names it, and the whole text for a control channel heard from it.
    std::string input_text() const { return input_->describe(); }
    static std::string describe_control(const std::string& input, const ControlReceiver& control);
    const ControlReceiver& control() const { return control_; }
    ControlReceiver& control() { return control_; }
    double rate_hz() const { return settings_.rate_hz; }
    bool live() const { return input_->live(); }
    IqInput::Overruns overruns() const { return input_->overruns(); }

private:
    bool prepare() override;
    void run(std::stop_token stop) override;

    struct EdgeFeed : capture::AudioSlicer::Sink {
        explicit EdgeFeed(IqCapture& source) : source(source) {}
        void crossing(std::uint64_t time_ticks, int level) override;
        IqCapture& source;
        const std::stop_token* stop = nullptr;
        bool stopped = false;
    };

    capture::RingBuffer& ring_;
    std::unique_ptr<IqInput> input_;
    ControlSettings settings_;
    const double speed_;
    bool opened_ = false;
    ControlReceiver control_;
    EdgeFeed feed_{*this};
    std::vector<BandListener*> listeners_;
    std::vector<BandTapBody*> taps_;
    BandHistory history_{block_samples};
    std::uint64_t samples_ = 0;
    std::chrono::steady_clock::time_point started_{};
};

using IqSource = capture::JoinedSource<IqCapture>;

} // namespace iq

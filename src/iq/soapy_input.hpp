// A live SDR through SoapySDR: opened with the user's device arguments,
// tuned to the band's centre at its rate, read as complex floats. A device
// that fails mid-run is closed and opened again once a second until it is
// back; the outage and the return are one note each.
#pragma once

#include "iq/iq_input.hpp"

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace SoapySDR {
class Device;
class Stream;
}

namespace iq {

// The devices SoapySDR's modules find, each as its arguments (driver,
// label, serial, ...), for --sdr list.
std::vector<std::map<std::string, std::string>> soapy_devices();

struct SdrSettings {
    std::string args;          // e.g. driver=rtlsdr,serial=0001
    double rate_hz = 2400000;
    double center_hz = 851e6;
    std::string gain = "auto"; // dB, or auto
};

class SoapyIqInput final : public IqInput {
public:
    explicit SoapyIqInput(SdrSettings settings) : settings_(std::move(settings)) {}
    ~SoapyIqInput() override;
    bool open() override;
    long read(std::complex<float>* out, std::size_t n, const std::stop_token& stop) override;
    bool live() const override { return true; }
    std::string describe() const override { return "SDR " + settings_.args; }

private:
    // Empty on success, else why not.
    std::string connect();
    void disconnect();
    void overflowed();
    void count_gap(int flags, long long time_ns, int got);
    static constexpr auto quiet_spell = std::chrono::seconds(10);   // without an overflow ends an episode

    SdrSettings settings_;
    SoapySDR::Device* device_ = nullptr;
    SoapySDR::Stream* stream_ = nullptr;
    bool lost_ = false;
    // An overflow episode: warned at its first overflow, over after a quiet spell.
    bool overflowing_ = false;
    std::chrono::steady_clock::time_point last_overflow_{};
    long long next_time_ns_ = -1;   // where the stream's next sample is due, when the device stamps time
    std::chrono::steady_clock::time_point next_try_{};
    std::uint64_t samples_ = 0;
};

} // namespace iq

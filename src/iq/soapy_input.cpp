/*
 * Streams complex samples from a SoapySDR receiver and keeps going through overflows and lost
 * devices. open() and the retries in read() share connect(), and a null device_ is the state that
 * tells read() to try again. Each block read passes through the gap count and the taming before
 * its samples are added to the running total. An overflow leaves the stream running, while an
 * error other than a timeout closes the device.
 */
#include "iq/soapy_input.hpp"

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Errors.hpp>
#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Logger.hpp>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <utility>

namespace iq {

std::vector<std::map<std::string, std::string>> soapy_devices()
{
    SoapySDR::setLogLevel(SOAPY_SDR_ERROR);
    std::vector<std::map<std::string, std::string>> out;
    for (const SoapySDR::Kwargs& found : SoapySDR::Device::enumerate()) out.emplace_back(found.begin(), found.end());
    return out;
}

SoapyIqInput::~SoapyIqInput() { disconnect(); }

// The library's exceptions become the returned text, and each failure leaves device_ and stream_
// null, so a later call starts afresh.
std::string SoapyIqInput::connect()
{
    try {
        device_ = SoapySDR::Device::make(settings_.args);
        if (!device_) return "no device answers to those arguments";
        device_->setSampleRate(SOAPY_SDR_RX, 0, settings_.rate_hz);
        device_->setFrequency(SOAPY_SDR_RX, 0, settings_.center_hz);
        if (settings_.gain == "auto") {
            // A device without automatic gain is left at the gain it has.
            if (device_->hasGainMode(SOAPY_SDR_RX, 0)) device_->setGainMode(SOAPY_SDR_RX, 0, true);
        } else {
            // Automatic gain goes off first, since it could otherwise override the gain set next.
            device_->setGainMode(SOAPY_SDR_RX, 0, false);
            device_->setGain(SOAPY_SDR_RX, 0, std::atof(settings_.gain.c_str()));
        }
        stream_ = device_->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
        if (const int rc = device_->activateStream(stream_); rc != 0) {
            const std::string why = SoapySDR::errToStr(rc);
            disconnect();
            return "its stream does not start (" + why + ")";
        }
    } catch (const std::exception& e) {
        disconnect();
        return e.what();
    }
    return {};
}

// Every overflow is counted but only an episode's first is noted. Overflows at 0, 4 and 13 s are
// one episode, as no gap passes 10 s; one at 24 s, 11 s after the last, starts another.
void SoapyIqInput::overflowed()
{
    overflows_.fetch_add(1, std::memory_order_relaxed);
    const auto now = std::chrono::steady_clock::now();
    if (!overflowing_ || now - last_overflow_ > quiet_spell) {
        overflowing_ = true;
        note("The SDR " + settings_.args + " overflowed: this machine did not take its samples in time, so some "
             "were lost (counted in the figures); a lower --iq-rate or a less busy machine helps.");
    }
    last_overflow_ = now;
}

// A device that stamps its samples' time shows how many an overflow lost.
void SoapyIqInput::count_gap(int flags, long long time_ns, int got)
{
    if (!(flags & SOAPY_SDR_HAS_TIME)) return;
    // At 2400000 samples a second, a block stamped 1000000 ns later than due means 2400 samples
    // lost. A negative due time means there is no earlier block to compare with.
    if (next_time_ns_ >= 0 && time_ns > next_time_ns_)
        dropped_.fetch_add(static_cast<std::uint64_t>(
                               std::llround(static_cast<double>(time_ns - next_time_ns_) * settings_.rate_hz / 1e9)),
                           std::memory_order_relaxed);
    next_time_ns_ = time_ns + std::llround(static_cast<double>(got) * 1e9 / settings_.rate_hz);
}

// May be called again at no cost, as connect(), read() and the destructor all do. The stream must
// be closed before its device is released, and the pointers are cleared even if the library
// throws.
void SoapyIqInput::disconnect()
{
    if (!device_) return;
    try {
        if (stream_) {
            device_->deactivateStream(stream_);
            device_->closeStream(stream_);
        }
        SoapySDR::Device::unmake(device_);
    } catch (const std::exception&) {
        // A device already gone cannot be closed more.
    }
    device_ = nullptr;
    stream_ = nullptr;
}

bool SoapyIqInput::open()
{
    // The library's own chatter would land on the terminal screen.
    SoapySDR::setLogLevel(SOAPY_SDR_ERROR);
    // strtod gives 0 for text that is no number, so a gain of 0 has to be recognised by its
    // spelling.
    if (!(settings_.gain == "auto" || std::strtod(settings_.gain.c_str(), nullptr) != 0.0 || settings_.gain == "0")) {
        error_ = "--gain takes a gain in dB, such as 30, or auto, not \"" + settings_.gain + "\".";
        return false;
    }
    if (const std::string why = connect(); !why.empty()) {
        error_ = "Cannot open the SDR " + settings_.args + ": " + why +
                 "; check that it is plugged in and that SoapySDRUtil --find lists it.";
        return false;
    }
    return true;
}

// Returns a count above zero, or -1 once a stop is requested; timeouts, overflows and outages are
// waited out inside the loop.
long SoapyIqInput::read(std::complex<float>* out, std::size_t n, const std::stop_token& stop)
{
    for (;;) {
        if (stop.stop_requested()) return -1;
        if (!device_) {
            const auto now = std::chrono::steady_clock::now();
            if (now < next_try_) {
                // Short sleeps, rather than one of the whole second, let a stop request be seen
                // soon.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            next_try_ = now + std::chrono::seconds(1);
            if (!connect().empty()) continue;
            lost_ = false;
            // The due time from before the outage is dropped, or the whole outage would be counted
            // as lost samples.
            next_time_ns_ = -1;
            note("The SDR " + settings_.args + " is back.");
        }
        void* buffs[] = {out};
        int flags = 0;
        long long time_ns = 0;
        // The timeout is in microseconds: after 50 ms without samples the loop comes round to look
        // at the stop request.
        const int got = device_->readStream(stream_, buffs, n, flags, time_ns, 50000);
        if (got > 0) {
            count_gap(flags, time_ns, got);
            // Called before samples_ grows, so it is given the position of this block's first
            // sample.
            count_tamed(tame_iq(out, static_cast<std::size_t>(got)), samples_);
            samples_ += static_cast<std::uint64_t>(got);
            return got;
        }
        if (got == SOAPY_SDR_OVERFLOW) {
            overflowed();
            continue;
        }
        if (got == SOAPY_SDR_TIMEOUT) continue;
        if (!lost_)
            note("The SDR " + settings_.args + " stopped (" + SoapySDR::errToStr(got) +
                             "); it is opened again as soon as it is back.");
        lost_ = true;
        disconnect();
        // The first attempt to reopen also waits a second.
        next_try_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    }
}

} // namespace iq

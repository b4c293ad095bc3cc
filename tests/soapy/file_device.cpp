// A SoapySDR device for the tests: plays an IQ file (cu8) as a receiver
// would deliver it, at `speed` times real time, through the real SoapySDR
// loader. `drop=AT:FOR` makes it fail after AT seconds of samples and
// refuse to open for FOR seconds of wall time, as a pulled dongle would.
// `overflow=AT:SKIP:TIMES` overflows TIMES times a quarter second apart from
// AT seconds on, losing SKIP samples each time; samples carry their time.
//   driver=edacsfile,file=PATH[,speed=4][,drop=2:1.5][,overflow=2:24000:3]
// With EDACS_SOAPY_FILE=PATH in the environment it also answers as
// driver=rtlsdr, so a command line written for a dongle runs as it stands.
#include <SoapySDR/Device.hpp>
#include <SoapySDR/Errors.hpp>
#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Registry.hpp>

#include <chrono>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// The playing position and the outage outlive each device, as a real
// receiver's stream goes on while it is unplugged.
struct Shared {
    long long position = 0;             // samples played
    clock_type::time_point back_at{};   // opens again from then on
    bool dropped = false;
};
Shared shared;

double arg_or(const SoapySDR::Kwargs& args, const char* key, double fallback)
{
    const auto it = args.find(key);
    return it == args.end() ? fallback : std::stod(it->second);
}

class FileDevice final : public SoapySDR::Device {
public:
    explicit FileDevice(const SoapySDR::Kwargs& args)
        : path_(args.at("file")), speed_(arg_or(args, "speed", 1.0))
    {
        if (const auto d = args.find("drop"); d != args.end()) {
            drop_at_ = std::stod(d->second.substr(0, d->second.find(':')));
            drop_for_ = std::stod(d->second.substr(d->second.find(':') + 1));
        }
        if (const auto o = args.find("overflow"); o != args.end()) {
            std::sscanf(o->second.c_str(), "%lf:%lld:%d", &overflow_at_, &overflow_skip_, &overflow_times_);
        }
        if (clock_type::now() < shared.back_at) throw std::runtime_error("device not found");
        file_ = std::fopen(path_.c_str(), "rb");
        if (!file_) throw std::runtime_error("cannot open " + path_);
        std::fseek(file_, shared.position * 2, SEEK_SET);
    }
    ~FileDevice() override
    {
        if (file_) std::fclose(file_);
    }

    std::string getDriverKey() const override { return "edacsfile"; }
    std::string getHardwareKey() const override { return "file"; }
    size_t getNumChannels(const int) const override { return 1; }
    void setSampleRate(const int, const size_t, const double rate) override { rate_ = rate; }
    double getSampleRate(const int, const size_t) const override { return rate_; }
    void setFrequency(const int, const size_t, const double f, const SoapySDR::Kwargs&) override { freq_ = f; }
    double getFrequency(const int, const size_t) const override { return freq_; }
    bool hasGainMode(const int, const size_t) const override { return true; }
    void setGainMode(const int, const size_t, const bool) override {}
    void setGain(const int, const size_t, const double) override {}
    std::vector<std::string> getStreamFormats(const int, const size_t) const override { return {SOAPY_SDR_CF32}; }

    SoapySDR::Stream* setupStream(const int, const std::string& format, const std::vector<size_t>&,
                                  const SoapySDR::Kwargs&) override
    {
        if (format != SOAPY_SDR_CF32) throw std::runtime_error("CF32 only");
        return reinterpret_cast<SoapySDR::Stream*>(this);
    }
    void closeStream(SoapySDR::Stream*) override {}
    int activateStream(SoapySDR::Stream*, const int, const long long, const size_t) override
    {
        started_ = clock_type::now();
        started_at_ = shared.position;
        return 0;
    }
    int deactivateStream(SoapySDR::Stream*, const int, const long long) override { return 0; }

    int readStream(SoapySDR::Stream*, void* const* buffs, const size_t n, int& flags, long long& time_ns, const long timeout_us) override
    {
        flags = 0;
        if (overflow_times_ > 0 && shared.position >= overflow_at_ * rate_) {
            --overflow_times_;
            overflow_at_ += 0.25;
            shared.position += overflow_skip_;
            std::fseek(file_, shared.position * 2, SEEK_SET);
            return SOAPY_SDR_OVERFLOW;
        }
        if (drop_for_ > 0 && !shared.dropped && shared.position >= drop_at_ * rate_) {
            shared.dropped = true;
            shared.back_at = clock_type::now() + std::chrono::duration_cast<clock_type::duration>(
                                                     std::chrono::duration<double>(drop_for_));
            return SOAPY_SDR_STREAM_ERROR;
        }
        // Samples are due at the playing pace.
        const double due_s = static_cast<double>(shared.position - started_at_ + static_cast<long long>(n)) / (rate_ * speed_);
        const auto due = started_ + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(due_s));
        if (due - clock_type::now() > std::chrono::microseconds(timeout_us)) {
            std::this_thread::sleep_for(std::chrono::microseconds(timeout_us));
            return SOAPY_SDR_TIMEOUT;
        }
        std::this_thread::sleep_until(due);
        std::vector<unsigned char> bytes(2 * n);
        const size_t got = std::fread(bytes.data(), 2, n, file_);
        if (got == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(timeout_us));
            return SOAPY_SDR_TIMEOUT;   // the file played out: the air is quiet
        }
        flags = SOAPY_SDR_HAS_TIME;
        time_ns = static_cast<long long>(static_cast<double>(shared.position) * 1e9 / rate_);
        auto* out = static_cast<std::complex<float>*>(buffs[0]);
        for (size_t k = 0; k < got; ++k)
            out[k] = {(bytes[2 * k] - 127.5f) / 127.5f, (bytes[2 * k + 1] - 127.5f) / 127.5f};
        shared.position += static_cast<long long>(got);
        return static_cast<int>(got);
    }

private:
    std::string path_;
    double speed_;
    double drop_at_ = 0, drop_for_ = 0;
    double overflow_at_ = 0;
    long long overflow_skip_ = 0;
    int overflow_times_ = 0;
    std::FILE* file_ = nullptr;
    double rate_ = 240000, freq_ = 0;
    clock_type::time_point started_{};
    long long started_at_ = 0;
};

SoapySDR::KwargsList find(const SoapySDR::Kwargs& args)
{
    if (args.count("driver") && args.at("driver") != "edacsfile") return {};
    if (!args.count("file")) return {};
    SoapySDR::Kwargs found = args;
    found["driver"] = "edacsfile";
    found["serial"] = "edacsfile0";
    return {found};
}

SoapySDR::KwargsList find_as_rtlsdr(const SoapySDR::Kwargs& args)
{
    const char* file = std::getenv("EDACS_SOAPY_FILE");
    if (!file || (args.count("driver") && args.at("driver") != "rtlsdr")) return {};
    SoapySDR::Kwargs found = args;
    found["driver"] = "rtlsdr";
    found["file"] = file;
    found["label"] = "Generic RTL2832U OEM :: 00000001";
    found["serial"] = "00000001";
    return {found};
}

SoapySDR::Device* make(const SoapySDR::Kwargs& args) { return new FileDevice(args); }

const SoapySDR::Registry registration("edacsfile", &find, &make, SOAPY_SDR_ABI_VERSION);
// Only on request: a machine with a real rtlsdr module keeps its own.
const auto as_rtlsdr = std::getenv("EDACS_SOAPY_FILE")
                           ? std::make_unique<SoapySDR::Registry>("rtlsdr", &find_as_rtlsdr, &make, SOAPY_SDR_ABI_VERSION)
                           : nullptr;

} // namespace

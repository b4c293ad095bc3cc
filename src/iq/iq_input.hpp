// Where band samples come from: a file or standard input in one of the
// sample formats, or a live SDR. Read by the IQ source's thread only.
#pragma once

#include "iq/iq_format.hpp"
#include "platform/open_waiting.hpp"

#include <atomic>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace iq {

class IqInput {
public:
    virtual ~IqInput() = default;
    // False with error() set when the input cannot be used.
    virtual bool open() = 0;
    // Up to n samples into out; 0 at the end, -1 on a stop or a failure
    // (error() set). A live input waits at most about 50 ms a call.
    virtual long read(std::complex<float>* out, std::size_t n, const std::stop_token& stop) = 0;
    virtual bool live() const = 0;             // comes at its own pace; may overrun
    virtual std::string describe() const = 0;  // for the status line
    // Where a live input says that its device went and came back, one
    // sentence each, from the reading thread.
    void set_notes(std::function<void(std::string)> notes) { notes_ = std::move(notes); }
    const std::string& error() const { return error_; }
    // Samples that were not finite or beyond max_level, read as silence or clipped.
    std::uint64_t tamed() const { return tamed_; }

    // A live input's overruns: samples the device dropped because they were
    // not read in time. Any thread may read them.
    struct Overruns {
        std::uint64_t overflows = 0;   // times the device said so
        std::uint64_t dropped = 0;     // samples lost, where the device's time stamps tell
    };
    Overruns overruns() const
    {
        return {overflows_.load(std::memory_order_relaxed), dropped_.load(std::memory_order_relaxed)};
    }

protected:
    std::atomic<std::uint64_t> overflows_{0};
    std::atomic<std::uint64_t> dropped_{0};
    void note(std::string sentence)
    {
        if (notes_) notes_(std::move(sentence));
    }
    // `n` samples tamed in a block read after `before` samples; the first is said.
    void count_tamed(std::size_t n, std::uint64_t before)
    {
        if (n && tamed_ == 0)
            note("The IQ input " + describe() + " holds samples that are not finite or beyond +-1000000, from about sample " +
                 std::to_string(before) + " on; they are read as silence or clipped there, and counted.");
        tamed_ += n;
    }
    std::string error_;

private:
    std::function<void(std::string)> notes_;
    std::uint64_t tamed_ = 0;
};

// Raw samples from a file, or from standard input when the path is "-".
// A FIFO waits for its writer as `wait` says.
class FileIqInput final : public IqInput {
public:
    FileIqInput(std::string path, IqFormat format, platform::OpenWait wait = {}, int input_fd = 0);
    ~FileIqInput() override;
    bool open() override;
    long read(std::complex<float>* out, std::size_t n, const std::stop_token& stop) override;
    bool live() const override { return live_; }
    std::string describe() const override { return name(); }
    std::uint64_t samples_read() const { return samples_; }

private:
    std::string name() const { return path_ == "-" ? "standard input" : path_; }

    std::string path_;
    IqFormat format_;
    platform::OpenWait wait_;
    int fd_;
    bool owned_ = false;
    bool live_ = false;
    std::vector<unsigned char> bytes_;
    std::size_t have_ = 0;   // bytes of a sample begun in the last read
    std::uint64_t samples_ = 0;
};

} // namespace iq

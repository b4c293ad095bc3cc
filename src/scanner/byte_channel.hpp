// The scanner port: where the scanner's frames go. A tty (9600 bit/s 8N1
// raw), a regular file or FIFO (raw frame bytes), or nothing at all.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace scanner {

// Hears one sentence each time the port goes away or comes back.
using WarningSink = std::function<void(const std::string&)>;

class ByteChannel {
public:
    virtual ~ByteChannel() = default;
    // Sets the line to 9600 bit/s, 8 data bits, no parity, 1 stop bit.
    virtual void init_port() {}
    // Raises DTR and RTS; never drops any other line.
    virtual void raise_dtr_rts() {}
    // Sends one frame, back to back. Failures are warned, never thrown.
    // True when the frame was written (or handed on to be).
    virtual bool send(std::span<const std::uint8_t> frame) { (void)frame; return true; }
};

// "none" sends nothing; anything else is a path to a tty, regular file or
// FIFO. Opening is tried at the first frame and, after a failure, again at
// every later one; warn hears each outage once and, after the next frame
// that was written, its end once.
std::unique_ptr<ByteChannel> make_byte_channel(const std::string& where, WarningSink warn);

// Keeps what it is given, for tests and dry runs.
class MemoryChannel : public ByteChannel {
public:
    void init_port() override { ++inits; }
    void raise_dtr_rts() override { ++dtr_rts_raises; }
    bool send(std::span<const std::uint8_t> frame) override
    {
        frames.emplace_back(frame.begin(), frame.end());
        return true;
    }

    int inits = 0;
    int dtr_rts_raises = 0;
    std::vector<std::vector<std::uint8_t>> frames;
};

} // namespace scanner

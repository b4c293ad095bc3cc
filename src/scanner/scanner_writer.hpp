// The scanner port seen from the decoding path: frames are queued and a
// thread of its own writes them, so a slow or stuck port never holds up
// decoding.
//
// Every frame goes out in order. Only when the port falls so far behind that
// the queue is full does a waiting tune give way to a newer one behind it
// (the scanner would be retuned at once anyway); remote and local frames
// always go out. After an
// outage the port gets what the scanner should be in now: the remote frame
// and the current frequency (or the local frame), tried again every second
// while it stays away.
#pragma once

#include "scanner/byte_channel.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace scanner {

class ScannerWriter final : public ByteChannel {
public:
    // where: as for make_byte_channel.
    explicit ScannerWriter(const std::string& where, std::chrono::milliseconds retry = std::chrono::seconds(1));
    // Builds on a given port, for tests; its warnings must go to warn().
    ScannerWriter(std::unique_ptr<ByteChannel> port, std::chrono::milliseconds retry);
    ~ScannerWriter() override;   // writes nothing more: call finish() first to see the queue out
    ScannerWriter(const ScannerWriter&) = delete;
    ScannerWriter& operator=(const ScannerWriter&) = delete;

    void init_port() override;
    void raise_dtr_rts() override;
    bool send(std::span<const std::uint8_t> frame) override;   // queues; false only when the queue is full

    // End of the run: waits until every queued frame has been written or
    // has failed, at most `limit`. False when frames were still waiting.
    bool finish(std::chrono::milliseconds limit);

    // Main loop: appends the port's warnings since the last call.
    void drain_warnings(std::vector<std::string>& out);
    // Any thread: a port warning, kept for the main loop.
    void warn(const std::string& text);

private:
    struct Item {
        enum class Kind : std::uint8_t { init, frame } kind = Kind::frame;
        bool dtr_rts = false;    // raise DTR and RTS before the frame
        std::uint8_t size = 0;
        std::array<std::uint8_t, 16> bytes{};
        bool is_frequency() const { return kind == Kind::frame && size == 11 && bytes[4] == 0x05; }
        bool is_mode() const { return kind == Kind::frame && size == 7 && bytes[4] == 0x7F; }
    };
    static constexpr std::size_t capacity = 256;

    void run();
    bool push(const Item& item);
    void compact();
    bool write(const Item& item);
    bool restore();
    void note(const Item& item);

    std::unique_ptr<ByteChannel> port_;
    const std::chrono::milliseconds retry_;

    std::mutex mutex_;
    std::condition_variable wake_;      // an item or stop, for the writer
    std::condition_variable idle_;      // the queue ran empty, for finish()
    std::array<Item, capacity> queue_{};
    std::size_t head_ = 0;              // next to write
    std::size_t count_ = 0;
    bool busy_ = false;                 // the writer holds an item
    bool dtr_next_ = false;             // raise_dtr_rts came before the next frame
    bool stop_ = false;
    bool full_warned_ = false;
    std::vector<std::string> warnings_;

    // Writer thread only: what the scanner should be in now.
    bool down_ = false;
    std::optional<Item> mode_;
    std::optional<Item> frequency_;

    std::thread worker_;
};

} // namespace scanner

// scanner/: the frequency table, the scanner's frames and the byte channels
// and rigctl client that carry them to a radio. Includes, of ours, only
// platform/open_waiting.hpp.
//
// The scanner's command frames (CI-V framing: FE FE, to 0x80, from 0xE0,
// command, data, FD) and their sending over the scanner port.
#pragma once

#include "scanner/byte_channel.hpp"
#include "scanner/tune_listener.hpp"

#include <array>
#include <cstdint>

namespace scanner {

class ScannerLink {
public:
    explicit ScannerLink(ByteChannel& port, TuneListener* listener = nullptr) : port_(port), listener_(listener) {}

    void set_listener(TuneListener* listener) { listener_ = listener; }

    void remote();      // init the port, then FE FE 80 E0 7F 02 FD
    void local();       // FE FE 80 E0 7F 01 FD
    bool in_remote() const { return in_remote_; }   // remote() was sent last
    void init_array();  // fixed bytes of the frequency-set frame, frequency zero

    // Puts the BCD digits of s ("ddd.dddd") into the frequency-set frame.
    // False, and the frame left unsendable, when s is not of that form, so no
    // byte that is not BCD ever reaches the scanner.
    bool parse_string(const char* s);

    // Sends the frame parse_string prepared (s is the same string) and tells
    // the listener. False, sending nothing, when init_array has not run or the
    // last parse_string refused its string.
    bool tune_freq(const char* s);

    // Two digit characters packed as BCD, in the old signed 8-bit arithmetic:
    // "51" gives 0x51; other characters give other values.
    static std::int16_t hex_to_int(const char* s);

    const std::array<std::int16_t, 11>& out_nums() const { return out_nums_; }

private:
    ByteChannel& port_;
    TuneListener* listener_;
    std::array<std::int16_t, 11> out_nums_{};  // the frequency-set frame, one byte per entry
    bool array_ready_ = false;                 // init_array has run
    bool freq_ready_ = false;                  // the last parse_string took its string
    std::array<char, 9> parsed_{};             // that string, for the listener
    bool in_remote_ = false;
};

// Puts the scanner back in local mode on every road out of a run that left
// it in remote mode, where its own keys do nothing.
class RemoteMode {
public:
    explicit RemoteMode(ScannerLink& link) : link_(link) {}
    ~RemoteMode() { give_back(); }
    RemoteMode(const RemoteMode&) = delete;
    RemoteMode& operator=(const RemoteMode&) = delete;

    void give_back()
    {
        if (link_.in_remote()) link_.local();
    }

private:
    ScannerLink& link_;
};

} // namespace scanner

/*
 * Builds the scanner's mode and frequency frames and sends them through port_. A tune takes three
 * calls in order: init_array lays down the fixed bytes, parse_string fills in the digits, and
 * tune_freq sends the result, then tells the listener. The flags array_ready_ and freq_ready_ hold
 * tune_freq back until both earlier steps have succeeded.
 */
#include "scanner/scanner_link.hpp"

#include "scanner/frequency_table.hpp"

#include <cstring>
#include <string>

namespace scanner {

namespace {

constexpr std::array<std::uint8_t, 7> aiHexRem{0xFE, 0xFE, 0x80, 0xE0, 0x7F, 0x02, 0xFD};
constexpr std::array<std::uint8_t, 7> aiHexLocal{0xFE, 0xFE, 0x80, 0xE0, 0x7F, 0x01, 0xFD};

} // namespace

void ScannerLink::remote()
{
    port_.init_port();
    port_.send(aiHexRem);
    in_remote_ = true;
}

void ScannerLink::local()
{
    port_.send(aiHexLocal);
    in_remote_ = false;
}

void ScannerLink::init_array()
{
    out_nums_ = {0xFE, 0xFE, 0x80, 0xE0, 0x05, 0x00, 0x00, 0x00, 0x00, 0x08, 0xFD};
    array_ready_ = true;
    freq_ready_ = false;
}

std::int16_t ScannerLink::hex_to_int(const char* s)
{
    const auto d0 = static_cast<std::int8_t>(static_cast<std::uint8_t>(s[0] - 0x30));
    const auto d1 = static_cast<std::int8_t>(static_cast<std::uint8_t>(s[1] - 0x30));
    return static_cast<std::int16_t>(d0 * 16 + d1);
}

bool ScannerLink::parse_string(const char* s)
{
    // Looks at nine characters at most, so an overlong string is not scanned to its end.
    freq_ready_ = s && FrequencyTable::well_formed(s, strnlen(s, 9));
    if (!freq_ready_) return false;
    // The lowest digit pair goes first: "451.0125" puts 0x25, 0x01, 0x51 and 0x04 into entries 6
    // to 9, passing over the dot at s[3].
    out_nums_[6] = hex_to_int(s + 6);
    out_nums_[7] = hex_to_int(s + 4);
    out_nums_[8] = hex_to_int(s + 1);
    out_nums_[9] = static_cast<std::int16_t>(s[0] - '0');  // 1 GHz digit 0, 100 MHz digit
    std::memcpy(parsed_.data(), s, 8);
    parsed_[8] = '\0';
    return true;
}

bool ScannerLink::tune_freq(const char*)
{
    // The frame is what parse_string last prepared; its string is the one to pass on.
    if (!array_ready_ || !freq_ready_) return false;
    port_.raise_dtr_rts();
    std::array<std::uint8_t, 11> frame;
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(out_nums_[i] & 0xFF);
    port_.send(frame);
    if (listener_) listener_->tuned(std::string(parsed_.data()));
    return true;
}

} // namespace scanner

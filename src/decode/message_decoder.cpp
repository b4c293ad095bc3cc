/*
 * Turns a buffered frame into two voted 40-bit messages, checks their parity and hands the good
 * ones to the sink. proc_frame feeds bits through take_bits, and a negative proc_cmd closes a
 * message. Message 2 is closed only by the next frame's call, so the running state must survive
 * between calls.
 */
#include "decode/message_decoder.hpp"

namespace decode {

template <class Bit> void MessageDecoder::take_bits(int count, Bit bit)
{
    int n = cc, generator = sre, expected = ecc, disagree = nbb, parity = tb;
    for (int i = 0; i < count; ++i) {
        const int c = bit(i);
        ++n;
        if (n <= 28) {
            oub[n - 1] = static_cast<std::int8_t>(c);
            if (c == 1)
                expected ^= generator;
            generator = (generator & 1) ? (generator >> 1) ^ ud : generator >> 1;
        } else {
            // Parity arrives highest bit first: bit 29 of the message is compared with bit 11 of
            // the accumulated word, and the shift brings up the next one.
            parity = (expected >> 11) & 1;
            expected = (expected << 1) & 0xFFF;
            if (parity != c)
                ++disagree;
        }
    }
    cc = static_cast<std::int16_t>(n);
    sre = static_cast<std::int16_t>(generator);
    ecc = static_cast<std::int16_t>(expected);
    nbb = static_cast<std::int16_t>(disagree);
    tb = static_cast<std::int16_t>(parity);
}

void MessageDecoder::proc_frame(const std::array<std::int8_t, 1000>& ob)
{
    // Each message's 40 bits, voted from its three copies 40 bits apart.
    const auto message_at = [&](int first) {
        // tal is a majority vote with the middle copy inverted: received 0, 1, 1 counts as 0, 0,
        // 1, so index 3 gives 0, while 1, 0, 1 at index 5 gives 1.
        return [&ob, first](int i) { return tal[4 * ob[first + i] + 2 * ob[first + 40 + i] + ob[first + 80 + i]]; };
    };
    proc_cmd(-1);
    take_bits(40, message_at(0));
    proc_cmd(-2);
    take_bits(40, message_at(120));
}

void MessageDecoder::proc_cmd(std::int16_t c)
{
    if (c >= 0) {
        take_bits(1, [c](int) { return int{c}; });
        return;
    }

    // Only a message fed all its 40 bits is one: the end that comes before
    // any frame was buffered ends nothing.
    const bool whole = cc == 40;
    cc = 0;
    sre = 0x7D7;
    ecc = 0;
    if (!whole) {
        nbb = 0;
        return;
    }
    info.cmd = field(0, 8);
    info.lcn = field(8, 5);
    info.stat = field(13, 4);
    info.id = field(17, 11);
    info.bad = nbb != 0 ? 1 : 0;
    if (nbb == 0) {
        ++good_messages;
        sink_.show(info);
    } else {
        ++bad_messages;
    }
    nbb = 0;
}

std::int16_t MessageDecoder::field(int first, int width)
{
    orf = 0;
    for (int k = first; k < first + width; ++k)
        orf = static_cast<std::int16_t>((orf << 1) + oub[k]);
    return static_cast<std::int16_t>(orf & ((1 << width) - 1));
}

} // namespace decode

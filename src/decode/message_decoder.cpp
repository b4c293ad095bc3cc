#include "decode/message_decoder.hpp"

namespace decode {

void MessageDecoder::proc_frame(const std::array<std::int8_t, 1000>& ob)
{
    proc_cmd(-1);
    vote(ob, 0);
    proc_cmd(-2);
    vote(ob, 120);
}

void MessageDecoder::vote(const std::array<std::int8_t, 1000>& ob, int first)
{
    // proc_cmd's steps for the 40 voted bits, with its state in registers:
    // the stores into oub would otherwise make the compiler reload it after each.
    int n = cc, generator = sre, expected = ecc, disagree = nbb, bit = tb;
    for (int i = first; i < first + 40; ++i) {
        const int c = tal[4 * ob[i] + 2 * ob[40 + i] + ob[80 + i]];
        ++n;
        if (n <= 28) {
            oub[n - 1] = static_cast<std::int8_t>(c);
            if (c == 1)
                expected ^= generator;
            generator = (generator & 1) ? (generator >> 1) ^ ud : generator >> 1;
        } else {
            bit = (expected >> 11) & 1;
            expected = (expected << 1) & 0xFFF;
            if (bit != c)
                ++disagree;
        }
    }
    cc = static_cast<std::int16_t>(n);
    sre = static_cast<std::int16_t>(generator);
    ecc = static_cast<std::int16_t>(expected);
    nbb = static_cast<std::int16_t>(disagree);
    tb = static_cast<std::int16_t>(bit);
}

void MessageDecoder::proc_cmd(std::int16_t c)
{
    if (c >= 0) {
        ++cc;
        if (cc <= 28) {
            oub[cc - 1] = static_cast<std::int8_t>(c);
            if (c == 1)
                ecc ^= sre;
            sre = (sre & 1) ? static_cast<std::int16_t>((sre >> 1) ^ ud)
                            : static_cast<std::int16_t>(sre >> 1);
        } else {
            tb = (ecc >> 11) & 1;
            ecc = static_cast<std::int16_t>((ecc << 1) & 0xFFF);
            if (tb != c)
                ++nbb;
        }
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

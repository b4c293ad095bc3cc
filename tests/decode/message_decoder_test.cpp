/*
 * Drives the message decoder in two ways: bit by bit through proc_cmd, where a negative value ends
 * a message, and by whole frames through proc_frame, which votes over three copies of each of two
 * messages. The Decoder helper wraps both and collects the records that pass. A record reaches the
 * sink only at an end marker that follows 40 bits with matching check bits, and good_messages and
 * bad_messages count the outcome.
 */
#include "decode/message_decoder.hpp"
#include "frame_builder.hpp"

#include <gtest/gtest.h>

using frames::Bits;

namespace {

struct Decoder {
    frames::Collect sink;
    decode::MessageDecoder decoder{sink};

    // One whole message and its end.
    void message(const Bits& voted, std::int16_t end = -1)
    {
        for (auto b : voted)
            decoder.proc_cmd(b);
        decoder.proc_cmd(end);
    }
    void frame(const std::array<Bits, 6>& copies)
    {
        std::array<std::int8_t, 1000> ob{};
        // Copies 0 to 2 carry the first message and 3 to 5 the second, 40 bits each, so they fill
        // places 0 to 239 and the rest stays 0. The caller passes the middle copy of each three
        // already inverted.
        for (std::size_t c = 0; c < 6; ++c)
            std::copy(copies[c].begin(), copies[c].end(), ob.begin() + 40 * c);
        decoder.proc_frame(ob);
    }
};

constexpr std::uint64_t mask40 = (std::uint64_t(1) << 40) - 1;

struct Worked { std::uint64_t word; decode::ccdat want; };
// The last 12 bits of a word are its check bits: 0xFD001233F5 is FD00123 for the 28 bits of data,
// then 3F5.
const Worked worked[] = {
    {0xFD001233F5, frames::record(253, 0, 0, 291)},
    {0x80000007D7, frames::record(0x80, 0, 0, 0)},
    {0x0000001539, frames::record(0, 0, 0, 1)},
    {0x0000000000, frames::record(0, 0, 0, 0)},
    {frames::message(0xFF, 31, 15, 0x7FF), frames::record(255, 31, 15, 0x7FF)},
};

} // namespace

TEST(MessageDecoder, WorkedMessagesDecode)
{
    EXPECT_EQ(frames::message(0xFD, 0, 0, 0x123), 0xFD001233F5u);   // the helper agrees
    for (const auto& w : worked) {
        Decoder t;
        t.message(frames::bits(w.word, 40));
        ASSERT_EQ(t.sink.got.size(), 1u) << std::hex << w.word;
        EXPECT_EQ(t.sink.got[0], w.want) << std::hex << w.word;
        EXPECT_EQ(t.decoder.good_messages, 1u);
    }
}

TEST(MessageDecoder, ParityGeneratorSteps)
{
    Decoder t;
    t.decoder.proc_cmd(-1);
    std::array<std::int16_t, 29> sre{};
    for (int k = 0; k < 28; ++k) {
        // Read before bit k is fed, so sre[k] is what a 1 at that place adds to the check: 0x7D7
        // for the first bit and 0x539 for the last data bit, as in the words 0x80000007D7 and
        // 0x0000001539 above.
        sre[std::size_t(k)] = t.decoder.sre;
        t.decoder.proc_cmd(0);
    }
    sre[28] = t.decoder.sre;
    // Each step shifts right by one and, if a 1 drops out, XORs 0xA9C: 0x7D7 becomes 0x3EB ^ 0xA9C
    // = 0x977, while the even 0xA72 just becomes 0x539.
    EXPECT_EQ(sre[0], 0x7D7);
    EXPECT_EQ(sre[1], 0x977);
    EXPECT_EQ(sre[2], 0xE27);
    EXPECT_EQ(sre[3], 0xD8F);
    EXPECT_EQ(sre[26], 0xA72);
    EXPECT_EQ(sre[27], 0x539);
    EXPECT_EQ(sre[28], 0x800);
}

TEST(MessageDecoder, AnyOneOrTwoVotedBitErrorsDropTheMessage)
{
    for (const auto& w : worked) {
        Decoder t;
        const Bits good = frames::bits(w.word, 40);
        for (int a = 0; a < 40; ++a)
            for (int b = a; b < 40; ++b) {   // b == a: a single error
                Bits voted = good;
                voted[std::size_t(a)] ^= 1;
                if (b != a)
                    voted[std::size_t(b)] ^= 1;
                t.message(voted);
                ASSERT_EQ(t.decoder.info.bad, 1) << std::hex << w.word << std::dec << " bits " << a << ", " << b;
            }
        EXPECT_TRUE(t.sink.got.empty());
        // For each a there are 40 - a values of b, which makes 40 + 39 + ... + 1 = 820 messages
        // through one decoder.
        EXPECT_EQ(t.decoder.bad_messages, 40u * 41u / 2u);
    }
}

TEST(MessageDecoder, InvertedMessageIsDropped)
{
    for (const auto& w : worked) {
        Decoder t;
        t.message(frames::bits(~w.word & mask40, 40));
        EXPECT_TRUE(t.sink.got.empty()) << std::hex << w.word;
        EXPECT_EQ(t.decoder.bad_messages, 1u);
    }
}

TEST(MessageDecoder, VoteOutvotesOneWrongCopyPerBit)
{
    const std::uint64_t m = 0xFD001233F5;
    const Bits a = frames::bits(m, 40);
    const Bits inv = frames::bits(~m & mask40, 40);
    const std::uint64_t n = frames::message(0x12, 3, 4, 0x5A5);
    const Bits b = frames::bits(n, 40);
    const Bits binv = frames::bits(~n & mask40, 40);

    // Every bit wrong in exactly one copy, the copy chosen by position.
    std::array<Bits, 6> copies{a, inv, a, b, binv, b};
    // Bit 0 is wrong in copies 0 and 4, bit 1 in 1 and 5, bit 2 in 2 and 3, and so on, which
    // leaves two right copies for each vote.
    for (int i = 0; i < 40; ++i) {
        copies[std::size_t(i % 3)][std::size_t(i)] ^= 1;
        copies[std::size_t(3 + (i + 1) % 3)][std::size_t(i)] ^= 1;
    }
    Decoder t;
    t.frame(copies);
    // proc_frame leaves the second message open, so it needs this end marker to come out.
    t.decoder.proc_cmd(-1);
    ASSERT_EQ(t.sink.got.size(), 2u);
    EXPECT_EQ(t.sink.got[0], frames::record(0xFD, 0, 0, 0x123));
    EXPECT_EQ(t.sink.got[1], frames::record(0x12, 3, 4, 0x5A5));

    // Two wrong copies of one bit win the vote: the message is dropped.
    for (auto pair : {std::array{0, 1}, std::array{0, 2}, std::array{1, 2}}) {
        std::array<Bits, 6> two{a, inv, a, b, binv, b};
        two[std::size_t(pair[0])][17] ^= 1;
        two[std::size_t(pair[1])][17] ^= 1;
        Decoder u;
        u.frame(two);
        u.decoder.proc_cmd(-1);
        ASSERT_EQ(u.sink.got.size(), 1u) << "copies " << pair[0] << ", " << pair[1];
        EXPECT_EQ(u.sink.got[0], frames::record(0x12, 3, 4, 0x5A5));
    }
}

TEST(MessageDecoder, MessageOneArrivesOneFrameStepBeforeMessageTwo)
{
    const std::uint64_t m1 = frames::message(0xEE, 5, 2, 0x1A3);
    const std::uint64_t m2 = frames::message(0xFC, 0, 0, 0x2B);
    const Bits a = frames::bits(m1, 40), ainv = frames::bits(~m1 & mask40, 40);
    const Bits b = frames::bits(m2, 40), binv = frames::bits(~m2 & mask40, 40);
    const Bits z(40, 0), o(40, 1);

    Decoder t;
    t.frame({a, ainv, a, b, binv, b});
    // The end before the first frame ends no message: nothing was fed.
    ASSERT_EQ(t.sink.got.size(), 1u);
    EXPECT_EQ(t.sink.got[0], frames::record(0xEE, 5, 2, 0x1A3));
    // The end marker that opens this step releases m2. The copies of zeros, the middle one
    // inverted, then vote to the all-zero message, whose check bits are zero too.
    t.frame({z, o, z, z, o, z});
    ASSERT_EQ(t.sink.got.size(), 3u);
    EXPECT_EQ(t.sink.got[1], frames::record(0xFC, 0, 0, 0x2B));
    EXPECT_EQ(t.sink.got[2], decode::ccdat{});   // an all-zero message that was received is one
}

TEST(MessageDecoder, AnEndAfterFewerThanFortyBitsPassesNothing)
{
    for (int fed : {0, 1, 39}) {
        Decoder t;
        // Forty zeros would make a valid message, so here only the bit count can hold them back.
        t.message(Bits(std::size_t(fed), 0));
        EXPECT_TRUE(t.sink.got.empty()) << fed;
        EXPECT_EQ(t.decoder.good_messages + t.decoder.bad_messages, 0u) << fed;
        t.message(frames::bits(0xFD001233F5, 40));   // and the next message is whole
        ASSERT_EQ(t.sink.got.size(), 1u) << fed;
        EXPECT_EQ(t.sink.got[0], frames::record(253, 0, 0, 291));
    }
}

TEST(MessageDecoder, EitherEndMarkerAndAFailedMessageLeavesNoTrace)
{
    for (std::int16_t end : {-1, -2}) {
        Decoder t;
        Bits broken = frames::bits(0x80000007D7, 40);
        broken[3] ^= 1;
        broken[35] ^= 1;
        t.message(broken, end);
        // Bit 3 turns 0x80 into 0x90, and bit 35 lies in the check bits. info keeps the failed
        // message with bad set to 1, while the working fields are back at their start values.
        EXPECT_EQ(t.decoder.info, (decode::ccdat{0x90, 0, 0, 0, 1}));
        EXPECT_EQ(t.decoder.cc, 0);
        EXPECT_EQ(t.decoder.sre, 0x7D7);
        EXPECT_EQ(t.decoder.ecc, 0);
        EXPECT_EQ(t.decoder.nbb, 0);
        t.message(frames::bits(0xFD001233F5, 40), end);
        ASSERT_EQ(t.sink.got.size(), 1u) << "end " << end;
        EXPECT_EQ(t.sink.got[0], frames::record(253, 0, 0, 291));
    }
}

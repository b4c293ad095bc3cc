/*
 * Feeds edge records to the bit clock and checks the bits, the phase and the threshold correction
 * it keeps. A record holds a level in bit 15 and a duration in ticks; the clock adds the duration
 * to clk and takes off one period per bit handed to the synchroniser. Both clk and exc carry over
 * to the next record, so the order of records matters.
 */
#include "decode/decoder_chain.hpp"
#include "frame_builder.hpp"

#include <gtest/gtest.h>

namespace {

struct Chain {
    frames::Collect sink;
    decode::DecoderChain chain{sink};

    // Bits the clock has handed on so far (the synchroniser buffers them).
    frames::Bits emitted() const { return {chain.sync.ob.begin(), chain.sync.ob.begin() + chain.sync.obp}; }
};

} // namespace

// A bit falls due half a period in, so with a period near 124.27 ticks the steps lie at about
// 62.1, 186.4, 310.7 and 434.9. Each case needs a fresh chain, or the phase left by the last one
// would shift them.
TEST(BitClock, FirstRecordCutsDurationIntoNearestWholeBits)
{
    struct Case { std::uint16_t duration; int bits; };
    const Case cases[] = {
        {0, 0}, {62, 0}, {63, 1}, {124, 1}, {186, 1}, {187, 2}, {310, 2}, {311, 3}, {434, 3}, {435, 4},
    };
    for (const auto& c : cases) {
        Chain t;
        t.chain.clock.proc_edge(c.duration);
        EXPECT_EQ(t.chain.clock.bits, std::uint64_t(c.bits)) << "duration " << c.duration;
        EXPECT_EQ(t.chain.sync.obp, c.bits) << "duration " << c.duration;
    }
}

TEST(BitClock, WorkedSequenceFromStart)
{
    struct Step { std::uint16_t record; frames::Bits bits; double clk; double exc; };
    // Second record: 373 ticks added to -0.271273, less three periods, leaves -0.085093; exc then
    // moves 6% of the way towards clk.
    const Step steps[] = {
        {0x807C, {0}, -0.271273, -0.016276},
        {0x0175, {1, 1, 1}, -0.085093, -0.020405},
        {0x8028, {}, 39.914907, 2.375713},
        {0x0054, {1}, -0.356366, 2.211789},
        {0x80F9, {0, 0}, 0.101087, 2.085146},
    };
    Chain t;
    frames::Bits want;
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << std::hex << "record 0x" << s.record);
        t.chain.clock.proc_edge(s.record);
        want.insert(want.end(), s.bits.begin(), s.bits.end());
        EXPECT_EQ(t.emitted(), want);
        EXPECT_NEAR(t.chain.clock.clk, s.clk, 5e-7);
        EXPECT_NEAR(t.chain.clock.exc, s.exc, 5e-7);
    }
    EXPECT_EQ(t.chain.clock.bits, 7u);
}

TEST(BitClock, ClkEqualToThresholdYieldsABit)
{
    Chain t;
    t.chain.clock.exc = -decode::BitClock::dto2;   // threshold exactly 0.0
    t.chain.clock.proc_edge(0x8000);               // duration 0, clk stays 0.0
    // Equality is enough for a bit. It takes one period off, and -dt lies below the threshold, so
    // no second bit follows.
    EXPECT_EQ(t.chain.clock.bits, 1u);
    EXPECT_EQ(t.chain.clock.clk, -decode::BitClock::dt);
}

TEST(BitClock, ZeroDurationYieldsNoBitButMovesThePhase)
{
    Chain t;
    t.chain.clock.proc_edge(0x807C);
    const double clk = t.chain.clock.clk;
    const double exc = t.chain.clock.exc;
    t.chain.clock.proc_edge(0x0000);
    EXPECT_EQ(t.chain.clock.bits, 1u);
    EXPECT_EQ(t.chain.clock.clk, clk);
    // exc still drifts towards the clk of -0.271 left by the first record, though no time has
    // passed.
    EXPECT_EQ(t.chain.clock.exc, exc + (clk - exc) * 0.06);
}

TEST(BitClock, PolarityFlipDuringARecordAppliesFromTheNextRecord)
{
    Chain t;
    auto& sync = t.chain.sync;
    // Twelve inverse matches so far, and a register one 0 short of the
    // exact complement of the pattern: the first bit of the record flips.
    const std::uint64_t complement = ~frames::pattern_sync & 0xFFFFFFFFFFFF;
    // The complement ends in a 0, so one more 0 shifted in completes it and makes the thirteenth
    // inverse match.
    const std::uint64_t before = complement >> 1;
    sync.sr0 = std::uint16_t(before >> 32);
    sync.sr1 = std::uint16_t(before >> 16);
    sync.sr2 = std::uint16_t(before);
    sync.ninv = 12;
    sync.hof = 0;

    // The bit value is fixed for the whole record: its first 0 clears invfla, yet the other two
    // still come out as 0.
    t.chain.clock.proc_edge(0x8000 | 373);   // level 1, three bit periods: s = 0
    EXPECT_EQ(sync.invfla, 0);
    EXPECT_EQ(t.emitted(), (frames::Bits{0, 0, 0}));
    t.chain.clock.proc_edge(0x8000 | 124);   // same level, now s = 1
    EXPECT_EQ(t.emitted(), (frames::Bits{0, 0, 0, 1}));
    EXPECT_EQ(t.sink.flips, std::vector<bool>{true});
}

/*
 * Feeds hand-built bit streams one bit at a time into the frame_sync step of a fresh DecoderChain
 * and checks which 48-bit windows count as a sync, what the buffer then holds and when the
 * polarity flips. Each test builds its own Sync objects, because the counters, the buffer and the
 * polarity flag carry over from bit to bit. An accepted sync has the buffered frame before it
 * decoded, so a frame's records reach the sink only once the next good sync has ended.
 */
#include "decode/decoder_chain.hpp"
#include "frame_builder.hpp"

#include <gtest/gtest.h>

using frames::Bits;

namespace {

struct Sync {
    frames::Collect sink;
    // chain is built from sink and reports to it, so sink has to be declared first: members are
    // constructed in the order of declaration.
    decode::DecoderChain chain{sink};

    void feed(const Bits& bits)
    {
        for (auto b : bits)
            chain.sync.frame_sync(b);
    }
    std::uint64_t syncs() const { return chain.sync.syncs; }
};

const std::uint64_t m1 = frames::message(0xFD, 0, 0, 0x123);
const std::uint64_t m2 = frames::message(0xEE, 5, 2, 0x1A3);
const std::uint64_t m3 = frames::message(0x80, 0, 0, 0);
const std::uint64_t m4 = frames::message(0x01, 7, 9, 0x7FF);

Bits zeros(int n) { return Bits(std::size_t(n), 0); }

// The 48 bits of `word` with the bits at `positions` (0 = first sent) flipped.
Bits with_errors(std::uint64_t word, std::initializer_list<int> positions)
{
    Bits b = frames::bits(word, 48);
    // A flip can also undo a difference: on site_sync, naming the position of its odd bit would
    // bring the window closer to the pattern.
    for (int p : positions)
        b[std::size_t(p)] ^= 1;
    return b;
}

} // namespace

TEST(FrameSync, AcceptsUpToThreeDifferingBits)
{
    struct Case { Bits window; bool accepted; };
    const Case cases[] = {
        {frames::bits(frames::pattern_sync, 48), true},
        {frames::bits(frames::site_sync, 48), true},                // one bit off the pattern
        {with_errors(frames::pattern_sync, {5, 20, 47}), true},
        {with_errors(frames::pattern_sync, {0, 5, 20, 47}), false},
        {with_errors(frames::site_sync, {10, 30}), true},            // 3 off the pattern
        {with_errors(frames::site_sync, {10, 30, 40}), false},       // 4 off
    };
    int n = 0;
    for (const auto& c : cases) {
        Sync t;
        t.feed(c.window);
        EXPECT_EQ(t.syncs(), c.accepted ? 1u : 0u) << "case " << n++;
    }
}

TEST(FrameSync, NextSyncNeedsItsLastBitAtLeast288BitsOnByTheCounter)
{
    struct Case { int gap; std::uint64_t syncs; };
    // With a gap of 240 the second sync ends 240 + 48 = 288 bits after the first one ended and
    // counts; one bit fewer and it is passed over.
    const Case cases[] = {{239, 1}, {240, 2}, {300, 2}};   // sync ends 287, 288, 348 bits on
    for (const auto& c : cases) {
        Sync t;
        t.feed(frames::cat({frames::bits(frames::site_sync, 48), zeros(c.gap), frames::bits(frames::site_sync, 48)}));
        EXPECT_EQ(t.syncs(), c.syncs) << "gap " << c.gap;
    }
}

TEST(FrameSync, AtTheNextSyncTheBufferHoldsTheFrameThenTheNewSync)
{
    const Bits f1 = frames::frame(m1, m2);
    const Bits f2 = frames::frame(m3, m4);
    Sync u;
    u.feed(frames::cat({f1, Bits(f2.begin(), f2.begin() + 48)}));
    const auto& ob = u.chain.sync.ob;
    // The buffer restarts right after an accepted sync, so places 0 to 239 hold the message bits
    // of f1 and 240 to 287 the sync that has just ended.
    EXPECT_EQ(Bits(ob.begin(), ob.begin() + 240), Bits(f1.begin() + 48, f1.end()));
    EXPECT_EQ(Bits(ob.begin() + 240, ob.begin() + 288), Bits(f2.begin(), f2.begin() + 48));
    EXPECT_EQ(u.chain.sync.obp, 0);
    // f1 decoded: message 1 now, message 2 waits for the next frame step.
    EXPECT_EQ(u.sink.got, std::vector<decode::ccdat>{frames::record(0xFD, 0, 0, 0x123)});
}

TEST(FrameSync, MissedSyncKeepsBufferingTheFrameAfterTheLastAcceptedOne)
{
    Sync t;
    Bits missed = frames::frame(m3, m4);
    for (int p : {9, 17, 33})   // with the site's own odd bit, 4 off the pattern
        missed[std::size_t(p)] ^= 1;
    t.feed(frames::frame(m1, m2));
    const auto before = t.sink.got.size();
    t.feed(missed);
    EXPECT_EQ(t.syncs(), 1u);
    EXPECT_EQ(t.sink.got.size(), before);
    // Nothing reset the position at the missed sync, so it stands at the 240 message bits of the
    // first frame plus all 288 bits of the missed one.
    EXPECT_EQ(t.chain.sync.obp, 240 + 288);

    // This sync decodes the first 240 places of the buffer, which still hold m1 and m2; the missed
    // frame lies behind them and is not decoded.
    t.feed(frames::frame(m4, m4));
    EXPECT_EQ(t.syncs(), 2u);
    EXPECT_EQ(t.sink.got.back(), frames::record(0xFD, 0, 0, 0x123));   // m1, not m3
    t.feed(frames::frame(m3, m3));
    ASSERT_GE(t.sink.got.size(), 2u);
    EXPECT_EQ(t.sink.got.end()[-2], frames::record(0xEE, 5, 2, 0x1A3));   // then m2
    EXPECT_EQ(t.sink.got.back(), frames::record(0x01, 7, 9, 0x7FF));     // and the frame after the good sync
}

TEST(FrameSync, LongGapBuffers600BitsAndCountsTo1000)
{
    Sync t;
    t.feed(frames::bits(frames::site_sync, 48));
    Bits gap;
    for (int k = 0; k < 1500; ++k)
        gap.push_back(std::int8_t(k % 3 == 0));   // sync-free filler
    t.feed(gap);
    EXPECT_EQ(t.chain.sync.obp, 600);
    EXPECT_EQ(Bits(t.chain.sync.ob.begin(), t.chain.sync.ob.begin() + 600), Bits(gap.begin(), gap.begin() + 600));
    // Bit 600 of the gap is a 1, since 600 is a multiple of 3, so a 0 here shows that writing
    // stopped before it.
    EXPECT_EQ(t.chain.sync.ob[600], 0);
    EXPECT_EQ(t.chain.sync.hof, 1000);
    t.feed(frames::bits(frames::site_sync, 48));
    EXPECT_EQ(t.syncs(), 2u);
}

TEST(FrameSync, InverseMatchWithinThreeBitsOfTheComplement)
{
    const std::uint64_t complement = ~frames::pattern_sync & 0xFFFFFFFFFFFF;
    struct Case { Bits window; int counted; };
    const Case cases[] = {
        {frames::bits(complement, 48), 1},                       // 48 off
        {frames::invert(frames::bits(frames::site_sync, 48)), 1}, // 47 off: what an inverted site sends
        {with_errors(complement, {3, 30, 44}), 1},               // 45 off
        {with_errors(complement, {3, 30, 44, 46}), 0},           // 44 off
    };
    int n = 0;
    for (const auto& c : cases) {
        Sync t;
        t.feed(c.window);
        EXPECT_EQ(t.chain.sync.ninv, c.counted) << "case " << n++;
        EXPECT_EQ(t.syncs(), 0u);
    }
}

TEST(FrameSync, ThirteenInvertedFramesFlipPolarityAndTellTheSink)
{
    Sync t;
    const Bits inverted = frames::invert(frames::frame(m1, m2));

    for (int k = 1; k <= 12; ++k)
        t.feed(inverted);
    EXPECT_EQ(t.chain.sync.ninv, 12);
    EXPECT_EQ(t.chain.sync.invfla, 1);
    EXPECT_TRUE(t.sink.flips.empty());

    t.feed(inverted);
    EXPECT_EQ(t.chain.sync.invfla, 0);
    EXPECT_EQ(t.chain.sync.ninv, 0);
    EXPECT_EQ(t.sink.flips, std::vector<bool>{true});

    // The same inverted bits count as inverse matches again after the flip, so invfla does not
    // change what frame_sync compares. Thirteen more of them turn it back, and the sink gets false
    // this time.
    for (int k = 1; k <= 13; ++k)
        t.feed(inverted);
    EXPECT_EQ(t.chain.sync.invfla, 1);
    EXPECT_EQ(t.sink.flips, (std::vector<bool>{true, false}));
    EXPECT_EQ(t.syncs(), 0u);
}

TEST(FrameSync, OnlyAnAcceptedSyncRestartsTheInverseCount)
{
    const Bits inverse = frames::invert(frames::bits(frames::site_sync, 48));
    const Bits sync = frames::bits(frames::site_sync, 48);
    auto repeat = [](const Bits& b, int n) {
        Bits out;
        for (int k = 0; k < n; ++k)
            out = frames::cat({out, b});
        return out;
    };

    // Accepted: 12 before it and 12 after it do not flip.
    Sync a;
    // Without the restart the count would go on from 12 and flip at the first inverse after the
    // sync.
    a.feed(frames::cat({repeat(inverse, 12), sync, repeat(inverse, 12)}));
    EXPECT_EQ(a.syncs(), 1u);
    EXPECT_EQ(a.chain.sync.invfla, 1);
    a.feed(inverse);
    EXPECT_EQ(a.chain.sync.invfla, 0);

    // Ignored (240 bits after an accepted sync): the count goes on.
    Sync b;
    // The second sync ends 4 * 48 + 48 = 240 bits after the first, fewer than 288, so it is
    // ignored and the count runs 4 + 8 = 12.
    b.feed(frames::cat({sync, repeat(inverse, 4), sync, repeat(inverse, 8)}));
    EXPECT_EQ(b.syncs(), 1u);
    EXPECT_EQ(b.chain.sync.ninv, 12);
    b.feed(inverse);
    EXPECT_EQ(b.chain.sync.invfla, 0);
}

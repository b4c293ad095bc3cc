#include "decode/decoder_chain.hpp"
#include "frame_builder.hpp"

#include <gtest/gtest.h>

using frames::Bits;

namespace {

struct Fresh {
    frames::Collect sink;
    decode::DecoderChain chain{sink};

    void feed(const std::vector<std::uint16_t>& records)
    {
        for (auto r : records)
            chain.clock.proc_edge(r);
    }
};

const decode::ccdat sent[] = {
    frames::record(0xFD, 0, 0, 0x123), frames::record(0xEE, 5, 2, 0x1A3),
    frames::record(0xEE, 7, 0, 0x419), frames::record(0xF3, 0, 0, 0x7FF),
    frames::record(0x80, 0, 0, 0),     frames::record(0x01, 31, 15, 0x001),
};

Bits stream(int frames_count)
{
    Bits out(100, 0);   // idle line before the first sync
    for (int k = 0; k < frames_count; ++k) {
        const auto& a = sent[(2 * k) % 6];
        const auto& b = sent[(2 * k + 1) % 6];
        out = frames::cat({out, frames::frame(frames::message(a.cmd, a.lcn, a.stat, a.id),
                                              frames::message(b.cmd, b.lcn, b.stat, b.id))});
    }
    return frames::cat({out, frames::bits(frames::site_sync, 48)});
}

// True when `tail` ends `all`.
bool ends_with(const std::vector<decode::ccdat>& all, const std::vector<decode::ccdat>& tail)
{
    return all.size() >= tail.size() && std::equal(tail.begin(), tail.end(), all.end() - long(tail.size()));
}

} // namespace

TEST(DecoderChain, RecordsOfCleanFramesComeOutAsTheirMessages)
{
    Fresh t;
    const Bits bits = stream(6);
    t.feed(frames::records(bits));
    EXPECT_EQ(t.chain.clock.bits, bits.size());
    EXPECT_EQ(t.chain.sync.syncs, 7u);
    // Every message but the last frame's second, which waits for one more
    // sync; nothing from the idle line before the first sync.
    std::vector<decode::ccdat> want;
    for (int k = 0; k < 11; ++k)
        want.push_back(sent[k % 6]);
    EXPECT_EQ(t.sink.got, want);
    EXPECT_EQ(t.chain.decoder.good_messages, want.size());
    EXPECT_EQ(t.chain.decoder.bad_messages, 0u);
}

TEST(DecoderChain, InvertedLineIsFoundAfterThirteenSyncsAndThenDecodes)
{
    Fresh t;
    const Bits bits = stream(20);
    t.feed(frames::records(bits, true));
    ASSERT_EQ(t.chain.sync.invfla, 0);
    EXPECT_EQ(t.sink.flips, std::vector<bool>{true});
    // Syncs 1..13 flip the polarity; from the 14th on they are accepted.
    EXPECT_EQ(t.chain.sync.syncs, 21u - 13u);
    // After the flip the frames decode; the last complete one is frame 20.
    std::vector<decode::ccdat> tail;
    for (int k = 13; k < 20; ++k) {
        tail.push_back(sent[(2 * k) % 6]);
        if (k < 19)
            tail.push_back(sent[(2 * k + 1) % 6]);
    }
    EXPECT_TRUE(ends_with(t.sink.got, tail));
}

TEST(DecoderChain, BitsBeforeTheFirstSyncAreNoFrame)
{
    // Joined mid-frame: the line carries the copies of a message whose sync
    // came before the receiver did. They are not between two syncs.
    const auto m = [](const decode::ccdat& c) { return frames::message(c.cmd, c.lcn, c.stat, c.id); };
    const Bits tail = frames::frame(m(sent[0]), m(sent[1]));
    const Bits bits = frames::cat({Bits(tail.begin() + 48, tail.end()), frames::frame(m(sent[2]), m(sent[3])),
                                   frames::bits(frames::site_sync, 48)});
    Fresh t;
    t.feed(frames::records(bits));
    EXPECT_EQ(t.chain.sync.syncs, 2u);
    EXPECT_EQ(t.sink.got, std::vector<decode::ccdat>{sent[2]});
    EXPECT_EQ(t.chain.decoder.good_messages + t.chain.decoder.bad_messages, 1u);
}

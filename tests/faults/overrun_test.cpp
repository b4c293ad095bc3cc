// A live source never waits for the reader. When the reader falls more than
// the ring behind, what is overwritten must be counted, and nothing else may
// go: decoding picks up again at the next sync and keeps every later message.
#include "fault_run.hpp"

#include "capture/ring_buffer.hpp"
#include "decode/decoder_chain.hpp"

#include <set>

using namespace faults;

TEST(Overrun, ReaderFallingBehindLosesOnlyWhatTheRingCountsAndDecodingResumesAtTheNextSync)
{
    constexpr int frame_count = 240;
    constexpr int frame_bits = 288;
    Site site;
    const int first = static_cast<int>(site.frame_starts.size());   // the settling frames come first
    for (int k = 0; k < frame_count; ++k)
        site.frame(frames::message(0xEE, 1 + k % 20, 2, k), frames::message(0xFD, 0, 0, site_id));
    const Records all = site.parts()[0];
    const auto run_starts = site.run_starts();

    capture::RingBuffer ring;
    frames::Collect got;
    decode::DecoderChain chain(got);
    std::uint64_t taken = 0;
    auto take_all = [&] {
        while (ring.has_unread()) {
            chain.clock.proc_edge(ring.take());
            ++taken;
        }
    };

    // In step, then a burst while the reader is held up (a long pass, the ID
    // entry), then in step again.
    constexpr std::size_t held_at = 5000, burst = 20000;
    ASSERT_GT(all.size(), held_at + burst + 5000);
    std::size_t w = 0;
    for (; w < held_at; ++w) {
        ring.write(all[w]);
        take_all();
    }
    for (; w < held_at + burst; ++w) ring.write(all[w]);
    take_all();
    for (; w < all.size(); ++w) {
        ring.write(all[w]);
        take_all();
    }

    // 20000 ahead: the reader sees the newest 20000 mod 15001.
    EXPECT_EQ(ring.lost(), capture::RingBuffer::entries);
    EXPECT_EQ(taken + ring.lost(), all.size()) << "every record is either decoded or counted lost";

    const std::size_t gap_from = run_starts[held_at];
    const std::size_t gap_to = run_starts[held_at + capture::RingBuffer::entries];
    std::set<int> expected;
    for (int k = 0; k < frame_count; ++k) {
        const std::size_t start = site.frame_starts[static_cast<std::size_t>(first + k)];
        // A grant is out when the next sync is in. After the gap the first
        // sync may come too soon after the last one taken: one frame's slack.
        const bool before_gap = start + frame_bits + 48 <= gap_from;
        const bool after_gap = start >= gap_to + frame_bits && k < frame_count - 1;
        if (before_gap || after_gap) expected.insert(k);
    }
    std::vector<int> grants;
    for (const auto& m : got.got)
        if (m.cmd == 0xEE) grants.push_back(m.id);
    for (std::size_t k = 1; k < grants.size(); ++k)
        EXPECT_LT(grants[k - 1], grants[k]) << "nothing twice, nothing out of order";
    const std::set<int> decoded(grants.begin(), grants.end());
    for (int k : expected) EXPECT_TRUE(decoded.count(k)) << "frame " << k << " was not decoded";
    // Only the frame the gap cut through and the one of the slack may go
    // either way, and only their messages may fail the parity check.
    EXPECT_LE(decoded.size(), expected.size() + 2);
    EXPECT_LE(chain.decoder.bad_messages, 4u);
}

// Generated signals through the real decoding chain.
#include "decode/decoder_chain.hpp"
#include "tools/synth/call_source.hpp"
#include "tools/synth/generator.hpp"
#include "tools/synth/record_encoder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>

using synth::LineOptions;
using synth::Message;

namespace {

struct Collect : decode::MessageSink, synth::FrameListener {
    std::vector<Message> decoded;
    std::vector<Message> sent;
    void show(decode::ccdat info) override { decoded.push_back({info.cmd, info.lcn, info.stat, info.id}); }
    void polarity(bool) override {}
    void on_frame(const synth::Frame& f) override { sent.insert(sent.end(), f.messages.begin(), f.messages.end()); }
};

struct RoundTrip {
    Collect out;
    std::optional<std::uint64_t> flip_frame;  // frame in which the decoder flipped its polarity

    explicit RoundTrip(const LineOptions& line)
    {
        synth::Site site;
        site.site_id = 0x2B7;
        site.duration_s = 3.0;
        synth::CallList calls({
            {0x1A3, 5, 0xEE, 2, 0.1, 1.9},
            {0x044, 7, 0xEE, 0, 0.4, 2.5},
            {0x7FF, 31, 0xEC, 15, 0.2, 0.8},
            {0x1A3, 9, 0xEE, 1, 1.0, 2.8},
            {0x001, 1, 0x80, 3, 1.5, 3.0},
        });
        decode::DecoderChain chain(out);
        synth::Generator gen(site, calls, line, &out);
        const double frame_ticks = synth::frame_bits * gen.ticks_per_bit();
        synth::RecordEncoder enc;
        for (synth::Edge e; gen.next(e);) {
            const auto before = chain.sync.invfla;
            chain.clock.proc_edge(enc.record(e));
            if (chain.sync.invfla != before) {
                EXPECT_FALSE(flip_frame) << "polarity flipped twice";
                flip_frame = static_cast<std::uint64_t>(e.time_ticks / frame_ticks);
            }
        }
    }

    // What the decoder passed on, less the all-zero records of its start-up.
    std::vector<Message> decoded() const
    {
        auto first = out.decoded.begin();
        while (first != out.decoded.end() && *first == Message{})
            ++first;
        return {first, out.decoded.end()};
    }
    // The messages sent from frame `first` on that the decoder can have
    // passed on: the last frame's two and the one before's second wait for
    // syncs that never come.
    std::vector<Message> deliverable(std::uint64_t first) const
    {
        return {out.sent.begin() + static_cast<std::ptrdiff_t>(2 * first), out.sent.end() - 3};
    }
};

} // namespace

TEST(RoundTrip, EveryMessageSentComesOutInOrder)
{
    struct Case { const char* name; double ppm; double jitter; };
    const Case cases[] = {
        {"clean", 0, 0},
        {"+2000 ppm", 2000, 0},
        {"-2000 ppm", -2000, 0},
        {"10 ticks jitter", 0, 10},
        {"both", -2000, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineOptions line;
        line.rate_ppm = c.ppm;
        line.jitter_ticks = c.jitter;
        const RoundTrip trip(line);
        EXPECT_FALSE(trip.flip_frame);
        ASSERT_GE(trip.out.sent.size(), 198u);  // 3 s of 30 ms frames, give or take the rate
        EXPECT_EQ(trip.decoded(), trip.deliverable(0));
    }
}

TEST(RoundTrip, InvertedPolarityIsFoundAndEverythingAfterwardsDecoded)
{
    for (double from_s : {0.0, 1.21}) {  // from the start; just after a sync
        SCOPED_TRACE(from_s);
        LineOptions line;
        line.invert_from_s = from_s;
        line.jitter_ticks = 5;
        const RoundTrip trip(line);
        ASSERT_TRUE(trip.flip_frame);
        // The syncs of the frames that follow the inversion are the inverse matches.
        const auto first_inverted = static_cast<std::uint64_t>(std::ceil(from_s / 0.03));
        EXPECT_EQ(*trip.flip_frame, first_inverted + 12);

        const std::vector<Message> want = trip.deliverable(*trip.flip_frame + 1);
        const std::vector<Message> got = trip.decoded();
        ASSERT_GE(got.size(), want.size());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.end() - static_cast<std::ptrdiff_t>(want.size())));
        if (from_s > 0) {
            // Before the inversion nothing is lost either.
            const std::vector<Message> before(trip.out.sent.begin(), trip.out.sent.begin() + 2 * 38);
            EXPECT_TRUE(std::equal(before.begin(), before.end(), got.begin()));
        }
    }
}

// The sample the build makes decodes to the message list made with it.
TEST(RoundTrip, BundledSampleDecodesToItsMessageList)
{
    const std::string dir = std::string(EDACS_BINARY_DIR) + "/samples/";
    std::ifstream edges(dir + "busy-site.edge", std::ios::binary);
    std::ifstream list(dir + "busy-site.messages.jsonl");
    ASSERT_TRUE(edges && list) << "build the samples target first";

    std::vector<Message> sent;
    for (std::string line; std::getline(list, line);) {
        Message m;
        double t = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "{\"t\":%lf,\"cmd\":%d,\"lcn\":%d,\"stat\":%d,\"id\":%d}", &t, &m.cmd,
                              &m.lcn, &m.stat, &m.id), 5) << line;
        sent.push_back(m);
    }
    ASSERT_GE(sent.size(), 12000u);  // 180 s of 30 ms frames, two messages each

    Collect out;
    decode::DecoderChain chain(out);
    for (char b[2]; edges.read(b, 2);)
        chain.clock.proc_edge(static_cast<std::uint16_t>(static_cast<unsigned char>(b[0]) | static_cast<unsigned char>(b[1]) << 8));
    auto first = out.decoded.begin();
    while (first != out.decoded.end() && *first == Message{})
        ++first;
    EXPECT_TRUE(std::equal(first, out.decoded.end(), sent.begin(), sent.end() - 3));
}

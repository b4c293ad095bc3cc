#include "tools/synth/frame.hpp"
#include "tools/synth/message.hpp"
#include "tools/synth/random.hpp"

#include <gtest/gtest.h>

using synth::Message;

namespace {

// The top-down long division by x^12 + x^10 + x^8 + x^5 + x^4 + x^3 + 1, as
// an independent check of the column generator.
std::uint16_t polynomial_parity(std::uint32_t data28)
{
    std::uint64_t r = static_cast<std::uint64_t>(data28) << 12;
    for (int bit = 39; bit >= 12; --bit)
        if ((r >> bit) & 1)
            r ^= std::uint64_t{0x1539} << (bit - 12);
    return static_cast<std::uint16_t>(r & 0xFFF);
}

std::uint64_t read_bits(const synth::Frame& f, int at, int count)
{
    std::uint64_t v = 0;
    for (int k = 0; k < count; ++k)
        v = (v << 1) | f.bits[at + k];
    return v;
}

} // namespace

TEST(MessageEncoder, WorkedMessages)
{
    struct Case { Message m; std::uint64_t word; };
    const Case cases[] = {
        {{0xFD, 0, 0, 0x123}, 0xFD001233F5},
        {{0x80, 0, 0, 0}, 0x80000007D7},
        {{0, 0, 0, 1}, 0x0000001539},
        {{0, 0, 0, 0}, 0x0000000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(synth::encode_message(c.m), c.word) << std::hex << c.m.cmd << " " << c.m.id;
}

TEST(MessageEncoder, FieldsLandInTheirBitsAndParityIsTheCyclicCode)
{
    EXPECT_EQ(synth::message_data({0xEE, 5, 2, 0x1A3}), (0xEEu << 20) | (5u << 15) | (2u << 11) | 0x1A3u);
    synth::Random rng(7);
    for (int k = 0; k < 2000; ++k) {
        const auto data = static_cast<std::uint32_t>(rng.below(1u << 28));
        ASSERT_EQ(synth::message_parity(data), polynomial_parity(data)) << std::hex << data;
    }
}

TEST(FrameEncoder, SyncThenEachMessageThreeTimesWithTheMiddleCopyInverted)
{
    synth::Frame f;
    f.messages = {Message{0xFD, 0, 0, 0x123}, Message{0xEE, 5, 2, 0x1A3}};
    synth::encode_frame(f);
    const std::uint64_t second = synth::encode_message(f.messages[1]);
    const std::uint64_t mask40 = (std::uint64_t{1} << 40) - 1;

    EXPECT_EQ(read_bits(f, 0, 48), 0x555557125555u);
    EXPECT_EQ(read_bits(f, 48, 40), 0xFD001233F5u);
    EXPECT_EQ(read_bits(f, 88, 40), 0x02FFEDCC0Au);
    EXPECT_EQ(read_bits(f, 128, 40), 0xFD001233F5u);
    EXPECT_EQ(read_bits(f, 168, 40), second);
    EXPECT_EQ(read_bits(f, 208, 40), ~second & mask40);
    EXPECT_EQ(read_bits(f, 248, 40), second);
}

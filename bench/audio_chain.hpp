// Shared by the audio benchmarks: a synthetic site rendered as discriminator
// audio, sliced, and decoded by the real chain, with the messages sent and
// the messages decoded side by side.
#pragma once

#include "capture/audio_slicer.hpp"
#include "capture/ring_buffer.hpp"
#include "console/screen.hpp"
#include "decode/decoder_chain.hpp"
#include "tools/synth/audio_renderer.hpp"
#include "tools/synth/call_source.hpp"
#include "tools/synth/generator.hpp"

#include <cstdint>
#include <vector>

namespace audio_bench {

// The busy site's audio of the throughput benchmarks: 12 dB SNR, a third of
// the swing of DC offset, 5 % drift.
inline synth::AudioOptions busy_site_audio_options(long rate)
{
    synth::AudioOptions audio;
    audio.rate_hz = rate;
    audio.snr_db = 12;
    audio.dc = 1.0 / 3.0;
    audio.drift = 0.05;
    return audio;
}

struct Stamped {
    decode::ccdat m;
    double t_s;   // sent: start of its frame; decoded: when it came out
};

struct SentMessages : synth::FrameListener {
    std::vector<Stamped> sent;
    void on_frame(const synth::Frame& f) override
    {
        for (const synth::Message& m : f.messages)
            sent.push_back({{static_cast<std::int16_t>(m.cmd), static_cast<std::int16_t>(m.lcn),
                             static_cast<std::int16_t>(m.stat), static_cast<std::int16_t>(m.id), 0},
                            f.start_s});
    }
};

// Counts the messages shown, for the benches that want only how many.
struct CountShown : decode::MessageSink {
    std::uint64_t n = 0;
    void show(decode::ccdat) override { ++n; }
    void polarity(bool) override {}
};

struct DecodedMessages : decode::MessageSink {
    explicit DecodedMessages(const std::uint64_t& now_ticks) : now_ticks(now_ticks) {}
    void show(decode::ccdat m) override
    {
        got.push_back({m, static_cast<double>(now_ticks) / capture::AudioSlicer::ticks_per_second});
    }
    void polarity(bool) override {}
    const std::uint64_t& now_ticks;
    std::vector<Stamped> got;
};

// Crossings to edge records, with the arithmetic of the handler: ticks since
// the previous edge modulo 65536, the first one counted from 0.
struct RecordFeed : capture::AudioSlicer::Sink {
    RecordFeed(decode::BitClock& clock, std::uint64_t& last) : clock(clock), last(last) {}
    void crossing(std::uint64_t time_ticks, int level) override
    {
        const auto d = static_cast<std::uint16_t>(time_ticks - last);
        last = time_ticks;   // before the record: a message it decodes comes out now
        clock.proc_edge(capture::make_record(d, level != 0));
        ++records;
    }
    decode::BitClock& clock;
    std::uint64_t& last;   // time of the newest edge, ticks
    std::uint64_t records = 0;
};

struct Score {
    std::size_t sent = 0;       // that the stream lets through the decoder
    std::size_t matched = 0;    // decoded and sent, in order
    std::size_t invented = 0;   // decoded, never sent there
    double share() const { return sent ? static_cast<double>(matched) / static_cast<double>(sent) : 0.0; }
};

// Frames decode in order, so each decoded message must be one sent after the
// last one matched and before it came out; anything else, a value never
// sent or one out of its place, is an invented message.
//
// Left out: the last three sent, which wait for syncs after the end of the
// stream, and the first `unscored` sent, which the stream may cut: they are
// matched like the others, so that one decoded finds its own place and not
// a later one's, but count neither way.
inline Score score(const std::vector<Stamped>& sent, const std::vector<Stamped>& got, std::size_t unscored = 0)
{
    Score s;
    s.sent = sent.size() > 3 + unscored ? sent.size() - 3 - unscored : 0;
    std::size_t next = 0;
    for (std::size_t k = 0; k < got.size(); ++k) {
        const Stamped& d = got[k];
        std::size_t q = next;
        while (q < sent.size() && sent[q].t_s <= d.t_s && !(sent[q].m == d.m))
            ++q;
        if (q < sent.size() && sent[q].t_s <= d.t_s) {
            if (q >= unscored) ++s.matched;
            next = q + 1;
        } else {
            ++s.invented;
        }
    }
    return s;
}

} // namespace audio_bench

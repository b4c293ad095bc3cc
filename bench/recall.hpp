// Messages decoded matched in order against those the generator sent; a
// decoded message not found among the next few sent counts as false.
#pragma once

#include "decode/ccdat.hpp"
#include "tools/synth/generator.hpp"

#include <cstdint>
#include <deque>

struct Recall : decode::MessageSink, synth::FrameListener {
    std::deque<synth::Message> sent;   // not yet matched, oldest first
    std::uint64_t sent_count = 0, matched = 0, wrong = 0;
    void on_frame(const synth::Frame& f) override
    {
        sent.insert(sent.end(), f.messages.begin(), f.messages.end());
        sent_count += 2;
    }
    void polarity(bool) override {}
    void show(decode::ccdat d) override
    {
        const synth::Message m{d.cmd, d.lcn, d.stat, d.id};
        for (std::size_t k = 0; k < sent.size() && k < 12; ++k)
            if (sent[k] == m) {
                sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(k) + 1);
                ++matched;
                return;
            }
        ++wrong;
    }
};

// The three decoding stages, built and wired together:
// chain.clock.proc_edge(record) runs a record through all of them.
#pragma once

#include "console/screen.hpp"
#include "decode/bit_clock.hpp"
#include "decode/ccdat.hpp"
#include "decode/frame_sync.hpp"
#include "decode/message_decoder.hpp"

namespace decode {

struct DecoderChain {
    DecoderChain(MessageSink& sink, console::Screen& screen) : decoder(sink), sync(decoder, screen), clock(sync) {}
    DecoderChain(const DecoderChain&) = delete;
    DecoderChain& operator=(const DecoderChain&) = delete;

    // Declared in wiring order: each stage refers to the one before it.
    MessageDecoder decoder;
    FrameSync sync;
    BitClock clock;
};

} // namespace decode

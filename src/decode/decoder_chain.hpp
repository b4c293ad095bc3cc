// decode/: from edge records to checked control-channel messages. Includes
// nothing of ours; everything it finds leaves through decode::MessageSink.
//
// The three decoding stages, built and wired together:
// chain.clock.proc_edge(record) runs a record through all of them.
#pragma once

#include "decode/bit_clock.hpp"
#include "decode/ccdat.hpp"
#include "decode/frame_sync.hpp"
#include "decode/message_decoder.hpp"

namespace decode {

struct DecoderChain {
    explicit DecoderChain(MessageSink& sink) : decoder(sink), sync(decoder, sink), clock(sync) {}
    DecoderChain(const DecoderChain&) = delete;
    DecoderChain& operator=(const DecoderChain&) = delete;

    // Declared in wiring order: each stage refers to the one before it.
    MessageDecoder decoder;
    FrameSync sync;
    BitClock clock;
};

} // namespace decode

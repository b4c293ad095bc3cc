// driver/: start-up, the run loop, the end of a run and the command line;
// it builds every piece and wires them, and may include any folder.
//
// The whole program from start-up to its end: the pieces built once from the
// command line, the start-up sequence, the run loop and the end steps.
#pragma once

#include "console/keyboard.hpp"
#include "console/screen.hpp"
#include "driver/id_entry.hpp"
#include "driver/live_outputs.hpp"
#include "driver/options.hpp"
#include "driver/parts.hpp"
#include "driver/run_loop.hpp"
#include "driver/run_status.hpp"
#include "driver/session.hpp"
#include "driver/heartbeat.hpp"
#include "platform/port_space.hpp"
#include "platform/vector_table.hpp"

#include <atomic>
#include <string>

namespace driver {

class Program {
public:
    // `screen` is the model the display shows and the keyboard echoes on;
    // `source_factory`, when given, builds the edge source in place of the one the options name.
    Program(const Options& options, console::Screen& screen, console::Keyboard& keys, Display* display,
            const std::atomic<int>* termination_signal, SourceFactory source_factory = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    int run();

    // The sentences to repeat on standard error once the terminal is given
    // back, one a line: what ended the run badly, what an output lost, and
    // on the terminal a radio left off its last frequency. Empty after a
    // clean end.
    const std::string& fatal_message() const { return status_.fatal(); }
    // What of it is still to go to standard error: headless, a sentence that
    // was a warning is there already.
    std::string fatal_unsaid() const { return status_.fatal_unsaid(); }
    // The --summary table, for standard output once the terminal is given back.
    const std::string& summary() const { return status_.summary; }
    const console::Screen& screen() const { return session_.screen; }
    // The PC stand-ins, for tests that check what start-up took and gave back.
    const platform::PortSpace& ports() const { return parts_.ports; }
    const platform::VectorTable& vectors() const { return parts_.vectors; }
    int irqv() const { return parts_.port.irqv; }
    // The live page's port once started (0: none); tests ask for port 0 and read it here.
    int http_port() const { return live_.http_port(); }

private:
    // What every road out of run() does: the slicer's interrupt and the
    // scanner given back, the source stopped, the end event after a run.
    void end_steps(bool ran);
    // The radios get the last tune and the local-mode frame, the recording
    // its last records: at most 2 s for the radios together.
    void finish_outputs();

    Session session_;
    SourceFactory source_factory_;
    Parts parts_;
    RunStatus status_{parts_, session_.options};
    LiveOutputs live_;   // reads the event stream in its own threads: goes before the parts
    Heartbeat heartbeat_{session_, parts_, status_, live_};
    IdEntry id_entry_{session_, parts_, status_, heartbeat_, live_};
    RunLoop loop_{session_, parts_, status_, heartbeat_, id_entry_, live_};
};

} // namespace driver

// driver/: start-up, the run loop, the end of a run and the command line;
// it builds every piece and wires them, and may include any folder.
//
// The whole program from start-up to its end: its sites, each built from
// its own options, the program-wide parts (the terminal, the page and MQTT,
// the signals), the start-up sequence, the run loop and the end steps.
#pragma once

#include "capture/edge_source.hpp"
#include "capture/ring_buffer.hpp"
#include "console/keyboard.hpp"
#include "console/screen.hpp"
#include "driver/heartbeat.hpp"
#include "driver/id_entry.hpp"
#include "driver/live_outputs.hpp"
#include "driver/options.hpp"
#include "driver/run_loop.hpp"
#include "driver/run_status.hpp"
#include "driver/session.hpp"
#include "driver/sites.hpp"
#include "platform/port_space.hpp"
#include "platform/vector_table.hpp"
#include "web/voice_feed.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace driver {

// Builds an edge source for the ring, in place of the one the options name.
using SourceFactory = std::function<std::unique_ptr<capture::EdgeSource>(capture::RingBuffer&)>;

class Program {
public:
    // `screen` is the model the display shows and the keyboard echoes on;
    // `source_factory`, when given, builds the edge source in place of the one the options name.
    Program(const Options& options, console::Screen& screen, console::Keyboard& keys, Display* display,
            const std::atomic<int>* termination_signal, SourceFactory source_factory = {});
    // Several sites, each from its own options (the first one's program-wide
    // options stand for all); `source_of[k]` numbers site k's source, and
    // sites of the same number share it, the later ones hearing their
    // control channels from the first one's band.
    Program(std::vector<Options> site_options, std::vector<std::size_t> source_of, console::Screen& screen,
            console::Keyboard& keys, Display* display, const std::atomic<int>* termination_signal);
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
    // The first site's PC stand-ins, for tests that check what start-up took and gave back.
    const platform::PortSpace& ports() const { return sites_.first().ports; }
    const platform::VectorTable& vectors() const { return sites_.first().vectors; }
    int irqv() const { return sites_.first().port.irqv; }
    // The live page's port once started (0: none); tests ask for port 0 and read it here.
    int http_port() const { return live_.http_port(); }

private:
    static Sites make_sites(const std::vector<Options>& site_options, console::Screen& screen,
                            std::vector<std::unique_ptr<console::Screen>>& screens);
    site::SiteInput make_input(std::size_t k, site::Site& site);
    // What every road out of run() does: the slicers' interrupts and the
    // scanners given back, the sources stopped, the end events after a run.
    void end_steps(bool ran);
    // The radios get the last tune and the local-mode frame, the recordings
    // their last records: at most 2 s for the radios together.
    void finish_outputs();
    void end_site(site::Site& site);

    Session session_;
    const std::vector<Options> site_options_;
    const std::vector<std::size_t> source_of_;
    SourceFactory source_factory_;
    web::VoiceFeed voice_feed_;                                 // the voice for the page; outlives the sites'
    std::vector<std::unique_ptr<console::Screen>> screens_;     // the screens of the sites after the first
    Sites sites_;
    RunStatus status_{sites_, session_.options};
    LiveOutputs live_;   // reads the event streams in its own threads: goes before the sites
    Heartbeat heartbeat_{session_, sites_, status_, live_};
    IdEntry id_entry_{session_, sites_, status_, heartbeat_, live_};
    RunLoop loop_{session_, sites_, status_, heartbeat_, id_entry_, live_};
};

} // namespace driver

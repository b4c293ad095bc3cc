#include "driver/parts.hpp"

#include "driver/edge_sources.hpp"

namespace driver {

namespace {

tracking::TrackingSettings tracking_settings(const Options& o)
{
    tracking::TrackingSettings s;
    s.nucha = o.nucha;
    s.sport = o.sport;
    s.log_path = o.log;
    s.freqs_path = o.freqs;
    return s;
}

} // namespace

Parts::Parts(const Options& options)
    : port(capture::slicer_port(options.sport)), ports(port.comport), capture(ports, ring, port.comport)
{
}

std::string Parts::build(const Options& options, console::Screen& screen, const SourceFactory& source_factory)
{
    if (!options.events.empty() && !events.open(options.events))
        return "Cannot write the events to " + options.events + "; give a writable --events file.";
    // Sources that cannot even be opened fail before anything is touched.
    MadeSource made;
    if (source_factory) made.source = source_factory(ring);
    else made = make_edge_source(options, ring, ports, vectors);
    if (!made.source) return made.error;
    lines = std::move(made.lines);
    source = std::move(made.source);
    if (!options.record.empty()) {
        recorder = std::make_unique<capture::RecordWriter>();
        if (!recorder->open(options.record)) return recorder->error();
    }
    return build_outputs(options, screen);
}

std::string Parts::build_outputs(const Options& options, console::Screen& screen)
{
    scanner_port = std::make_unique<scanner::ScannerWriter>(options.scanner);
    tracking = std::make_unique<tracking::Tracking>(screen, events, *scanner_port, tracking_settings(options));
    remote_mode.emplace(tracking->scanner());
    if (!options.rigctl.empty()) {
        auto made = scanner::RigctlClient::create(options.rigctl);
        if (!made.client) return made.error;
        rig = std::move(made.client);
        tracking->scanner().set_listener(rig.get());
    }
    chain = std::make_unique<decode::DecoderChain>(tracking->tracker());
    return {};
}

} // namespace driver

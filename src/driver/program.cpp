#include "driver/program.hpp"

#include "driver/start_up.hpp"

namespace driver {

Program::Program(const Options& options, console::Screen& screen, console::Keyboard& keys, Display* display,
                 const std::atomic<int>* termination_signal, SourceFactory source_factory)
    : session_{options, screen, keys, display, termination_signal},
      source_factory_(std::move(source_factory)),
      parts_(options)
{
}

Program::~Program()
{
    if (parts_.source) parts_.source->stop();
}

int Program::run()
{
    const int status = StartUp(session_, parts_, status_, status_line_, id_entry_).run(source_factory_);
    if (status == 0) loop_.run();
    end_steps(status == 0);
    return status_.exit_status(status);
}

void Program::end_steps(bool ran)
{
    // The mask byte and the old handler go back before the source stops.
    if (parts_.interrupt) parts_.interrupt->give_back();
    if (parts_.source) parts_.source->stop();
    if (parts_.remote_mode) parts_.remote_mode->give_back();
    if (ran) {
        status_line_.drain_warnings();
        parts_.events.end(parts_.counts(status_.records));
    }
    status_line_.refresh(true);
}

} // namespace driver

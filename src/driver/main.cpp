#include "console/keyboard.hpp"
#include "console/screen.hpp"
#include "console/terminal.hpp"
#include "console/terminal_keyboard.hpp"
#include "driver/options.hpp"
#include "driver/program.hpp"
#include "driver/sdr_list.hpp"
#include "driver/signals.hpp"
#include "driver/viewer.hpp"
#include "tracking/plain_text.hpp"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <memory>

namespace {

// Lets the program draw through the Display interface without knowing the terminal. It keeps only
// a reference, so the terminal must outlive it.
class TerminalDisplay : public driver::Display {
public:
    explicit TerminalDisplay(console::Terminal& t) : terminal_(t) {}
    void render(const console::Screen& s, const console::Overlay& o) override { terminal_.render(s, &o); }
    void render_now(const console::Screen& s, const console::Overlay& o) override { terminal_.render_now(s, &o); }
    int cols() const override { return terminal_.cols(); }
    int rows() const override { return terminal_.rows(); }

private:
    console::Terminal& terminal_;
};

// A closed standard descriptor would be the number the next file opened
// gets: the events or the log would be read as the input, or the call
// audio written into the events. Each closed one is held by /dev/null,
// opened for reading only, so no file is ever opened onto 0, 1 or 2 and a
// write there still fails as it would have (warned, counted, status 3).
// False (said) when the input was to come from a closed standard input.
bool standard_descriptors_usable(const driver::Options& options)
{
    bool stdin_closed = false;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0) continue;
        if (fd == STDIN_FILENO) stdin_closed = true;
        ::open("/dev/null", O_RDONLY);   // the lowest free number: this one
    }
    const char* input = options.replay == "-" ? "edge record" : options.audio == "-" ? "audio" : options.iq == "-" ? "IQ sample" : nullptr;
    if (!input || !stdin_closed) return true;
    std::fprintf(stderr, "edacs-follow: Standard input is closed, so there is no %s to read; pipe the input in.\n", input);
    return false;
}

// Where the run is shown and read from: the terminal, or nothing headless.
struct Console {
    // Declared first and so destroyed last: the keyboard and the display below refer to it.
    std::unique_ptr<console::Terminal> terminal;
    std::unique_ptr<console::Keyboard> keys;
    std::unique_ptr<driver::Display> display;
    std::string error;   // one sentence when the terminal cannot be had
};

// Null keys mean failure, with the sentence in error. A null display alone is normal, since a
// headless run has keys but nothing to draw on.
Console open_console(const driver::Options& options, console::Screen& screen, const driver::TerminationSignals& signals)
{
    Console c;
    if (options.headless) {
        c.keys = std::make_unique<console::ScriptedKeyboard>();
        return c;
    }
    auto opened = console::Terminal::open();
    if (!opened.terminal) {
        c.error = opened.error;
        return c;
    }
    c.terminal = std::move(opened.terminal);
    // The keyboard keeps a reference to the signals, so main creates them before the console.
    c.keys = std::make_unique<console::TerminalKeyboard>(*c.terminal, screen, [&signals] { return signals.requested(); });
    c.display = std::make_unique<TerminalDisplay>(*c.terminal);
    return c;
}

// One sentence a line, each named as ours.
void say_on_stderr(const std::string& text)
{
    // Sentences may quote what files and peers hold.
    const std::string fatal = tracking::terminal_safe(text);
    for (std::size_t at = 0; at < fatal.size();) {
        const std::size_t end = std::min(fatal.find('\n', at), fatal.size());
        std::fprintf(stderr, "edacs-follow: %.*s\n", static_cast<int>(end - at), fatal.c_str() + at);
        at = end + 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const auto parsed = driver::parse_command_line(argc, argv);
    if (parsed.help || parsed.version) {
        std::fputs(parsed.help ? parsed.usage.c_str() : (driver::version_text() + "\n").c_str(), stdout);
        return 0;
    }
    if (parsed.list_sdr) return driver::list_sdr_devices(stdout, stderr);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "edacs-follow: %s\nTry edacs-follow --help.\n", parsed.error.c_str());
        return driver::RunStatus::exit_bad_input;
    }
    if (parsed.print_config) {
        std::fputs(parsed.printed_config.c_str(), stdout);
        return 0;
    }
    const driver::Options& options = parsed.options;
    if (!standard_descriptors_usable(options)) return driver::RunStatus::exit_bad_input;

    driver::TerminationSignals signals;
    if (!options.mqtt_subscribe.empty()) return driver::run_viewer(options, driver::TerminationSignals::flag());
    console::Screen screen;
    Console shown = open_console(options, screen, signals);
    if (!shown.keys) {
        std::fprintf(stderr, "edacs-follow: %s\n", shown.error.c_str());
        return driver::RunStatus::exit_bad_input;
    }
    int status = 0;
    std::string fatal, summary;
    {
        driver::Program program(parsed.sites, parsed.source_of, screen, *shown.keys, shown.display.get(),
                                driver::TerminationSignals::flag());
        status = program.run();
        fatal = program.fatal_unsaid();
        summary = program.summary();
    }
    if (shown.terminal) shown.terminal->restore();
    if (!summary.empty()) std::fputs(tracking::terminal_safe(summary).c_str(), stdout);
    say_on_stderr(fatal);
    return status;
}

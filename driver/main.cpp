#include "console/keyboard.hpp"
#include "driver/options.hpp"
#include "driver/program.hpp"

#include <cstdio>

int main(int argc, char** argv)
{
    const auto parsed = driver::parse_command_line(argc, argv);
    if (parsed.help) {
        std::fputs(parsed.usage.c_str(), stdout);
        return 0;
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "edacs-follow: %s\nTry edacs-follow --help.\n", parsed.error.c_str());
        return driver::Program::exit_bad_input;
    }
    const driver::Options& options = parsed.options;

    console::ScriptedKeyboard no_keys;
    int status = 0;
    std::string fatal;
    {
        driver::Program program(options, no_keys, nullptr, nullptr);
        status = program.run();
        fatal = program.fatal_message();
    }
    if (!fatal.empty()) std::fprintf(stderr, "edacs-follow: %s\n", fatal.c_str());
    return status;
}

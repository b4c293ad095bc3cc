#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace driver {

// The options a configuration file gives, as command-line arguments
// (`rate = 48000` is `--rate 48000`), or the one sentence that says which
// key of which line is wrong.
struct ConfigArguments {
    std::vector<std::string> args;
    std::string error;
};

// Reads FILE's top-level keys, each a long option of `app` without its
// dashes. A key that `given` already names is left out: the command line wins.
ConfigArguments read_config_file(const std::string& file, const CLI::App& app, const std::vector<std::string>& given);

} // namespace driver

// A configuration file: TOML whose keys are the long options (`rate = 48000`
// is `--rate 48000`). Program-wide keys stand at the top; several sites put
// their input's keys in [[source]] tables and their own in [[site]] tables.
// A one-site file may leave the tables out and give every key at the top.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace driver {

// Where a key belongs when a file has tables.
enum class KeyPlace { program, source, site };
KeyPlace key_place(const std::string& key);

// One table's options as command-line arguments, and where it starts.
struct ConfigTable {
    std::vector<std::string> args;
    int line = 0;
};

struct ConfigLayout {
    std::vector<std::string> top;        // the keys at the top, as arguments
    std::vector<ConfigTable> sources;    // [[source]] tables in order
    std::vector<ConfigTable> sites;      // [[site]] tables in order
    std::string error;                   // one sentence naming the file, line and key
};

// Reads FILE, each key a long option of `app` without its dashes.
ConfigLayout read_config_file(const std::string& file, const CLI::App& app);

// Layers of arguments, later ones winning: an option named again replaces
// what an earlier layer gave it.
std::vector<std::string> merge_arguments(const std::vector<std::vector<std::string>>& layers);

// The arguments as TOML that --config reads back: `key = value` lines.
std::string toml_of_arguments(const std::vector<std::string>& args, const CLI::App& app);

} // namespace driver

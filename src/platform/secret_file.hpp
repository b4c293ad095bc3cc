// A secret given as a file, never on the command line: its first line.
#pragma once

#include <string>

namespace platform {

// The first line of `path` without its line end; empty, with `error` one
// sentence naming `option`, when the file cannot be read or the line is empty.
std::string read_secret(const std::string& path, const char* option, std::string& error);

} // namespace platform

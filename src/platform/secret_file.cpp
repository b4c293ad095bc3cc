/*
 * Takes a secret from a file's first line and strips trailing blanks but not leading ones; a
 * non-empty result means success, and error is then left as the caller passed it.
 */
#include "platform/secret_file.hpp"

#include <fstream>

namespace platform {

std::string read_secret(const std::string& path, const char* option, std::string& error)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        error = std::string("Cannot read ") + option + " " + path + "; give a readable file holding the secret.";
        return {};
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.empty()) error = std::string("The first line of ") + option + " " + path + " is empty; put the secret there.";
    return line;
}

} // namespace platform

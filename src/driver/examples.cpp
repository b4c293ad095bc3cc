/*
 * Looks for the example files through the running program's own path, then in a directory fixed at
 * build time, without throwing when neither exists.
 */
#include "driver/examples.hpp"

#include <filesystem>

namespace driver {

std::string examples_dir()
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Two steps up from /usr/bin/edacs-follow is /usr, so the examples are found under
        // whichever prefix holds the program.
        const fs::path installed = program.parent_path().parent_path() / "share/doc/edacs-follow/examples";
        if (fs::is_directory(installed, ec)) return installed.string();
    }
#ifdef EDACS_SAMPLES_DIR
    if (fs::is_directory(EDACS_SAMPLES_DIR, ec)) return EDACS_SAMPLES_DIR;
#endif
    return {};
}

std::string example_hint(const std::string& name)
{
    std::error_code ec;
    const std::string dir = examples_dir();
    if (dir.empty() || !std::filesystem::is_regular_file(dir + "/" + name, ec)) return {};
    return " (an example is " + dir + "/" + name + ")";
}

} // namespace driver

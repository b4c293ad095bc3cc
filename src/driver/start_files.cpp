/*
 * Notes which output paths are absent before a start and, after a failed one, deletes those still
 * as good as empty. The notes are only right if the constructor runs before the outputs are
 * opened. remove_unused() then judges by what is on disk.
 */
#include "driver/start_files.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace driver {

namespace {

bool regular_file(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode); }

// Only what a start writes before anything is decoded: nothing, or the header row.
bool holds_nothing(const std::string& path, bool header_row)
{
    struct stat st {};
    if (!regular_file(path, st)) return false;
    if (st.st_size == 0) return true;
    if (!header_row || st.st_size > 4096) return false;
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return std::count(text.begin(), text.end(), '\n') <= 1 && text.back() == '\n';
}

} // namespace

StartFiles::StartFiles(const Options& o)
{
    const auto note = [this](const std::string& path, bool header_row) {
        if (path.empty() || path == "-") return;
        struct stat st {};
        // lstat, not stat: a symlink whose target is missing counts as existing, so the link is
        // not deleted.
        outputs_.push_back({path, ::lstat(path.c_str(), &st) == 0, header_row});
    };
    note(o.log, false);
    note(o.record, false);
    note(o.events, false);
    // A name ending in ".jsonl" gets no header allowance: only an empty file is removed.
    note(o.calls, o.calls.size() < 6 || o.calls.substr(o.calls.size() - 6) != ".jsonl");
}

void StartFiles::remove_unused() const
{
    for (const Output& out : outputs_)
        if (!out.existed && holds_nothing(out.path, out.header_row)) ::unlink(out.path.c_str());
}

} // namespace driver

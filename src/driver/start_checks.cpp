/*
 * Checks the files and devices named on the command line against each other and against the file
 * system, without opening any of them. named_of() turns the options into a list of paths with
 * their stat results, and the checks on files work from that list; the checks on the slicer port
 * and the ID log read the options directly. Each check returns a sentence for the user, or an
 * empty string when it has nothing to object to. Missing inputs are a separate question with its
 * own entry point, so check_files() alone does not report them.
 */
#include "driver/start_checks.hpp"

#include "driver/examples.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace driver {

namespace {

// Decides which checks apply: inputs must not be directories, and outputs must not share a regular
// file with any other entry.
enum class Role { input, output };

struct NamedFile {
    const char* option;
    // A pointer to member, so the table can stay constant and be applied to whichever Options is
    // checked. It also serves as the option's identity in the comparisons below.
    std::string Options::*path;
    Role role;
};

// Every option that names a file. An option added later joins with one line.
const NamedFile named_files[] = {
    {"--replay", &Options::replay, Role::input},
    {"--audio", &Options::audio, Role::input},
    {"--freqs", &Options::freqs, Role::input},
    {"--talkgroups", &Options::talkgroups, Role::input},
    {"--iq", &Options::iq, Role::input},
    {"--http-token", &Options::http_token, Role::input},
    {"--mqtt-auth", &Options::mqtt_auth, Role::input},
    {"--mqtt-ca", &Options::mqtt_ca, Role::input},
    {"--record", &Options::record, Role::output},
    {"--events", &Options::events, Role::output},
    {"--log", &Options::log, Role::output},
    {"--calls", &Options::calls, Role::output},
    {"--scanner", &Options::scanner, Role::output},
};

// One path on disk, with its state when the list was built. st holds real data only when exists is
// true, and file points into the static table, so copies stay valid.
struct Named {
    const NamedFile* file;
    std::string path;
    bool exists = false;
    struct stat st {};
};

// A SigMF recording is two files, whichever of them --iq names.
std::vector<std::string> files_read(const NamedFile& file, const std::string& path)
{
    // Both halves are listed so that an output naming the half the user did not type is still
    // caught: --iq a.sigmf-data conflicts with --record a.sigmf-meta.
    if (file.path != &Options::iq) return {path};
    for (const char* ext : {".sigmf-data", ".sigmf-meta"})
        if (path.size() > std::strlen(ext) && path.ends_with(ext)) {
            const std::string stem = path.substr(0, path.size() - std::strlen(ext));
            return {stem + ".sigmf-data", stem + ".sigmf-meta"};
        }
    return {path};
}

// Compares by device and inode where both paths exist, which sees through hard and symbolic links.
// A path that exists and one that does not cannot be the same file.
bool same_file(const Named& a, const Named& b)
{
    if (a.exists && b.exists) return a.st.st_dev == b.st.st_dev && a.st.st_ino == b.st.st_ino;
    if (a.exists != b.exists) return false;
    // Neither exists yet: the same place once links and dots are resolved.
    std::error_code ec;
    // The weak form accepts a path whose last parts do not exist yet, so "new.log" and "./new.log"
    // resolve alike. If resolving fails, the two count as different and no conflict is reported.
    const auto resolved = [&ec](const std::string& p) {
        return std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
    };
    const auto ra = resolved(a.path);
    if (ec) return false;
    const auto rb = resolved(b.path);
    return !ec && ra == rb;
}

std::string directory_inputs(const std::vector<Named>& named)
{
    for (const auto& n : named)
        if (n.file->role == Role::input && n.exists && S_ISDIR(n.st.st_mode))
            return std::string(n.file->option) + " " + n.path + " is a directory; give a file.";
    return {};
}

// Covers only the four options in the table below. Another missing input, such as --freqs, runs
// through the inner loop without a match and is passed over.
std::string inputs_not_there(const std::vector<Named>& named)
{
    struct Said { std::string Options::*path; const char* what; };
    const Said said[] = {{&Options::replay, "edge record file"}, {&Options::audio, "audio file"},
                         {&Options::iq, "IQ file"}, {&Options::talkgroups, "talkgroups file"}};
    for (const Named& n : named) {
        // The metadata of a SigMF recording may be missing: the options can stand in for it.
        if (n.exists || n.file->role != Role::input || n.path.ends_with(".sigmf-meta")) continue;
        struct stat st {};
        // The list records only that stat failed, not why, so it is asked again for errno. A file
        // that has appeared in the meantime is passed over too.
        if (::stat(n.path.c_str(), &st) == 0 || errno != ENOENT) continue;   // the source says what else is wrong
        const std::string check = "; check the path given to " + std::string(n.file->option);
        for (const Said& s : said) {
            if (n.file->path != s.path) continue;
            // As the talkgroups table says it when the file goes later.
            if (s.path == &Options::talkgroups)
                return "The talkgroups file " + n.path + " cannot be read (" + std::strerror(ENOENT) + ")" + check +
                       example_hint("talkgroups.csv") + ".";
            return "Cannot read the " + std::string(s.what) + " " + n.path + " (" + std::strerror(ENOENT) + ")" + check + ".";
        }
    }
    return {};
}

// Compares each output with every other entry, inputs and outputs alike, and reports the first
// clash in table order.
std::string outputs_that_are_inputs(const std::vector<Named>& named)
{
    for (std::size_t a = 0; a < named.size(); ++a) {
        const Named& out = named[a];
        // Only a regular file, or one still to be made, is emptied when
        // opened: ttys, FIFOs and /dev/null may well be shared.
        if (out.file->role != Role::output || (out.exists && !S_ISREG(out.st.st_mode))) continue;
        for (std::size_t b = 0; b < named.size(); ++b) {
            const Named& other = named[b];
            // Two outputs are compared once, from the earlier one. An input is compared wherever
            // it stands, since the outer loop never starts from an input.
            if (b == a || (other.file->role == Role::output && b < a) || !same_file(out, other)) continue;
            if (other.file->role == Role::input)
                return std::string(out.file->option) + " would overwrite the " + other.file->option + " file " +
                       other.path + "; give " + out.file->option + " another file.";
            return std::string(out.file->option) + " and " + other.file->option + " both name " + out.path +
                   "; give each its own file.";
        }
    }
    return {};
}

std::string slicer_is_scanner(const Options& o)
{
    if (!o.slicer_input() || o.scanner == "none") return {};
    const std::string slicer = o.serial_device();
    struct stat a {}, b {};
    // Equal names match even when the device is absent. The stat comparison catches two names for
    // one device, such as a symbolic link and its target.
    const bool same = slicer == o.scanner ||
                      (::stat(slicer.c_str(), &a) == 0 && ::stat(o.scanner.c_str(), &b) == 0 &&
                       a.st_dev == b.st_dev && a.st_ino == b.st_ino);
    if (!same) return {};
    return "The slicer and the scanner both use " + slicer +
           "; give the scanner another port with --scanner DEV (or --scanner none), or move the slicer with "
           "--serial DEV or /COM:n.";
}

// Headless nobody can press M to try the ID log again, so a log that cannot
// be written ends the run before it starts. Nothing is opened to find out.
std::string unwritable_log(const Options& o)
{
    if (!o.headless) return {};
    struct stat st {};
    int err = 0;
    if (::stat(o.log.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) err = EISDIR;
        else if (::access(o.log.c_str(), W_OK) != 0) err = errno;
    } else if (errno != ENOENT) {
        err = errno;
    } else {
        // For a log not made yet, the directory decides: creating a file needs both write and
        // search permission there. A bare "ids.log" has an empty parent, which stands for the
        // current directory.
        const auto parent = std::filesystem::path(o.log).parent_path();
        const std::string dir = parent.empty() ? "." : parent.string();
        if (::access(dir.c_str(), W_OK | X_OK) != 0) err = errno;
    }
    if (err == 0) return {};
    return "Cannot write the ID log " + o.log + " (" + std::strerror(err) + "); give a writable file with --log.";
}

std::vector<Named> named_of(const Options& options)
{
    std::vector<Named> named;
    for (const auto& file : named_files) {
        const std::string& given = options.*file.path;
        // Skips what names no file: an option not given, "-", and the scanner's "none".
        if (given.empty() || given == "-" || (file.path == &Options::scanner && given == "none")) continue;
        for (const std::string& path : files_read(file, given)) {
            Named n{&file, path};
            // A failed stat is not an error here: outputs often do not exist yet, and each check
            // decides what absence means.
            n.exists = ::stat(n.path.c_str(), &n.st) == 0;
            named.push_back(n);
        }
    }
    return named;
}

} // namespace

// Returns the first objection, or an empty string when there is none. A new check joins one of the
// two loops by its parameter, the list or the options, and its place in the braces sets which
// complaint the user sees first.
std::string check_files(const Options& options)
{
    const std::vector<Named> named = named_of(options);
    for (auto check : {directory_inputs, outputs_that_are_inputs})
        if (std::string why = check(named); !why.empty()) return why;
    for (auto check : {slicer_is_scanner, unwritable_log})
        if (std::string why = check(options); !why.empty()) return why;
    return {};
}

// Builds the list afresh, so the answer reflects the files as they are at this call, not at an
// earlier check_files().
std::string missing_inputs(const Options& options) { return inputs_not_there(named_of(options)); }

} // namespace driver

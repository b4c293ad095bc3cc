// The frequency-file loader on arbitrary bytes, after a full good load: the
// table stays inside its object, a valid entry is always "ddd.dddd", and
// each LCN holds its own line or, past the file's end, the earlier load's.

#include "fuzz_check.hpp"

#include "scanner/frequency_table.hpp"

#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string scratch_file(const char* what)
{
    char tmpl[64];
    std::snprintf(tmpl, sizeof tmpl, "/tmp/edacs-fuzz-%s-XXXXXX", what);
    const int fd = mkstemp(tmpl);
    if (fd < 0) std::abort();
    close(fd);
    return tmpl;
}

void put_file(const std::string& path, const void* data, std::size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
}

struct Paths {
    std::string good = scratch_file("good");
    std::string input = scratch_file("input");
    Paths()
    {
        std::string text;
        for (int n = 1; n <= 30; ++n) text += "851." + std::to_string(1000 + n) + "\r\n";
        put_file(good, text.data(), text.size());
    }
    ~Paths()
    {
        unlink(good.c_str());
        unlink(input.c_str());
    }
};

// Lines as the loader should see them: CR gone, Ctrl-Z ends the file, a
// last line without its line end still counts, white space trimmed. A line
// of more than 40 characters is bad however much of it is white space.
std::vector<std::string> lines_of(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> lines;
    std::string line;
    bool open = false, comment = false;   // after a '#' the rest of a line is not read
    std::vector<bool> commented;
    for (std::size_t k = 0; k < size && data[k] != 0x1A; ++k) {
        if (data[k] == '\r') continue;
        if (data[k] == '\n') {
            lines.push_back(line);
            commented.push_back(comment);
            line.clear();
            open = comment = false;
        } else if (comment) {
        } else if (data[k] == '#') {
            comment = open = true;
        } else {
            line += static_cast<char>(data[k]);
            open = true;
        }
    }
    if (open) {
        lines.push_back(line);
        commented.push_back(comment);
    }
    for (std::size_t n = 0; n < lines.size(); ++n) {
        auto& l = lines[n];
        if (l.size() > 40) {
            l = "(overlong)";
            continue;
        }
        std::size_t b = 0, e = l.size();
        while (b < e && std::isspace(static_cast<unsigned char>(l[b]))) ++b;
        while (e > b && std::isspace(static_cast<unsigned char>(l[e - 1]))) --e;
        l = l.substr(b, e - b);
        if (l.empty() && commented[n]) l = "\n#";   // no line holds a line end: an LCN left without a frequency on purpose
    }
    return lines;
}

bool frequency_text(const std::string& s)
{
    if (s.size() != 8) return false;
    for (std::size_t i = 0; i < 8; ++i)
        if (i == 3 ? s[i] != '.' : !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// The table between two guards, so that a write past either end shows.
struct Guarded {
    std::array<std::uint8_t, 64> before;
    scanner::FrequencyTable table;
    std::array<std::uint8_t, 64> after;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Paths paths;
    put_file(paths.input, data, size);

    Guarded g;
    g.before.fill(0xA5);
    g.after.fill(0xA5);
    scanner::FrequencyTable& table = g.table;
    FUZZ_CHECK(table.loadfreqs(paths.good).opened, "the good file did not open");
    const scanner::LoadResult result = table.loadfreqs(paths.input);
    FUZZ_CHECK(result.opened, "the input file did not open");
    for (std::uint8_t b : g.before) FUZZ_CHECK(b == 0xA5, "a write before the table");
    for (std::uint8_t b : g.after) FUZZ_CHECK(b == 0xA5, "a write after the table");

    const std::vector<std::string> lines = lines_of(data, size);
    std::size_t bad = 0;
    for (int lcn = 1; lcn <= scanner::FrequencyTable::entries; ++lcn) {
        const char* f = table.frequency(lcn);
        if (f) {
            FUZZ_CHECK(f[8] == '\0' && frequency_text(std::string(f, 8)), "LCN %d holds \"%.9s\"", lcn, f);
        }
        if (static_cast<std::size_t>(lcn) <= lines.size()) {
            const std::string& want = lines[lcn - 1];
            if (frequency_text(want)) {
                FUZZ_CHECK(f && want == f, "LCN %d: line \"%s\" loaded as \"%s\"", lcn, want.c_str(), f ? f : "(none)");
            } else {
                FUZZ_CHECK(!f, "LCN %d: bad line \"%s\" loaded as \"%s\"", lcn, want.c_str(), f);
                if (want != "\n#") ++bad;
            }
        } else {
            const std::string earlier = "851." + std::to_string(1000 + lcn);
            FUZZ_CHECK(f && earlier == f, "LCN %d past the file's end lost \"%s\"", lcn, earlier.c_str());
        }
    }
    FUZZ_CHECK(result.warnings.size() == bad, "%zu warnings for %zu bad lines", result.warnings.size(), bad);
    for (const auto& w : result.warnings) FUZZ_CHECK(w.find('\n') == std::string::npos, "a warning of two lines");
    for (int lcn : {-1, 0, 31, 32}) FUZZ_CHECK(!table.frequency(lcn), "LCN %d has a frequency", lcn);
    return 0;
}

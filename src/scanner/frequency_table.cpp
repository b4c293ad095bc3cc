/*
 * Keeps a frequency string for each channel number, filled from a text file or one entry at a
 * time, and converts such strings to integer Hz. Both ways in check the form with well_formed,
 * then copy eight characters over a zeroed nine-byte entry, which keeps it NUL-terminated. Lookups
 * by number go through valid_, so a cleared entry is not handed out. Nothing here locks, and a
 * pointer from frequency() looks straight into the table, so a later load or learn can change the
 * text behind it.
 */
#include "scanner/frequency_table.hpp"

#include <cctype>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <memory>

namespace scanner {

bool FrequencyTable::well_formed(const char* s, std::size_t n)
{
    // The length is tested before any character is read, so s needs no NUL; loadfreqs passes a
    // slice of its line buffer.
    if (n != 8) return false;
    for (std::size_t i = 0; i < 8; ++i) {
        const bool digit = s[i] >= '0' && s[i] <= '9';
        if (i == 3 ? s[i] != '.' : !digit) return false;
    }
    return true;
}

bool FrequencyTable::learn(int lcn, const std::string& freq)
{
    if (lcn < 1 || lcn > entries || !well_formed(freq.c_str(), freq.size())) return false;
    FreqString& entry = chan_string_[static_cast<std::size_t>(lcn - 1)];
    entry.fill('\0');
    std::memcpy(entry.data(), freq.data(), 8);
    valid_[static_cast<std::size_t>(lcn - 1)] = true;
    return true;
}

const char* FrequencyTable::frequency(int lcn) const
{
    if (lcn < 1 || lcn > entries || !valid_[lcn - 1]) return nullptr;
    return chan_string_[lcn - 1].data();
}

LoadResult FrequencyTable::loadfreqs(const std::string& path, const platform::OpenWait& wait)
{
    LoadResult result;
    const int fd = platform::open_waiting(path, O_RDONLY | O_CLOEXEC, wait);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(fd >= 0 ? ::fdopen(fd, "rb") : nullptr, &std::fclose);
    if (!in) {
        // Without a stream nothing owns the descriptor, so it is closed by hand; otherwise fclose
        // does it.
        if (fd >= 0) ::close(fd);
        return result;
    }
    result.opened = true;

    // Enough for any valid line with generous white space; a longer line is
    // bad whatever the rest holds, so its tail need not be kept.
    char line[40];
    std::size_t len = 0;
    bool overlong = false;
    bool comment = false;   // a '#' began a comment: the rest of the line is not read
    int line_no = 0;

    auto finish_line = [&] {
        ++line_no;
        if (line_no > entries) return;
        std::size_t b = 0, e = len;
        while (b < e && std::isspace(static_cast<unsigned char>(line[b]))) ++b;
        while (e > b && std::isspace(static_cast<unsigned char>(line[e - 1]))) --e;
        FreqString& entry = chan_string_[line_no - 1];
        entry.fill('\0');
        // "# spare" clears the LCN silently, while a blank line without '#' falls through to the
        // warning.
        if (comment && b == e) {
            valid_[line_no - 1] = false;   // a comment alone: an LCN left without a frequency on purpose
        } else if (!overlong && well_formed(line + b, e - b)) {
            std::memcpy(entry.data(), line + b, 8);
            valid_[line_no - 1] = true;
        } else {
            valid_[line_no - 1] = false;
            result.warnings.push_back("Line " + std::to_string(line_no) + " of " + path +
                                      " is not a frequency like 851.0125, so LCN " +
                                      std::to_string(line_no) + " is not tuned; correct that line.");
        }
    };

    // An int, so that byte 0xFF stays distinct from EOF.
    int c;
    while ((c = std::fgetc(in.get())) != EOF && c != 0x1A) {
        if (c == '\r') continue;
        if (c == '\n') {
            finish_line();
            len = 0;
            overlong = false;
            comment = false;
        } else if (comment) {
        } else if (c == '#') {
            comment = true;
        } else if (len < sizeof line) {
            line[len++] = static_cast<char>(c);
        } else {
            overlong = true;
        }
    }
    // After a final line end all three are reset, so no extra line is counted and the next LCN
    // keeps its entry.
    if (len > 0 || overlong || comment) finish_line();  // a last line without its line end
    return result;
}

std::int64_t FrequencyTable::hz_of(const char* s)
{
    if (!s || !well_formed(s, std::strlen(s))) return 0;
    std::int64_t hz = 0;
    // Skipping the point, "851.0125" gives 8510125, and times 100 that is 851012500 Hz, with no
    // floating-point rounding.
    for (const char* c = s; *c; ++c)
        if (*c != '.') hz = hz * 10 + (*c - '0');
    return hz * 100;   // the last digit is 100 Hz
}

std::int64_t FrequencyTable::hz(int lcn) const { return hz_of(frequency(lcn)); }

} // namespace scanner

/*
 * Reads a hand-written CSV file into a table of talkgroups that is looked up by ID. load takes in
 * the whole file, joins its lines into records, matches the header row to columns and checks each
 * row into new local tables. These replace the old ones only at the end, so a failed reload leaves
 * the earlier names in use. reload_if_changed compares the file's stamp with the one load kept and
 * loads again when they differ. A bad row is warned about and skipped, while a header without an
 * ID column fails the load.
 */
#include "tracking/talkgroups.hpp"

#include "tracking/plain_text.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <sstream>
#include <sys/stat.h>

namespace tracking {

namespace {

// The whole of fd; a FIFO's writer may pause, so each wait is in poll, where
// `wait` can give it up (errno EINTR).
bool read_whole(int fd, std::string& text, const platform::OpenWait& wait)
{
    char block[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 50);
        if (ready < 0 && errno != EINTR) return false;
        // A timeout and an interrupted poll both come here, so give_up is asked about every 50 ms
        // while nothing arrives. It is not asked while data keeps coming.
        if (ready <= 0) {
            if (wait.give_up && wait.give_up()) {
                errno = EINTR;
                return false;
            }
            continue;
        }
        const ssize_t got = ::read(fd, block, sizeof block);
        // Zero bytes mean the end of a file, or a FIFO that all its writers have closed.
        if (got == 0) return true;
        if (got < 0 && errno != EINTR && errno != EAGAIN) return false;
        if (got > 0) text.append(block, static_cast<std::size_t>(got));
    }
}

} // namespace

namespace {

// A field as a message quotes it: one line, not too long.
std::string quoted(const std::string& v)
{
    std::string out = v.substr(0, 40);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return "\"" + out + (v.size() > 40 ? "...\"" : "\"");
}

// The whole field has to be the number: "12a", "+5" and an empty field give nothing. "-5" does
// parse, so the caller checks the range.
std::optional<int> whole_number(const std::string& s)
{
    int v = 0;
    const char* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, v);
    if (s.empty() || ec != std::errc{} || p != end) return std::nullopt;
    return v;
}

enum class Column { decimal, hex, afs, alpha_tag, description, tag, category, priority, mode };

std::optional<Column> column_named(const std::string& name)
{
    static const std::pair<const char*, Column> names[] = {
        {"decimal", Column::decimal}, {"dec", Column::decimal},   {"hex", Column::hex},
        {"afs", Column::afs},         {"alpha tag", Column::alpha_tag}, {"description", Column::description},
        {"tag", Column::tag},         {"category", Column::category}, {"priority", Column::priority},
        {"mode", Column::mode},
    };
    // Case and outer blanks do not count: " ALPHA Tag" is looked up as "alpha tag".
    const std::string n = lower_case(trimmed(name));
    for (const auto& [text, col] : names)
        if (n == text) return col;
    return std::nullopt;
}

} // namespace

// Splits one record and returns false while a quote is still open, which tells load to join the
// next line. The text 1, "a ""b""" ,c gives the three fields 1, a "b" and c.
bool split_csv(const std::string& text, std::vector<std::string>& fields)
{
    fields.clear();
    std::string field;
    bool quoted = false, was_quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"' && trimmed(field).empty()) {
            // Blanks before an opening quote are dropped. A quote after other text, as in 5"x,
            // does not open anything and is kept as a character.
            field.clear();
            quoted = was_quoted = true;
        } else if (c == ',') {
            // A quoted field keeps the blanks inside its quotes; others are trimmed.
            fields.push_back(was_quoted ? field : trimmed(field));
            field.clear();
            was_quoted = false;
        } else if (!(was_quoted && (c == ' ' || c == '\t'))) {
            field += c;
        }
    }
    fields.push_back(was_quoted ? field : trimmed(field));
    return !quoted;
}

TalkgroupTable::TalkgroupTable(std::string path, AfsSplit split, Warn warn)
    : path_(std::move(path)), split_(split), warn_(std::move(warn))
{
}

const Talkgroup* TalkgroupTable::find(int id) const
{
    // Before the first successful load by_id_ may be empty, so its size is checked as well. The
    // pointer returned lasts only until the next successful load.
    if (id < 0 || id >= static_cast<int>(by_id_.size()) || by_id_[id] < 0) return nullptr;
    return &groups_[by_id_[id]];
}

std::string TalkgroupTable::alias(int id) const
{
    const Talkgroup* g = find(id);
    return g ? g->alpha_tag : std::string();
}

bool TalkgroupTable::reload_if_changed()
{
    struct stat st{};
    FileStamp now;
    // When stat fails, now stays at the default stamp. load stores the same one after a failed
    // read, so a missing file is not tried again until it is back.
    if (::stat(path_.c_str(), &st) == 0) now = {st.st_mtim, static_cast<long long>(st.st_size), st.st_ino};
    // Reading a FIFO uses up its text, so once loaded it is not opened again.
    if (now == stamp_ || (loaded_ && S_ISFIFO(st.st_mode))) return false;
    return load();
}

bool TalkgroupTable::load(const platform::OpenWait& wait)
{
    const std::string where = "The talkgroups file " + path_;
    const int fd = platform::open_waiting(path_, O_RDONLY | O_CLOEXEC, wait);
    struct stat st{};
    std::string text;
    // fstat works on the open file and comes before the read: the stamp belongs to the file that
    // is read, and a change of its time or size during the read shows at the next look.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !read_whole(fd, text, wait)) {
        // close may overwrite errno, which the messages below still need.
        const int err = errno;
        if (fd >= 0) ::close(fd);
        errno = err;
        // Warned once until it is back: an editor saving it may remove it for a moment.
        error_ = where + " cannot be read (" + std::strerror(errno) + "); check the path given to --talkgroups.";
        if (loaded_ && !missing_warned_) warn_(where + " cannot be read (" + std::strerror(errno) + "); the names stay as they were.");
        missing_warned_ = true;
        stamp_ = {};
        return false;
    }
    ::close(fd);
    missing_warned_ = false;
    // Kept before the content is checked, so a file with a bad header is reported once and not at
    // every look until it changes.
    stamp_ = {st.st_mtim, static_cast<long long>(st.st_size), st.st_ino};
    // A UTF-8 byte order mark would otherwise stick to the first column name and make it unknown.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);

    // Records: lines, except that a quoted field may hold a line end.
    std::vector<std::pair<int, std::string>> records;
    std::string record;
    int line = 0, first_line = 1;
    std::vector<std::string> fields;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
        ++line;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (record.empty()) first_line = line;
        record += record.empty() ? l : "\n" + l;
        if (!split_csv(record, fields)) continue;
        records.emplace_back(first_line, record);
        record.clear();
    }
    // Such a quote has taken in everything from first_line to the end of the file.
    if (!record.empty()) warn_(where + " line " + std::to_string(first_line) + ": a quote is never closed; skipped.");

    auto header = std::find_if(records.begin(), records.end(), [](const auto& r) { return !trimmed(r.second).empty(); });
    if (header == records.end()) {
        error_ = where + " is empty; it needs a header row such as Decimal,Alpha Tag.";
        if (loaded_) warn_(error_);
        return false;
    }
    split_csv(header->second, fields);
    std::vector<std::optional<Column>> columns;
    bool has_id = false;
    for (const std::string& name : fields) {
        // An unknown column still gets an empty place, so that columns[k] keeps matching
        // fields[k].
        columns.push_back(column_named(name));
        if (!columns.back() && !trimmed(name).empty())
            warn_(where + ": unknown column " + quoted(name) + " ignored.");
        has_id = has_id || columns.back() == Column::decimal || columns.back() == Column::hex || columns.back() == Column::afs;
    }
    if (!has_id) {
        error_ = where + " has no Decimal, Hex or AFS column in its header row; no names loaded.";
        if (loaded_) warn_(error_);
        return false;
    }

    std::vector<Talkgroup> groups;
    // One slot per 11-bit ID, holding an index into groups or -1. Indexes stay good while the
    // vector grows, where pointers would not.
    std::vector<int> by_id(2048, -1);
    for (auto r = std::next(header); r != records.end(); ++r) {
        if (trimmed(r->second).empty()) continue;
        split_csv(r->second, fields);
        const std::string at = where + " line " + std::to_string(r->first) + ": ";
        Talkgroup g;
        g.line = r->first;
        std::optional<int> id;
        std::string problem;
        // Stops at the first problem, so a row gets one warning. A short row leaves its last
        // members empty, and fields beyond the header are ignored.
        for (std::size_t k = 0; k < fields.size() && k < columns.size() && problem.empty(); ++k) {
            const std::string& v = fields[k];
            if (!columns[k]) continue;
            switch (*columns[k]) {
            case Column::decimal:
            case Column::hex:
            case Column::afs:
                // The first ID column that is filled in decides; later ones in the row are not
                // even checked.
                if (v.empty() || id) break;
                id = *columns[k] == Column::decimal ? whole_number(v)
                     : *columns[k] == Column::hex   ? parse_hex_id(v)
                                                    : parse_afs(v, split_);
                if (!id || *id < 0 || *id > max_id) problem = quoted(v) + " is not an 11-bit ID";
                break;
            case Column::alpha_tag: g.alpha_tag = v; break;
            case Column::description: g.description = v; break;
            case Column::tag: g.tag = v; break;
            case Column::category: g.category = v; break;
            case Column::mode: g.mode = v; break;
            case Column::priority:
                if (v.empty()) break;
                if (v == "L" || v == "l") {
                    g.lockout = true;
                } else if (const auto p = whole_number(v); p && *p >= 1) {
                    g.priority = *p;
                } else {
                    problem = "priority " + quoted(v) + " is neither a number from 1 nor L";
                }
                break;
            }
        }
        if (problem.empty() && !id) problem = "no ID in its Decimal, Hex or AFS column";
        // id is set whenever problem is still empty here, because the line above covers a row
        // without one. Of two rows with the same ID the earlier stays.
        if (problem.empty() && by_id[*id] >= 0)
            problem = "ID " + std::to_string(*id) + " is already on line " + std::to_string(groups[by_id[*id]].line);
        if (!problem.empty()) {
            warn_(at + problem + "; skipped.");
            continue;
        }
        g.id = *id;
        // The index is taken before the push, when the size is still the place the new entry will
        // get.
        by_id[g.id] = static_cast<int>(groups.size());
        groups.push_back(std::move(g));
    }
    groups_ = std::move(groups);
    by_id_ = std::move(by_id);
    loaded_ = true;
    error_.clear();
    return true;
}

} // namespace tracking

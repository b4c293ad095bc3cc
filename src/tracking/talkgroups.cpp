/*
 * Turns a CSV file of talkgroups into a table looked up by ID, and keeps it current while the
 * program runs. Reading and parsing happen in a static step that touches no table and hands back a
 * Parsed value, so it can run on another thread; take then moves that value into the table on the
 * caller's thread. load does both in one call, while reload_if_changed starts the first and lets a
 * later call do the second, with pending_ between them. A failed read or an unusable header leaves
 * the old groups in place.
 */
#include "tracking/talkgroups.hpp"

#include "tracking/plain_text.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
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
        // Waits 50 ms at most, so a silent writer still lets give_up be asked about 20 times a
        // second. A writer that closes its end also wakes the poll, and the read below then
        // returns 0, the end of the text.
        const int ready = ::poll(&p, 1, 50);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) {
            if (wait.give_up && wait.give_up()) {
                errno = EINTR;
                return false;
            }
            continue;
        }
        const ssize_t got = ::read(fd, block, sizeof block);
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
    // Cut at 40 bytes, with control bytes shown as '?': a 45-byte value comes out as its first 40
    // bytes and three dots, all in quotes.
    std::string out = v.substr(0, 40);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return "\"" + out + (v.size() > 40 ? "...\"" : "\"");
}

// The whole string must be a number that fits an int: "12" gives 12, while "", "12a" and "+5" give
// nothing. "-1" does give -1, so callers check the range themselves.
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
    const std::string n = lower_case(trimmed(name));
    for (const auto& [text, col] : names)
        if (n == text) return col;
    return std::nullopt;
}

} // namespace

namespace {

// One pass over text from `from`; with `line_ends_in_quotes` false a quote
// still open at a line end makes that line bad. Returns where a quote open
// at the end of text began, or npos.
std::size_t read_records(std::string_view text, std::size_t from, int line, bool line_ends_in_quotes,
                         std::vector<CsvRecord>& out, std::vector<int>& unclosed, int& open_line)
{
    CsvRecord record;
    std::string field;
    // was_quoted outlives the closing quote, up to the end of the field: it tells end_field to
    // keep the text untrimmed and the loop to drop blanks after the quote.
    bool quoted = false, was_quoted = false;
    bool field_blank = true;     // the field so far holds only blanks
    bool record_blank = true;    // so does the record
    std::size_t record_start = from;
    record.line = line;
    const auto end_field = [&] {
        record.fields.push_back(was_quoted ? field : trimmed(field));
        field.clear();
        was_quoted = false;
        field_blank = true;
    };
    // Also needed after a record was moved into out, since the moved-from one must not be filled
    // further.
    const auto start_record = [&](std::size_t at) {
        record = CsvRecord{};
        record.line = line;
        field.clear();
        quoted = was_quoted = false;
        field_blank = record_blank = true;
        record_start = at;
    };
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        // A line end is \n or \r\n, in quotes too.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (quoted) {
            // A doubled quote stands for one quote character: "a""b" gives a"b. The extra step
            // over the second one keeps it from closing the field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else if (c == '\n' && !line_ends_in_quotes) {
                // The fields gathered so far on this line are thrown away with it; reading goes on
                // cleanly at the next line.
                unclosed.push_back(record.line);
                ++line;
                start_record(i + 1);
            } else {
                // Counted inside quotes too, so the records after a field of several lines still
                // carry their true line numbers.
                if (c == '\n') ++line;
                field += c;
            }
            continue;
        }
        if (c == '\n') {
            ++line;
            // A line of blanks gives no record, but a lone comma is not blank and gives a record
            // of two empty fields.
            if (!record_blank) {
                end_field();
                out.push_back(std::move(record));
            }
            start_record(i + 1);
            continue;
        }
        const bool blank = c == ' ' || c == '\t';
        if (!blank) record_blank = false;
        // A quote opens a quoted field only as its first non-blank character; the clear drops the
        // blanks before it. In 5" pipe the quote is ordinary text.
        if (c == '"' && field_blank && !was_quoted) {
            field.clear();
            quoted = was_quoted = true;
        } else if (c == ',') {
            end_field();
        } else if (!(was_quoted && blank)) {
            // Text after a closing quote is joined on and only the blanks are lost: "a" b becomes
            // ab.
            field += c;
            if (!blank) field_blank = false;
        }
    }
    if (quoted) {
        open_line = record.line;
        return record_start;
    }
    // The last line counts even when no line end follows it.
    if (!record_blank) {
        end_field();
        out.push_back(std::move(record));
    }
    return std::string_view::npos;
}

} // namespace

std::vector<CsvRecord> csv_records(std::string_view text, std::vector<int>& unclosed)
{
    std::vector<CsvRecord> out;
    int open_line = 0;
    // Records completed before the open quote are already in out, which is why the second reading
    // starts after the bad record's first line and not at the top.
    const std::size_t open_at = read_records(text, 0, 1, true, out, unclosed, open_line);
    if (open_at == std::string_view::npos) return out;
    // The quote's own line is bad; the lines after it are read on their own,
    // so one stray quote costs one line, and the text is read at most twice.
    unclosed.push_back(open_line);
    const std::size_t next = text.find('\n', open_at);
    if (next != std::string_view::npos &&
        read_records(text, next + 1, open_line + 1, false, out, unclosed, open_line) != std::string_view::npos)
        unclosed.push_back(open_line);
    return out;
}

TalkgroupTable::TalkgroupTable(std::string path, AfsSplit split, Warn warn)
    : path_(std::move(path)), split_(split), warn_(std::move(warn))
{
}

// The pointer leads into groups_, so it holds only until a load or reload replaces the table.
// Before the first good load by_id_ is empty and no ID is found.
const Talkgroup* TalkgroupTable::find(int id) const
{
    if (id < 0 || id >= static_cast<int>(by_id_.size()) || by_id_[id] < 0) return nullptr;
    return &groups_[by_id_[id]];
}

std::string TalkgroupTable::alias(int id) const
{
    const Talkgroup* g = find(id);
    return g ? g->alpha_tag : std::string();
}

// The reading thread is waited for, so it does not outlive the table.
TalkgroupTable::~TalkgroupTable()
{
    if (pending_.valid()) pending_.wait();
}

bool TalkgroupTable::reload_if_changed()
{
    // The zero wait only asks whether the reader is done. get() leaves pending_ invalid, so the
    // call after that looks at the file again.
    if (pending_.valid()) {
        if (pending_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
        return take(pending_.get());
    }
    struct stat st{};
    // A failed stat leaves this at its default, the same value take gives stamp_ after a failed
    // read. A file that stays missing therefore does not start a new read on each call.
    FileStamp now;
    if (::stat(path_.c_str(), &st) == 0) now = {st.st_mtim, static_cast<long long>(st.st_size), st.st_ino};
    if (now == stamp_ || (loaded_ && S_ISFIFO(st.st_mode))) return false;
    // Read and parsed on a thread of its own: a large file must not hold up decoding.
    pending_ = std::async(std::launch::async, [path = path_, split = split_] { return read_file(path, split, {}); });
    return false;
}

bool TalkgroupTable::load(const platform::OpenWait& wait)
{
    // A reload under way is finished and its result dropped, or a later reload_if_changed would
    // put that older reading over this one.
    if (pending_.valid()) pending_.wait();
    pending_ = {};
    return take(read_file(path_, split_, wait));
}

bool TalkgroupTable::take(Parsed p)
{
    const std::string where = "The talkgroups file " + path_;
    if (!p.read) {
        const char* why = std::strerror(p.read_errno);
        // Warned once until it is back: an editor saving it may remove it for a moment.
        error_ = where + " cannot be read (" + why + "); check the path given to --talkgroups.";
        if (loaded_ && !missing_warned_) warn_(where + " cannot be read (" + why + "); the names stay as they were.");
        missing_warned_ = true;
        stamp_ = {};
        return false;
    }
    missing_warned_ = false;
    // Kept even when the contents turn out unusable, so a bad file is reported once and not read
    // again until it changes.
    stamp_ = p.stamp;
    for (const std::string& w : p.warnings) warn_(w);
    if (!p.error.empty()) {
        error_ = p.error;
        if (loaded_) warn_(error_);
        return false;
    }
    // groups_ and by_id_ must change together, as by_id_ holds positions in groups_.
    groups_ = std::move(p.groups);
    by_id_ = std::move(p.by_id);
    has_priority_ = p.has_priority;
    loaded_ = true;
    error_.clear();
    return true;
}

TalkgroupTable::Parsed TalkgroupTable::read_file(const std::string& path, const AfsSplit& split, const platform::OpenWait& wait)
{
    Parsed p;
    const std::string where = "The talkgroups file " + path;
    const int fd = platform::open_waiting(path, O_RDONLY | O_CLOEXEC, wait);
    struct stat st{};
    std::string text;
    // The stamp is taken from the open file before its text is read: a write during the read
    // leaves stamp_ behind, and the next look sees a change.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !read_whole(fd, text, wait)) {
        // Saved before close, which may set errno itself.
        p.read_errno = errno;
        if (fd >= 0) ::close(fd);
        return p;
    }
    ::close(fd);
    p.read = true;
    p.stamp = {st.st_mtim, static_cast<long long>(st.st_size), st.st_ino};
    // Drops a UTF-8 byte order mark, which would otherwise stick to the first column's name and
    // make it unknown.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);

    std::vector<int> unclosed;
    std::vector<CsvRecord> records = csv_records(text, unclosed);
    // A line that begins with # says what the file is for (the packaged example does).
    std::erase_if(records, [](const CsvRecord& r) { return !r.fields.empty() && trimmed(r.fields[0]).starts_with('#'); });
    std::sort(unclosed.begin(), unclosed.end());
    for (const int line : unclosed)
        p.warnings.push_back(where + " line " + std::to_string(line) + ": a quote is never closed; the line is skipped.");
    if (records.empty()) {
        p.error = where + " is empty; it needs a header row such as Decimal,Alpha Tag.";
        return p;
    }
    const CsvRecord& header = records.front();
    // One entry for each header field, in order, so that field k of a row belongs to columns[k];
    // an unknown column stays as an empty entry and its fields are skipped.
    std::vector<std::optional<Column>> columns;
    bool has_id = false;
    for (const std::string& name : header.fields) {
        columns.push_back(column_named(name));
        if (!columns.back() && !trimmed(name).empty())
            p.warnings.push_back(where + ": unknown column " + quoted(name) + " ignored.");
        has_id = has_id || columns.back() == Column::decimal || columns.back() == Column::hex || columns.back() == Column::afs;
        p.has_priority = p.has_priority || columns.back() == Column::priority;
    }
    if (!has_id) {
        p.error = where + " has no Decimal, Hex or AFS column in its header row; no names loaded.";
        return p;
    }

    std::vector<Talkgroup> groups;
    // One slot for each 11-bit ID, 0 to 2047, -1 while no row has claimed it.
    std::vector<int> by_id(2048, -1);
    for (auto r = std::next(records.begin()); r != records.end(); ++r) {
        const std::vector<std::string>& fields = r->fields;
        const std::string at = where + " line " + std::to_string(r->line) + ": ";
        Talkgroup g;
        g.line = r->line;
        std::optional<int> id;
        std::string problem;
        // A row shorter than the header leaves its other members empty, fields beyond the header
        // are ignored, and the first problem ends the row.
        for (std::size_t k = 0; k < fields.size() && k < columns.size() && problem.empty(); ++k) {
            const std::string& v = fields[k];
            if (!columns[k]) continue;
            switch (*columns[k]) {
            case Column::decimal:
            case Column::hex:
            case Column::afs:
                // The first ID column with something in it decides. With Decimal 291 and Hex 123,
                // both the same ID, the second is not even parsed.
                if (v.empty() || id) break;
                id = *columns[k] == Column::decimal ? whole_number(v)
                     : *columns[k] == Column::hex   ? parse_hex_id(v)
                                                    : parse_afs(v, split);
                if (!id || *id < 0 || *id > max_id) problem = quoted(v) + " is not an 11-bit ID";
                break;
            case Column::alpha_tag: g.alpha_tag = v; break;
            case Column::description: g.description = v; break;
            case Column::tag: g.tag = v; break;
            case Column::category: g.category = v; break;
            case Column::mode: g.mode = v; break;
            case Column::priority:
                // Empty means no priority, which is no fault. "1" and up are taken as they are;
                // "0" or "high" costs the whole row.
                if (v.empty()) break;
                // Call recorders write -1 for a talkgroup never to be recorded.
                if (v == "L" || v == "l" || v == "-1") {
                    g.lockout = true;
                } else if (const auto pr = whole_number(v); pr && *pr >= 1) {
                    g.priority = *pr;
                } else {
                    problem = "priority " + quoted(v) + " is neither a number from 1, nor L or -1";
                }
                break;
            }
        }
        if (problem.empty() && !id) problem = "no ID in its Decimal, Hex or AFS column";
        // The first row with an ID keeps it; a later one is skipped with a warning that names the
        // earlier line.
        if (problem.empty() && by_id[*id] >= 0)
            problem = "ID " + std::to_string(*id) + " is already on line " + std::to_string(groups[by_id[*id]].line);
        if (!problem.empty()) {
            p.warnings.push_back(at + problem + "; skipped.");
            continue;
        }
        g.id = *id;
        // Taken before the push_back, so the size is the position the group is about to get: 0 for
        // the first good row.
        by_id[g.id] = static_cast<int>(groups.size());
        groups.push_back(std::move(g));
    }
    p.groups = std::move(groups);
    p.by_id = std::move(by_id);
    return p;
}

} // namespace tracking

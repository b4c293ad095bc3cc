// Names for the talkgroups a listener knows, from the CSV files people
// already keep: a scanner-database export (Decimal,AFS,Alpha Tag,Mode,
// Description,Tag,Category) or a call recorder's talkgroup file (Decimal,
// Hex,Alpha Tag,Mode,Description,Tag,Category,Priority). Columns are found
// by name in the header row; bad lines are warned and skipped; the file is
// read again when it changes, off the caller's thread, the old names in use
// until the new ones are ready.
#pragma once

#include "platform/open_waiting.hpp"

#include "tracking/afs.hpp"

#include <ctime>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tracking {

struct Talkgroup {
    int id = 0;
    std::string alpha_tag, description, tag, category, mode;
    std::optional<int> priority;  // 1 is highest
    bool lockout = false;         // "L", or a call recorder's -1 ("never recorded"), in the priority column
    int line = 0;                 // in the file, for messages
};

// A CSV text split into records of fields in one pass: quotes, doubled
// quotes, commas and line ends in quotes as RFC 4180 has them; surrounding
// white space of unquoted fields trimmed; blank lines dropped. A quote
// never closed is one bad line: its line is in `unclosed`, and what follows
// it is read again line by line, quotes no longer holding line ends.
struct CsvRecord {
    int line = 0;                 // where it starts
    std::vector<std::string> fields;
};
std::vector<CsvRecord> csv_records(std::string_view text, std::vector<int>& unclosed);

class TalkgroupTable {
public:
    using Warn = std::function<void(const std::string&)>;

    TalkgroupTable(std::string path, AfsSplit split, Warn warn);

    // Reads the file; false (the table as it was) when it cannot be opened
    // or has no ID column: error() says why, and it is warned too once a
    // load has worked. Every skipped line or column is warned. A FIFO waits
    // for its writer, and for the end of what it writes, as `wait` says.
    bool load(const platform::OpenWait& wait = {});
    TalkgroupTable(const TalkgroupTable&) = delete;
    TalkgroupTable& operator=(const TalkgroupTable&) = delete;
    ~TalkgroupTable();

    // When the file's time, size or inode changed since the last look, starts
    // reading it again on a thread of its own; a later call takes the new
    // table in. True when the table was replaced. A FIFO or pipe is read once.
    bool reload_if_changed();

    const Talkgroup* find(int id) const;
    const std::vector<Talkgroup>& all() const { return groups_; }
    std::string alias(int id) const;  // the alpha tag, or ""
    const std::string& path() const { return path_; }
    bool loaded() const { return loaded_; }          // a load has worked
    bool has_priority_column() const { return has_priority_; }
    const std::string& error() const { return error_; }  // why the last load failed

private:
    struct FileStamp {
        std::timespec mtime{};
        long long size = -1;
        unsigned long long inode = 0;
        bool operator==(const FileStamp& o) const
        {
            return mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && size == o.size && inode == o.inode;
        }
    };
    // A file read and parsed, not yet taken in; built on any thread.
    struct Parsed {
        bool read = false;            // the file could be read
        int read_errno = 0;
        FileStamp stamp;
        std::vector<std::string> warnings;   // in the order found
        std::string error;            // why it gives no table, "" when it does
        std::vector<Talkgroup> groups;
        std::vector<int> by_id;
        bool has_priority = false;
    };
    static Parsed read_file(const std::string& path, const AfsSplit& split, const platform::OpenWait& wait);
    bool take(Parsed parsed);

    std::string path_;
    AfsSplit split_;
    Warn warn_;
    std::vector<Talkgroup> groups_;
    std::vector<int> by_id_;          // index into groups_ by ID, -1 none
    bool has_priority_ = false;
    FileStamp stamp_;
    std::future<Parsed> pending_;     // a reload under way
    bool missing_warned_ = false;
    bool loaded_ = false;
    std::string error_;
};

} // namespace tracking

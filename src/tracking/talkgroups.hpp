// Names for the talkgroups a listener knows, from the CSV files people
// already keep: a scanner-database export (Decimal,AFS,Alpha Tag,Mode,
// Description,Tag,Category) or a call recorder's talkgroup file (Decimal,
// Hex,Alpha Tag,Mode,Description,Tag,Category,Priority). Columns are found
// by name in the header row; bad lines are warned and skipped; the file is
// read again when it changes.
#pragma once

#include "platform/open_waiting.hpp"

#include "tracking/afs.hpp"

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tracking {

struct Talkgroup {
    int id = 0;
    std::string alpha_tag, description, tag, category, mode;
    std::optional<int> priority;  // 1 is highest
    bool lockout = false;         // "L" in the priority column
    int line = 0;                 // in the file, for messages
};

// One CSV record split into fields: quotes, doubled quotes and commas in
// quotes as RFC 4180 has them; surrounding white space of unquoted fields
// trimmed. False when a quote is still open at the end of text.
bool split_csv(const std::string& text, std::vector<std::string>& fields);

class TalkgroupTable {
public:
    using Warn = std::function<void(const std::string&)>;

    TalkgroupTable(std::string path, AfsSplit split, Warn warn);

    // Reads the file; false (the table as it was) when it cannot be opened
    // or has no ID column: error() says why, and it is warned too once a
    // load has worked. Every skipped line or column is warned. A FIFO waits
    // for its writer, and for the end of what it writes, as `wait` says.
    bool load(const platform::OpenWait& wait = {});
    // Reads the file again when its time, size or inode changed since the
    // last look. True when the table was replaced. A FIFO or pipe is read once.
    bool reload_if_changed();

    const Talkgroup* find(int id) const;
    const std::vector<Talkgroup>& all() const { return groups_; }
    std::string alias(int id) const;  // the alpha tag, or ""
    const std::string& path() const { return path_; }
    bool loaded() const { return loaded_; }          // a load has worked
    const std::string& error() const { return error_; }  // why the last load failed

private:
    std::string path_;
    AfsSplit split_;
    Warn warn_;
    std::vector<Talkgroup> groups_;
    std::vector<int> by_id_;          // index into groups_ by ID, -1 none
    struct FileStamp {
        std::timespec mtime{};
        long long size = -1;
        unsigned long long inode = 0;
        bool operator==(const FileStamp& o) const
        {
            return mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && size == o.size && inode == o.inode;
        }
    };
    FileStamp stamp_;
    bool missing_warned_ = false;
    bool loaded_ = false;
    std::string error_;
};

} // namespace tracking

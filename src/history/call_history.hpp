// history/: the calls of every run in an SQLite file. Includes, of ours, only monitor/.
//
// The call history (--db): every ended call with its fields and recording,
// of every site the hub shows, written by a thread of its own in
// transactions, in WAL mode so the page reads while it writes. A database
// that is locked, full or not a database is one warning: the calls wait in
// memory (bounded) and go in once it works again, and the call log keeps
// them meanwhile.
#pragma once

#include "monitor/call_archive.hpp"
#include "monitor/hub.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace SQLite {
class Database;
}

namespace history {

struct HistorySettings {
    std::string path;
    double keep_days = 0;   // calls that started longer ago are deleted; 0 keeps every call
};

class CallHistory : public monitor::CallArchive {
public:
    static constexpr std::size_t queue_bound = 20000;                          // calls waiting for a working database
    static constexpr std::chrono::milliseconds commit_every{250};              // so a crash loses at most this much
    static constexpr std::chrono::seconds retry_every{5};

    explicit CallHistory(HistorySettings settings);
    // Writes what waits, for at most 2 s, and stops; the calls lost in all.
    std::uint64_t close();
    ~CallHistory() override;
    CallHistory(const CallHistory&) = delete;
    CallHistory& operator=(const CallHistory&) = delete;

    // Every ended call the hub shows goes in (a call updated later, as by its recording, is updated).
    void listen(monitor::Hub& hub);
    // Any thread: copies the call; a call still on the air is left for its end.
    void record(const std::string& site, const monitor::Call& call);
    // Everything recorded so far is in the file, or has failed, when this returns.
    void flush();

    std::vector<std::string> take_warnings();
    std::uint64_t lost() const;      // calls dropped beyond the bound
    std::uint64_t queued() const;
    std::uint64_t failures() const;  // transactions that failed
    std::string last_error() const;  // why the last one failed

    std::optional<monitor::Json> calls(const Query& query) const override;
    std::optional<std::string> recording(std::int64_t call_id) const override;

private:
    struct Row {
        std::string site;
        monitor::Call call;
    };
    void run();
    bool write(std::vector<Row>& rows);   // false: the database failed, rows untouched
    void open();
    void failed(const std::string& reason);
    void trim();
    void warn(std::string text);

    HistorySettings settings_;
    const std::int64_t run_;   // this run's number, so each run's seq stays its own
    monitor::Hub* hub_ = nullptr;
    int listener_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable wake_, drained_;
    std::deque<Row> queue_;
    std::uint64_t recorded_ = 0, done_ = 0;   // rows handed in, rows written or given up
    std::uint64_t lost_ = 0, failures_ = 0;
    std::vector<std::string> warnings_;
    std::string last_error_;
    bool stopping_ = false;
    bool closed_ = false;
    std::chrono::steady_clock::time_point give_up_at_{};

    // The thread's own.
    std::unique_ptr<SQLite::Database> db_;
    bool failing_ = false;
    std::chrono::steady_clock::time_point last_trim_{};
    std::thread thread_;
};

} // namespace history

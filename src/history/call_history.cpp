/*
 * Queues ended calls in memory and lets one worker thread upsert them into an SQLite table in
 * batches. record() adds or replaces a row under mutex_; run() takes the whole queue at intervals
 * and passes it to write(), and a batch that fails goes back to the front of the queue. A row
 * counted in recorded_ is counted in done_ once it is written or dropped, which is what flush()
 * waits on. calls() and recording() open connections of their own and touch neither the queue nor
 * the worker's db_.
 */
#include "history/call_history.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <cmath>

namespace history {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* schema = R"(
CREATE TABLE IF NOT EXISTS calls (
    call_id INTEGER PRIMARY KEY AUTOINCREMENT,  -- never reused, so a link to a deleted call finds nothing
    run INTEGER NOT NULL,                       -- the run that heard it, and its number in that run
    seq INTEGER NOT NULL,
    site TEXT NOT NULL,
    start REAL NOT NULL,                        -- Unix seconds
    end REAL NOT NULL,
    lcn INTEGER NOT NULL,
    freq TEXT NOT NULL,                         -- MHz as the frequency table writes it
    talkgroup INTEGER NOT NULL,                 -- the ID, decimal
    afs TEXT NOT NULL,
    alias TEXT NOT NULL,
    followed INTEGER NOT NULL,
    file TEXT NOT NULL,                         -- its recording, empty when none
    UNIQUE (run, site, seq));
CREATE INDEX IF NOT EXISTS calls_by_start ON calls (start, call_id);
)";

// The question marks follow the order of the binds in write(). A conflict updates the row in
// place, so its call_id, and links made from it, stay the same. An update without a recording
// keeps the file already stored.
constexpr const char* upsert = R"(
INSERT INTO calls (run, seq, site, start, end, lcn, freq, talkgroup, afs, alias, followed, file)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
ON CONFLICT (run, site, seq) DO UPDATE SET
    start = excluded.start, end = excluded.end, lcn = excluded.lcn, freq = excluded.freq,
    talkgroup = excluded.talkgroup, afs = excluded.afs, alias = excluded.alias,
    followed = excluded.followed, file = CASE WHEN excluded.file <> '' THEN excluded.file ELSE file END
)";

// Microseconds since 1970, so that a later start gets another number; with an equal one, its calls
// would overwrite the earlier run's rows of the same site and seq.
std::int64_t run_number()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double wall_now()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

CallHistory::CallHistory(HistorySettings settings) : settings_(std::move(settings)), run_(run_number())
{
    thread_ = std::thread([this] { run(); });
}

CallHistory::~CallHistory() { close(); }

std::uint64_t CallHistory::close()
{
    // A second call, as from the destructor after an explicit close(), only reads the count.
    // closed_ has no lock, so calls must not overlap.
    if (!closed_) {
        closed_ = true;
        if (hub_) hub_->unlisten(listener_);
        {
            // Flag and deadline are set under one lock, so run() never sees stopping_ with an
            // unset give_up_at_.
            std::lock_guard lock(mutex_);
            stopping_ = true;
            give_up_at_ = Clock::now() + std::chrono::seconds(2);
        }
        wake_.notify_one();
        thread_.join();
    }
    return lost();
}

void CallHistory::listen(monitor::Hub& hub)
{
    hub_ = &hub;
    listener_ = hub.listen([this](const monitor::Update& u) {
        if (u.kind != "call" || !u.call) return;
        const auto* name = u.data.is_object() && u.data.contains("site") && u.data["site"].is_string()
                               ? u.data["site"].get_ptr<const std::string*>()
                               : nullptr;
        record(name && !name->empty() ? *name : u.site, *u.call);
    });
}

void CallHistory::record(const std::string& site, const monitor::Call& call)
{
    // write() dereferences end for each row, so none without it may enter the queue.
    if (!call.end) return;
    {
        std::lock_guard lock(mutex_);
        // A call is updated soon after its end (its record, its recording): the update takes its place.
        for (auto it = queue_.rbegin(); it != queue_.rend() && it - queue_.rbegin() < 64; ++it)
            if (it->call.seq == call.seq && it->site == site) {
                // recorded_ stays as it is, since the row counts once in done_. If run() has
                // already taken the row, the update is queued as a new one and the upsert merges
                // the two.
                it->call = call;
                return;
            }
        queue_.push_back({site, call});
        ++recorded_;
        // With 20000 waiting, the next call makes 20001 and the oldest is dropped. It counts in
        // done_ too, or flush() would wait for it in vain.
        if (queue_.size() > queue_bound) {
            queue_.pop_front();
            ++lost_;
            ++done_;
        }
    }
}

void CallHistory::flush()
{
    std::unique_lock lock(mutex_);
    // With 10 rows recorded and 7 done, this waits until done_ reaches 10, a transaction fails or
    // 5 s pass. Rows recorded meanwhile don't raise the target.
    const auto target = recorded_;
    const auto failures = failures_;
    wake_.notify_one();
    drained_.wait_for(lock, std::chrono::seconds(5), [&] { return done_ >= target || failures_ > failures; });
}

std::vector<std::string> CallHistory::take_warnings()
{
    std::lock_guard lock(mutex_);
    return std::exchange(warnings_, {});
}

std::uint64_t CallHistory::lost() const
{
    std::lock_guard lock(mutex_);
    return lost_;
}

std::string CallHistory::last_error() const
{
    std::lock_guard lock(mutex_);
    return last_error_;
}

std::uint64_t CallHistory::queued() const
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::uint64_t CallHistory::failures() const
{
    std::lock_guard lock(mutex_);
    return failures_;
}

void CallHistory::warn(std::string text)
{
    std::lock_guard lock(mutex_);
    warnings_.push_back(std::move(text));
}

// Writes all rows in one transaction: an exception before commit() rolls it back, so the same
// batch can be tried again whole. Call it without mutex_, which warn() and failed() take
// themselves.
bool CallHistory::write(std::vector<Row>& rows)
{
    try {
        if (!db_) open();
        SQLite::Transaction transaction(*db_);
        SQLite::Statement put(*db_, upsert);
        for (const auto& r : rows) {
            const auto& c = r.call;
            put.bind(1, run_);
            put.bind(2, static_cast<std::int64_t>(c.seq));
            put.bind(3, r.site);
            put.bind(4, c.start);
            put.bind(5, *c.end);
            put.bind(6, c.lcn);
            put.bind(7, c.freq);
            put.bind(8, c.id);
            put.bind(9, c.afs);
            put.bind(10, c.alias);
            put.bind(11, c.followed ? 1 : 0);
            put.bind(12, c.file);
            put.exec();
            put.reset();
        }
        transaction.commit();
        if (failing_) warn("The call history " + settings_.path + " is written again.");
        failing_ = false;
        return true;
    } catch (const std::exception& e) {
        // The statement and the transaction went with the try block, so failed() may close the
        // database they used.
        failed(e.what());
        return false;
    }
}

void CallHistory::open()
{
    // db_ is set only when the schema is in place; a throw before that leaves it null, and the
    // next write() opens again.
    auto db = std::make_unique<SQLite::Database>(settings_.path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db->setBusyTimeout(1000);
    db->exec("PRAGMA journal_mode = WAL");
    db->exec("PRAGMA synchronous = NORMAL");
    db->exec(schema);
    db_ = std::move(db);
    trim();
}

void CallHistory::failed(const std::string& reason)
{
    {
        std::lock_guard lock(mutex_);
        last_error_ = reason;
    }
    // Only the first failure in a row warns, while last_error_ follows each one.
    if (!failing_)
        warn("Cannot write the call history " + settings_.path + " (" + reason +
             "); the calls wait in memory and the call log keeps them; trying again every " +
             std::to_string(retry_every.count()) + " s.");
    failing_ = true;
    db_.reset();   // opened afresh: a file replaced or repaired is taken as it is now
}

void CallHistory::trim()
{
    // Noted before the delete, so that one that fails isn't repeated by run() on each pass.
    last_trim_ = Clock::now();
    if (settings_.keep_days <= 0 || !db_) return;
    SQLite::Statement del(*db_, "DELETE FROM calls WHERE start < ?");
    // start holds Unix seconds, so the limit comes from the system clock: keep_days 7 deletes what
    // started more than 604800 s ago.
    del.bind(1, wall_now() - settings_.keep_days * 86400.0);
    del.exec();
}

void CallHistory::run()
{
    auto retry_at = Clock::now();
    // At once, so a file that cannot be used is said at start-up, not at the first call.
    try {
        open();
    } catch (const std::exception& e) {
        failed(e.what());
    }
    for (;;) {
        std::vector<Row> batch;
        bool stopping = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, commit_every, [&] { return stopping_; });
            stopping = stopping_;
            // While a retry is pending the rows stay in queue_, where record() can still update
            // them; stopping overrides the delay.
            if (Clock::now() >= retry_at || stopping) {
                batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
                queue_.clear();
            }
        }
        if (!batch.empty()) {
            const bool ok = write(batch);
            std::lock_guard lock(mutex_);
            if (ok) {
                done_ += batch.size();
            } else {
                ++failures_;
                retry_at = Clock::now() + retry_every;
                // Back in front, so that an older version of a call is written before a newer one
                // and the newer stays. With 500 rows returned to 19900, the loop below drops the
                // 400 oldest.
                queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
                while (queue_.size() > queue_bound) {
                    queue_.pop_front();
                    ++lost_;
                    ++done_;
                }
            }
        }
        if (db_ && Clock::now() - last_trim_ > std::chrono::hours(1)) {
            try {
                trim();
            } catch (const std::exception&) {
                // The next write says what is wrong.
            }
        }
        // Notified on each pass, batch or not, as record() raises done_ without a notice when it
        // drops a row.
        drained_.notify_all();
        if (stopping) {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return;
            // With stopping_ set the wait above returns at once, so failed rows are tried again
            // until give_up_at_. What is left then counts as lost and done, so close() reports it.
            if (Clock::now() >= give_up_at_) {
                lost_ += queue_.size();
                done_ += queue_.size();
                queue_.clear();
                drained_.notify_all();
                return;
            }
            retry_at = Clock::now();
        }
    }
}

std::optional<monitor::Json> CallHistory::calls(const Query& query) const
{
    try {
        // Read-only, this creates no file: a missing one throws and gives nullopt, while no
        // matching call gives an empty array.
        SQLite::Database db(settings_.path, SQLite::OPEN_READONLY);
        db.setBusyTimeout(500);
        // Pages newest first: ?1 is the call_id to continue after, and call_id orders calls with
        // equal start. If that call has been deleted, the comparison is null and no row comes. The
        // search text for talkgroup 163 begins "0A3 163", so both a3 and 163 find it.
        SQLite::Statement q(db, R"(
SELECT call_id, site, start, end, lcn, freq, talkgroup, afs, alias, followed, file <> '' FROM calls
WHERE (?1 IS NULL OR (start, call_id) < (SELECT start, call_id FROM calls WHERE call_id = ?1)) AND (?2 = '' OR site = ?2)
  AND (?3 = '' OR instr(lower(printf('%03X', talkgroup) || ' ' || talkgroup || ' ' || afs || ' ' || alias || ' ' || lcn),
                        lower(?3)) > 0)
ORDER BY start DESC, call_id DESC LIMIT ?4)");
        if (query.before) q.bind(1, *query.before);
        else q.bind(1);
        q.bind(2, query.site);
        q.bind(3, query.search);
        q.bind(4, static_cast<std::int64_t>(query.limit));
        monitor::Json rows = monitor::Json::array();
        while (q.executeStep()) {
            monitor::Json j;
            const auto call_id = q.getColumn(0).getInt64();
            const double start = q.getColumn(2).getDouble(), end = q.getColumn(3).getDouble();
            const int id = q.getColumn(6).getInt();
            j["call_id"] = call_id;
            j["start"] = monitor::iso_time(start);
            j["end"] = monitor::iso_time(end);
            j["duration_s"] = std::round((end - start) * 1000.0) / 1000.0;
            j["site"] = q.getColumn(1).getString();
            j["lcn"] = q.getColumn(4).getInt();
            j["freq"] = q.getColumn(5).getString();
            j["id"] = monitor::hex_id(id);
            j["talkgroup"] = id;
            j["afs"] = q.getColumn(7).getString();
            j["alias"] = q.getColumn(8).getString();
            j["followed"] = q.getColumn(9).getInt();
            j["recording"] = q.getColumn(10).getInt() ? monitor::Json("/api/recordings/" + std::to_string(call_id))
                                                      : monitor::Json(nullptr);
            rows.push_back(std::move(j));
        }
        return rows;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> CallHistory::recording(std::int64_t call_id) const
{
    try {
        SQLite::Database db(settings_.path, SQLite::OPEN_READONLY);
        db.setBusyTimeout(500);
        // An unknown call, one without a recording and a failed query all give nullopt.
        SQLite::Statement q(db, "SELECT file FROM calls WHERE call_id = ? AND file <> ''");
        q.bind(1, call_id);
        if (q.executeStep()) return q.getColumn(0).getString();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

} // namespace history

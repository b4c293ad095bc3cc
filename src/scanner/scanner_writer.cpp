/*
 * Queues frames in a fixed ring and lets one worker thread write them to the port. Callers go
 * through push, which takes mutex_ briefly; run pops an item, notes it as the wanted state, and
 * writes it with the mutex released. A failed write sets down_, and from then on restore sends the
 * noted mode and frequency instead of the single frames. finish waits for the ring to be empty and
 * the worker idle, so it belongs before destruction.
 */
#include "scanner/scanner_writer.hpp"

#include <algorithm>
#include <string>

namespace scanner {

ScannerWriter::ScannerWriter(const std::string& where, std::chrono::milliseconds retry) : retry_(retry)
{
    // The port exists before the worker starts, since run uses port_ without checking it.
    port_ = make_byte_channel(where, [this](const std::string& text) { warn(text); });
    worker_ = std::thread([this] { run(); });
}

ScannerWriter::ScannerWriter(std::unique_ptr<ByteChannel> port, std::chrono::milliseconds retry)
    : port_(std::move(port)), retry_(retry)
{
    worker_ = std::thread([this] { run(); });
}

ScannerWriter::~ScannerWriter()
{
    {
        // Set under the mutex, so the worker cannot test stop_, miss the change and then sleep
        // through the notify. A write already under way ends before join returns.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void ScannerWriter::init_port()
{
    Item item;
    item.kind = Item::Kind::init;
    (void)push(item);
}

void ScannerWriter::raise_dtr_rts()
{
    std::lock_guard lock(mutex_);
    dtr_next_ = true;
}

bool ScannerWriter::send(std::span<const std::uint8_t> frame)
{
    Item item;
    item.size = static_cast<std::uint8_t>(std::min(frame.size(), item.bytes.size()));
    std::copy_n(frame.begin(), item.size, item.bytes.begin());
    return push(item);
}

bool ScannerWriter::push(const Item& given)
{
    {
        std::lock_guard lock(mutex_);
        Item item = given;
        // The request to raise the lines belongs to the next frame; an init item queued in between
        // leaves it standing.
        if (item.kind == Item::Kind::frame) {
            item.dtr_rts = dtr_next_;
            dtr_next_ = false;
        }
        if (count_ == capacity) compact();
        if (count_ == capacity) {
            if (!full_warned_)
                warnings_.push_back("The scanner port takes no frames and " + std::to_string(capacity) +
                                    " are waiting; newer frames are dropped until it takes them again.");
            // One warning per jam: the flag is cleared only when the worker has emptied the queue.
            full_warned_ = true;
            return false;
        }
        queue_[(head_ + count_) % capacity] = item;
        ++count_;
    }
    wake_.notify_one();
    return true;
}

// A full queue: a tune followed by another tune before the next mode frame
// would be retuned at once, so only the later one stays. Mode frames and the
// order of everything kept stay as they were.
void ScannerWriter::compact()
{
    // Compacts in place: kept never passes k, so the entries still to be examined are intact. With
    // tunes T1, T2, a mode frame M, then T3, only T1 goes, leaving T2, M, T3. An init item ends
    // the search just as a mode frame does.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < count_; ++k) {
        const Item& item = queue_[(head_ + k) % capacity];
        const bool superseded = item.is_frequency() && k + 1 < count_ && [&] {
            for (std::size_t j = k + 1; j < count_; ++j) {
                const Item& later = queue_[(head_ + j) % capacity];
                if (later.is_frequency()) return true;
                if (later.kind != Item::Kind::frame || later.is_mode()) return false;
            }
            return false;
        }();
        if (!superseded) queue_[(head_ + kept++) % capacity] = item;
    }
    count_ = kept;
}

bool ScannerWriter::finish(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    // busy_ covers the item already popped but still being written, which count_ no longer shows.
    return idle_.wait_for(lock, limit, [this] { return count_ == 0 && !busy_; });
}

void ScannerWriter::drain_warnings(std::vector<std::string>& out)
{
    std::lock_guard lock(mutex_);
    for (auto& w : warnings_) out.push_back(std::move(w));
    warnings_.clear();
}

void ScannerWriter::warn(const std::string& text)
{
    std::lock_guard lock(mutex_);
    warnings_.push_back(text);
}

// Keeps what the scanner should be in: its mode and its frequency.
void ScannerWriter::note(const Item& item)
{
    // Noted before the write is tried, so a frame that fails is still part of what restore sends.
    if (item.is_mode()) mode_ = item;
    if (item.is_frequency()) frequency_ = item;
}

bool ScannerWriter::write(const Item& item)
{
    if (item.kind == Item::Kind::init) {
        port_->init_port();
        return true;
    }
    if (item.dtr_rts) port_->raise_dtr_rts();
    return port_->send(std::span(item.bytes.data(), item.size));
}

// After an outage: the mode frame, and in remote mode the frequency.
bool ScannerWriter::restore()
{
    // With no mode frame seen yet, the frequency goes out alone; with nothing noted there is
    // nothing to fail, and the port counts as back.
    if (!mode_) return frequency_ ? write(*frequency_) : true;
    if (!write(*mode_)) return false;
    // 0x02 in byte 5 marks the remote frame; after a local frame the frequency is held back.
    const bool remote = mode_->bytes[5] == 0x02;
    return !remote || !frequency_ || write(*frequency_);
}

void ScannerWriter::run()
{
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (count_ == 0) {
            idle_.notify_all();
            // While the port is down the sleep is limited to retry_, so restore is tried again
            // even if no new item arrives.
            if (down_) wake_.wait_for(lock, retry_);
            else wake_.wait(lock);
            if (stop_) break;
            if (count_ == 0) {
                if (!down_) continue;
                busy_ = true;   // still away: try again with what the scanner should be in
                lock.unlock();
                down_ = !restore();
                lock.lock();
                busy_ = false;
                continue;
            }
        }
        const Item item = queue_[head_];
        head_ = (head_ + 1) % capacity;
        --count_;
        const bool more = count_ > 0;
        busy_ = true;
        // Port calls run unlocked: they may be slow, and a port warning comes back through warn,
        // which takes this same mutex.
        lock.unlock();
        note(item);
        // While down, three waiting tunes cause one restore: the first two are only noted, and the
        // third, with nothing behind it, sends the newest state.
        if (!down_) {
            down_ = !write(item);
        } else if (!more || item.kind == Item::Kind::init) {
            // Away: the waiting frames only bring the state up to date; the newest state goes out.
            if (item.kind == Item::Kind::init) write(item);
            down_ = !restore();
        }
        lock.lock();
        busy_ = false;
        if (count_ == 0) full_warned_ = false;
    }
    idle_.notify_all();
}

} // namespace scanner

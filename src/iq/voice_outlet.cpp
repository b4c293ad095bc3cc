/*
 * Passes voice pieces from the IQ thread to a reader running in its own thread. One mutex guards
 * the queue, the sample count and the flags, and one condition variable serves everyone who waits:
 * the reader for pieces, push() for room, finish() for an empty queue. The reader's function runs
 * with the mutex released, so a slow one does not hold up the queue.
 */
#include "iq/voice_outlet.hpp"

#include <utility>

namespace iq {

// The thread starts here, which is sound only because thread_ is declared last and all that run()
// uses is already built.
VoiceOutlet::VoiceOutlet(std::size_t max_samples, bool wait_when_full, std::string lost_warning,
                         std::function<void(std::string)> warn, Take take, std::chrono::milliseconds idle)
    : max_samples_(max_samples),
      wait_when_full_(wait_when_full),
      lost_warning_(std::move(lost_warning)),
      warn_(std::move(warn)),
      take_(std::move(take)),
      idle_(idle),
      thread_([this](std::stop_token stop) { run(stop); })
{
}

VoiceOutlet::~VoiceOutlet() { finish(std::chrono::steady_clock::now()); }

// Called with the mutex held, which guards warned_; warn_ must therefore not call back into this
// outlet.
void VoiceOutlet::lose(std::size_t n)
{
    lost_.fetch_add(n, std::memory_order_relaxed);
    if (warned_) return;
    warned_ = true;
    warn_(lost_warning_);
}

void VoiceOutlet::push(Recording* recording, const std::int16_t* pcm, std::size_t n)
{
    if (n == 0) return;
    std::unique_lock lock(mutex_);
    // With room for 16000 samples and 15000 queued, 1000 more fit but 2000 are lost whole.
    if (queued_samples_ + n > max_samples_) {
        if (!wait_when_full_) {
            lose(n);
            return;
        }
        // Finishing also ends the wait, and the piece is then queued beyond the limit.
        changed_.wait(lock, [&] { return queued_samples_ + n <= max_samples_ || finishing_; });
    }
    Piece piece;
    piece.recording = recording;
    if (!spare_.empty()) {
        piece.pcm = std::move(spare_.back());
        spare_.pop_back();
    }
    piece.pcm.assign(pcm, pcm + n);
    queued_samples_ += n;
    queue_.push_back(std::move(piece));
    lock.unlock();
    changed_.notify_all();
}

// An end holds no samples, so it takes no room and need not wait.
void VoiceOutlet::close(Recording* recording)
{
    {
        std::lock_guard lock(mutex_);
        Piece end;
        end.recording = recording;
        end.close = true;
        queue_.push_back(std::move(end));
    }
    changed_.notify_all();
}

void VoiceOutlet::mark(std::string title)
{
    {
        std::lock_guard lock(mutex_);
        Piece piece;
        piece.title = std::move(title);
        piece.mark = true;
        queue_.push_back(std::move(piece));
    }
    changed_.notify_all();
}

void VoiceOutlet::run(const std::stop_token& stop)
{
    std::unique_lock lock(mutex_);
    Piece nothing;
    for (;;) {
        const auto ready = [&] { return !queue_.empty() || finishing_; };
        if (idle_ > std::chrono::milliseconds::zero()) {
            if (!changed_.wait_for(lock, idle_, ready)) {
                lock.unlock();
                take_(nothing, stop);
                lock.lock();
                continue;
            }
        } else {
            changed_.wait(lock, ready);
        }
        // The only way out of the loop, so what was queued before the end is taken or counted as
        // lost.
        if (queue_.empty()) return;   // finishing, and all is taken
        Piece piece = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        // Past the deadline only the ends and marks are taken: every file is still closed.
        const bool dropped = stop.stop_requested() && !piece.close && !piece.mark;
        if (!dropped) take_(piece, stop);
        lock.lock();
        if (dropped) lose(piece.pcm.size());
        // Room is freed only after the reader is done, by the buffer's length then, so take_ must
        // not change that length.
        queued_samples_ -= piece.pcm.size();
        piece.pcm.clear();
        spare_.push_back(std::move(piece.pcm));
        changed_.notify_all();
    }
}

void VoiceOutlet::finish(std::chrono::steady_clock::time_point deadline)
{
    if (!thread_.joinable()) return;
    {
        std::unique_lock lock(mutex_);
        finishing_ = true;
        changed_.notify_all();
        // An empty queue may leave the last piece still with the reader; the join waits for it.
        if (!changed_.wait_until(lock, deadline, [&] { return queue_.empty(); })) thread_.request_stop();
    }
    changed_.notify_all();
    thread_.join();
}

} // namespace iq

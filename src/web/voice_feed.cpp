/*
 * Gives each listener its own queue of samples: push copies a block into all of them, and take
 * empties one. A single mutex guards the list and the queues; a listener's queue fills from join
 * until leave.
 */
#include "web/voice_feed.hpp"

#include <algorithm>

namespace web {

void VoiceFeed::push(const std::int16_t* pcm, std::size_t n)
{
    {
        std::lock_guard lock(mutex_);
        for (auto& l : listeners_) {
            // With 63000 samples pending and 1920 arriving, 1000 fit and 920 are counted as
            // dropped, once for each listener that missed them.
            const std::size_t room = backlog_samples - std::min(backlog_samples, l->pending.size());
            const std::size_t kept = std::min(room, n);
            l->pending.insert(l->pending.end(), pcm, pcm + kept);
            dropped_.fetch_add(n - kept, std::memory_order_relaxed);
        }
    }
    cond_.notify_all();
}

std::shared_ptr<VoiceFeed::Listener> VoiceFeed::join()
{
    std::lock_guard lock(mutex_);
    if (static_cast<int>(listeners_.size()) >= max_listeners) return nullptr;
    auto l = std::make_shared<Listener>();
    l->pending.reserve(backlog_samples);   // here, so the demodulator's thread never allocates
    listeners_.push_back(l);
    return l;
}

void VoiceFeed::leave(const std::shared_ptr<Listener>& listener)
{
    std::lock_guard lock(mutex_);
    std::erase(listeners_, listener);
}

std::vector<std::int16_t> VoiceFeed::take(Listener& listener, std::chrono::milliseconds wait)
{
    std::vector<std::int16_t> out;
    std::unique_lock lock(mutex_);
    cond_.wait_for(lock, wait, [&] { return !listener.pending.empty(); });
    // The swap leaves pending without capacity, hence the reserve below; after a timeout the
    // result is empty.
    out.swap(listener.pending);
    listener.pending.reserve(backlog_samples);   // here, so the demodulator's thread never allocates
    return out;
}

int VoiceFeed::listeners() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(listeners_.size());
}

} // namespace web

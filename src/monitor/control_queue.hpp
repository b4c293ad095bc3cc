// Requests to change what is followed, from the web page to the decoding
// thread, which alone may touch the follower. The asker waits a bounded time
// for the answer.
#pragma once

#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <string>

namespace monitor {

struct ControlRequest {
    enum class Kind { follow, lockout } kind;
    int id;
    std::promise<std::string> answer;   // empty: done; else the sentence why not
};

class ControlQueue {
public:
    // Empty when done; the sentence why not; or a time-out sentence.
    std::string ask(ControlRequest::Kind kind, int id, std::chrono::milliseconds wait)
    {
        std::future<std::string> answer;
        {
            std::lock_guard lock(mutex_);
            if (queue_.size() >= 16) return "Too many changes are waiting; try again in a moment.";
            queue_.push_back({kind, id, {}});
            answer = queue_.back().answer.get_future();
        }
        if (answer.wait_for(wait) != std::future_status::ready) return "The program did not take the change in time; try again.";
        return answer.get();
    }

    // On the decoding thread: the requests waiting, oldest first.
    std::deque<ControlRequest> take()
    {
        std::lock_guard lock(mutex_);
        std::deque<ControlRequest> out;
        out.swap(queue_);
        return out;
    }

private:
    std::mutex mutex_;
    std::deque<ControlRequest> queue_;
};

} // namespace monitor

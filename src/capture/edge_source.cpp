#include "capture/edge_source.hpp"

#include <chrono>
#include <utility>

namespace capture {

EdgeSource::~EdgeSource()
{
    stop();
}

bool EdgeSource::start()
{
    if (thread_.joinable())
        return true;
    {
        std::lock_guard lock(text_mutex_);
        error_.clear();
    }
    finished_.store(false, std::memory_order_release);
    if (!prepare())
        return false;
    stop_.store(false, std::memory_order_release);
    exited_.store(false, std::memory_order_release);
    thread_ = std::thread([this] {
        run(stop_);
        exited_.store(true, std::memory_order_release);
    });
    return true;
}

void EdgeSource::stop()
{
    if (!thread_.joinable())
        return;
    stop_.store(true, std::memory_order_release);
    // A single wake-up can land just before the thread blocks; repeat until it is out.
    while (!exited_.load(std::memory_order_acquire)) {
        wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread_.join();
}

std::string EdgeSource::error() const
{
    std::lock_guard lock(text_mutex_);
    return error_;
}

std::vector<std::string> EdgeSource::take_warnings()
{
    std::lock_guard lock(text_mutex_);
    return std::exchange(warnings_, {});
}

void EdgeSource::fail(std::string sentence)
{
    std::lock_guard lock(text_mutex_);
    error_ = std::move(sentence);
}

void EdgeSource::warn(std::string sentence)
{
    std::lock_guard lock(text_mutex_);
    warnings_.push_back(std::move(sentence));
}

} // namespace capture

#include "driver/main_loop.hpp"

#include "capture/record_feed.hpp"
#include "console/keyboard.hpp"

namespace driver {

void MainLoop::end()
{
    actions_.shut_down();
    ef = 1;
}

bool MainLoop::keys_due(bool busy)
{
    if (key_period_ == std::chrono::steady_clock::duration::zero()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (busy && now - keys_seen_ < key_period_) return false;
    keys_seen_ = now;
    return true;
}

bool MainLoop::busy() const
{
    for (capture::RecordFeed* f : feeds_)
        if (f->has_unread()) return true;
    return false;
}

void MainLoop::pass()
{
    if (actions_.termination_requested()) {
        end();
        return;
    }
    bool busy_now = busy();
    if (keys_due(busy_now) && keys_.kbhit()) {
        ch = static_cast<std::int16_t>(keys_.getch());
        if (ch == key_ctrl_x || ch == key_ctrl_c) {
            // The record step is skipped in this pass: nothing may reach a
            // closed log or a scanner already back in local mode.
            end();
            return;
        }
        if ((ch == key_m || ch == key_small_m) && !actions_.manual()) {
            ef = 1;
            return;
        }
        if (!actions_.key(ch))
            for (capture::RecordFeed* f : feeds_) f->discard();
        busy_now = busy();
    }
    if (busy_now) {
        // With the keyboard looked at on a clock, a pass takes a batch: the
        // checks above would otherwise cost more than the record's decoding.
        const bool one = key_period_ == std::chrono::steady_clock::duration::zero();
        for (std::size_t k = 0; k < feeds_.size(); ++k)
            if (feeds_[k]->has_unread()) actions_.take(k, feeds_[k]->take(one ? 1 : 1024));
    } else if (!actions_.idle()) {
        end();
    }
}

void MainLoop::run()
{
    while (ef == 0) pass();
}

} // namespace driver

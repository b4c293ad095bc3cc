#include "driver/main_loop.hpp"

#include "capture/ring_buffer.hpp"
#include "console/keyboard.hpp"

namespace driver {

void MainLoop::end()
{
    actions_.shut_down();
    ef = 1;
}

void MainLoop::pass()
{
    if (actions_.termination_requested()) {
        end();
        return;
    }
    if (keys_.kbhit()) {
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
        ring_.discard();
    }
    if (ring_.has_unread()) {
        actions_.take(ring_.take());
    } else if (!actions_.idle()) {
        end();
    }
}

void MainLoop::run()
{
    while (ef == 0) pass();
}

} // namespace driver

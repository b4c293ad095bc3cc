/*
 * Follows who is on each channel from one message at a time. A message naming a channel restarts
 * that channel's countdown, and each call to show then takes one off every running countdown. A
 * new ID, or a countdown reaching zero, goes to the event stream, then to channels_, then to the
 * observers. Other messages feed the status codes or the system ID.
 */
#include "tracking/tracker.hpp"

#include "console/layout.hpp"

#include <algorithm>

namespace tracking {

namespace {
constexpr char dup[] = "-/|\\";
} // namespace

Tracker::Tracker(console::TextScreen& screen, EventStream& events, ChannelEvents& channels, int nucha)
    : screen_(screen), events_(events), channels_(channels), nucha_(std::clamp(nucha, 3, 31))
{
    reset();
}

void Tracker::reset()
{
    // With -1 everywhere, the next message on a channel counts as a new ID even if it was there
    // before.
    acn_.fill(0);
    aid_.fill(-1);
    nacn_ = 0;
}

void Tracker::show(decode::ccdat info)
{
    events_.msg(info);

    if (++cdup_ > 9) {
        screen_.gotoxy(console::layout::spinner.column, console::layout::spinner.row);
        idup_ = static_cast<std::int16_t>((idup_ + 1) % 4);
        screen_.putch(dup[idup_]);
        cdup_ = 0;
    }

    if (info.bad == 0 && info.cmd >= 0x80) {
        // 0xFC and 0xFD both shift to 0x7E, so neither is taken for a channel message.
        if ((info.cmd >> 1) != 0x7E) {
            if (info.lcn >= 1 && info.lcn <= nucha_) {
                if (aid_[info.lcn] != info.id) {
                    events_.active(info.lcn, info.id, info.stat, info.cmd);
                    channels_.show_active(info);
                    for (ChannelEvents* o : observers_) o->show_active(info);
                    aid_[info.lcn] = info.id;
                }
                // More busy channels mean longer gaps between messages for one of them. With 5
                // counting it gets 28, and this call's sweep already makes that 27.
                acn_[info.lcn] = static_cast<std::int16_t>(4 * nacn_ + 8);
            } else if (const char* code = status_name(info.lcn, nucha_)) {
                if (statuses_.heard(info.lcn, info.id, 4 * nacn_ + 8)) events_.status(code, info.lcn, info.id);
            }
        } else if (info.cmd == 0xFD && info.id != sysid_) {
            sysid_ = info.id;
            screen_.textcolor(7);
            screen_.gotoxy(console::layout::sysid.column, console::layout::sysid.row);
            screen_.cprintf("SYS ID: %03X", sysid_);
            screen_.textcolor(7);
            events_.sysid(sysid_);
        }
    }

    statuses_.sweep();
    // Recounted only now, because the countdowns above use the previous sweep's count.
    nacn_ = 0;
    for (int n = 1; n <= nucha_; ++n) {
        if (acn_[n] == 0) continue;
        ++nacn_;
        if (--acn_[n] == 0) {
            events_.inactive(n, aid_[n]);
            channels_.show_inactive(static_cast<std::int16_t>(n));
            for (ChannelEvents* o : observers_) o->show_inactive(static_cast<std::int16_t>(n));
            aid_[n] = -1;
        }
    }
}

void Tracker::polarity(bool invert)
{
    screen_.gotoxy(console::layout::polarity.column, console::layout::polarity.row);
    screen_.cprintf("%s", invert ? "INVERT" : "      ");
    events_.polarity(invert);
}

} // namespace tracking

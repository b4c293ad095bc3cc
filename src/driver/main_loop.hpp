// The program's one flow of control after start-up: a key, then a record,
// per pass, until Ctrl-X.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace console { class Keyboard; }
namespace capture { class RecordFeed; }

namespace driver {

// What a pass calls out to; the program wires the real chain, tests a fake.
class LoopActions {
public:
    virtual ~LoopActions() = default;
    // M or m: a new followed ID. False when the program cannot go on (the
    // frequency table is gone) and must end at once, without the Ctrl-X steps.
    virtual bool manual() = 0;
    virtual void shut_down() = 0;                // Ctrl-X: close the log, scanner to local, clear the screen
    // Records of feed number `feed`, in order, into its site's decoding chain.
    virtual void take(std::size_t feed, std::span<const std::uint16_t> records) = 0;
    // Nothing to do this pass. Returns false when the run should end as if
    // Ctrl-X had been pressed (a headless file source ran dry).
    virtual bool idle() = 0;
    virtual bool termination_requested() { return false; }  // a signal ends the run like Ctrl-X
    // A key besides M and Ctrl-X: true when it was taken for something
    // (switching the site shown), false to drop the unread records as usual.
    virtual bool key(int ch) { (void)ch; return false; }
};

class MainLoop {
public:
    static constexpr int key_m = 0x4D;
    static constexpr int key_small_m = 0x6D;
    static constexpr int key_ctrl_x = 0x18;
    static constexpr int key_ctrl_c = 0x03;

    // `key_period`: the keyboard is looked at no more often than this while
    // records are waiting (every pass when zero); with none waiting it always
    // looks. With a period a pass takes up to 1024 records, else one.
    // Every feed is drained in each pass: one site's each.
    MainLoop(console::Keyboard& keys, std::vector<capture::RecordFeed*> feeds, LoopActions& actions,
             std::chrono::steady_clock::duration key_period = {})
        : keys_(keys), feeds_(std::move(feeds)), actions_(actions), key_period_(key_period) {}
    MainLoop(console::Keyboard& keys, capture::RecordFeed& feed, LoopActions& actions,
             std::chrono::steady_clock::duration key_period = {})
        : MainLoop(keys, std::vector<capture::RecordFeed*>{&feed}, actions, key_period) {}

    void pass();   // one pass: at most one key, then the records it takes
    void run();    // passes until ef is set
    bool done() const { return ef != 0; }

    std::int16_t ef = 0;   // exit flag
    std::int16_t ch = 0;   // the key read last

private:
    void end();
    bool keys_due(bool busy);   // busy: records are waiting
    bool busy() const;          // a feed has records unread

    console::Keyboard& keys_;
    std::vector<capture::RecordFeed*> feeds_;
    LoopActions& actions_;
    const std::chrono::steady_clock::duration key_period_;
    std::chrono::steady_clock::time_point keys_seen_{};
};

} // namespace driver

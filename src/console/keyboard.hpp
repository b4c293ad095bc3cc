// The keyboard as the program sees it: a poll, a blocking read of one key,
// and the echoed "%03X" line input of the ID entry.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace console {

class Screen;

class Keyboard {
public:
    static constexpr int no_key = -1;
    static constexpr int ctrl_c = 0x03;
    static constexpr int ctrl_x = 0x18;  // getch at the end of input (a script ran out, the terminal went away)

    virtual ~Keyboard() = default;
    // Nonzero when a key is waiting; never blocks; leaves the key waiting.
    virtual bool kbhit() = 0;
    // Takes one key without echo; waits for one if none is waiting.
    virtual int getch() = 0;
};

// Keys from a fixed script, for tests and headless runs.
class ScriptedKeyboard : public Keyboard {
public:
    ScriptedKeyboard() = default;
    explicit ScriptedKeyboard(const std::string& keys) { type(keys); }
    void type(const std::string& keys) { keys_.insert(keys_.end(), keys.begin(), keys.end()); }
    bool kbhit() override { return !keys_.empty(); }
    int getch() override;

private:
    std::deque<unsigned char> keys_;
};

// One typed line with echo and backspace, at most max_length characters
// kept; nothing when input ended before anything was typed, or Ctrl-X or
// Ctrl-C was pressed (quit set).
std::optional<std::string> read_line(Keyboard& keys, Screen& screen, bool& quit, std::size_t max_length = 64);

// The "%03X" entry: echoes what is typed at the cursor, skips leading white
// space (empty lines included), takes up to three hexadecimal digits in
// either case and drops the rest of the line. No id when the entry
// does not begin with a hexadecimal digit, or input ended first; Ctrl-X or
// Ctrl-C sets quit instead.
struct HexEntry {
    std::optional<std::int16_t> id;
    bool quit = false;
    bool ended = false;   // input ended before a line was typed
};
HexEntry scan_hex3(Keyboard& keys, Screen& screen);

} // namespace console

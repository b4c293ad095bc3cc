/*
 * Supplies scripted keys and builds line and hexadecimal entry on top of getch(). read_line()
 * collects and echoes one key at a time; scan_hex3() calls it until a line holds more than white
 * space, then parses that line. Quitting and the end of input both come back as an empty optional,
 * told apart by the quit flag.
 */
#include "console/keyboard.hpp"

#include "console/screen.hpp"

#include <cctype>

namespace console {

int ScriptedKeyboard::getch()
{
    if (keys_.empty()) return no_key;
    const int c = keys_.front();
    keys_.pop_front();
    return c;
}

std::optional<std::string> read_line(Keyboard& keys, Screen& screen, bool& quit, std::size_t max_length)
{
    std::string line;
    for (;;) {
        const int c = keys.getch();
        if (c == Keyboard::ctrl_x || c == Keyboard::ctrl_c) {
            quit = true;
            return std::nullopt;
        }
        if (c == Keyboard::no_key) {
            // Text typed before the input ended still counts as a line.
            if (line.empty()) return std::nullopt;
            return line;
        }
        if (c == '\r' || c == '\n') {
            screen.printf("\n");
            return line;
        }
        if (c == 0x08 || c == 0x7F) {
            if (!line.empty()) {
                line.pop_back();
                // From column 30 the cursor goes to 29, the blank moves it on to 30, and the
                // second move returns it to 29. In column 1 only the kept text shrinks.
                if (screen.wherex() > 1) {
                    screen.gotoxy(screen.wherex() - 1, screen.wherey());
                    screen.putch(' ');
                    screen.gotoxy(screen.wherex() - 1, screen.wherey());
                }
            }
            continue;
        }
        if (c < 0x20 || c > 0x7E) continue;
        // Keys past the limit are neither kept nor echoed, so screen and line agree.
        if (line.size() < max_length) {
            line.push_back(static_cast<char>(c));
            screen.putch(static_cast<char>(c));
        }
    }
}

HexEntry scan_hex3(Keyboard& keys, Screen& screen)
{
    HexEntry entry;
    for (;;) {
        const auto line = read_line(keys, screen, entry.quit);
        if (!line) {
            entry.ended = !entry.quit;
            return entry;
        }
        std::size_t p = 0;
        while (p < line->size() && std::isspace(static_cast<unsigned char>((*line)[p]))) ++p;
        if (p == line->size()) continue;  // white space alone does not end the entry
        int value = 0;
        int digits = 0;
        while (digits < 3 && p < line->size() && std::isxdigit(static_cast<unsigned char>((*line)[p]))) {
            const char c = static_cast<char>(std::toupper(static_cast<unsigned char>((*line)[p])));
            // For "1a2f" the value runs 1, 26, 418 (0x1A2) and the "f" is dropped. Three digits
            // reach at most 4095, which fits the 16-bit id.
            value = value * 16 + (c <= '9' ? c - '0' : c - 'A' + 10);
            ++digits;
            ++p;
        }
        if (digits > 0) entry.id = static_cast<std::int16_t>(value);
        return entry;
    }
}

} // namespace console

// The ID entry line from arbitrary keys: every entry is absent or three hex
// digits at most, each call ends, and the echo keeps the cursor on the screen.

#include "fuzz_check.hpp"

#include "console/keyboard.hpp"
#include "console/screen.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    console::Screen screen;
    // Start anywhere on the screen, as after a prompt.
    if (size >= 2) {
        screen.gotoxy(1 + data[0] % console::Screen::cols, 1 + data[1] % console::Screen::rows);
        data += 2;
        size -= 2;
    }
    console::ScriptedKeyboard keys(std::string(reinterpret_cast<const char*>(data), size));
    for (int entries = 0; keys.kbhit(); ++entries) {
        FUZZ_CHECK(entries <= static_cast<int>(size), "entries without end");
        const auto id = console::scan_hex3(keys, screen).id;
        if (id) FUZZ_CHECK(*id >= 0 && *id <= 0xFFF, "entry gave %d", *id);
        FUZZ_CHECK(screen.wherex() >= 1 && screen.wherex() <= console::Screen::cols && screen.wherey() >= 1 &&
                       screen.wherey() <= console::Screen::rows,
                   "cursor at (%d, %d)", screen.wherex(), screen.wherey());
    }
    return 0;
}

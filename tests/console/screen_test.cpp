/*
 * Checks the text screen model and the scripted keyboard with no terminal involved. Cells and
 * cursor count from 1, on 80 columns by 25 rows, and the hex entry takes its keys from the one
 * while it is given the other.
 */
#include "console/keyboard.hpp"
#include "console/screen.hpp"

#include <gtest/gtest.h>

using console::Screen;

TEST(Screen, TextChangesExactlyItsCellsAndLeavesLongerTails)
{
    Screen s;
    s.gotoxy(10, 3);
    s.cprintf("%s", "VOICE");
    s.gotoxy(10, 3);
    s.cprintf("%s", "DATA");
    EXPECT_EQ(s.text(9, 3, 7), " DATAE ");
    EXPECT_EQ(s.wherex(), 14);
}

TEST(Screen, PrintfWrapsPastColumn80AndScrollsAtTheBottom)
{
    Screen s;
    s.gotoxy(60, 10);
    // From column 60, 21 blanks reach column 80 and the 22nd lands in column 1 of the next row,
    // leaving the cursor at 2.
    s.printf("%22s", "");
    EXPECT_EQ(s.wherex(), 2);
    EXPECT_EQ(s.wherey(), 11);

    s.gotoxy(1, 1);
    s.printf("top");
    s.gotoxy(1, 25);
    // The newline on row 25 moves the rows up by one: "bottom" ends on row 24 and "top" leaves the
    // screen.
    s.printf("bottom\n");
    EXPECT_EQ(s.text(1, 24, 6), "bottom");
    EXPECT_EQ(s.text(1, 1, 3), "   ");
    EXPECT_EQ(s.wherey(), 25);
}

TEST(Screen, ClrscrBlanksAndHomes)
{
    Screen s;
    s.gotoxy(5, 5);
    s.putch('x');
    s.clrscr();
    EXPECT_EQ(s.at(5, 5), ' ');
    EXPECT_EQ(s.wherex(), 1);
    EXPECT_EQ(s.wherey(), 1);
}

TEST(Keyboard, KbhitStaysUntilTheKeyIsTaken)
{
    console::ScriptedKeyboard k("a");
    EXPECT_TRUE(k.kbhit());
    EXPECT_TRUE(k.kbhit());
    EXPECT_EQ(k.getch(), 'a');
    EXPECT_FALSE(k.kbhit());
    EXPECT_EQ(k.getch(), console::Keyboard::no_key);
}

TEST(Keyboard, HexEntry)
{
    struct Case { const char* typed; std::optional<int> value; const char* left; };
    const Case cases[] = {
        {"1a5\n", 0x1A5, ""},
        {"1A5\n", 0x1A5, ""},
        {"7\n", 0x007, ""},
        {"1a5f9\nbc\n", 0x1A5, "bc\n"},   // the rest of the line is dropped, the next line stays
        {"\n  \n 2b\n", 0x02B, ""},       // empty lines do not end the entry
        {"zz\n", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        console::ScriptedKeyboard k(c.typed);
        Screen s;
        const auto v = console::scan_hex3(k, s).id;
        EXPECT_EQ(v ? std::optional<int>(*v) : std::nullopt, c.value) << c.typed;
        // Draining the unread keys shows exactly how far the entry read.
        std::string left;
        while (k.kbhit()) left.push_back(static_cast<char>(k.getch()));
        EXPECT_EQ(left, c.left) << c.typed;
    }
}

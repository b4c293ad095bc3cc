// console/: the screen model, the terminal that shows it and the keyboard.
// Includes nothing of ours.
//
// The 80 x 25 text screen as the program sees it: cells, one cursor, one
// colour. Every drawing operation of the system goes through here; a
// terminal renderer shows the model, tests read it back.
#pragma once

#include "console/text_screen.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace console {

class Screen final : public TextScreen {
public:
    static constexpr int cols = 80;
    static constexpr int rows = 25;

    Screen();

    void clrscr() override;
    void gotoxy(int x, int y) override;
    void textcolor(int colour) override { colour_ = colour; }
    void putch(char c) override;

    // Row 25 as the status line: written whole, the cursor left alone.
    void status_line(const std::string& text);

    char at(int x, int y) const { return cells_[index(x, y)]; }
    int colour_at(int x, int y) const { return colours_[index(x, y)]; }
    std::string row(int y) const;      // the 80 characters of row y
    std::string text(int x, int y, int n) const;
    int wherex() const { return x_; }
    int wherey() const { return y_; }
    int colour() const { return colour_; }
    // Grows with every change of a cell, so a renderer can skip an unchanged screen.
    std::uint64_t version() const { return version_; }

private:
    void write_text(const char* s, bool line_discipline) override;
    static int index(int x, int y) { return (y - 1) * cols + (x - 1); }
    void put(char c, bool line_discipline);
    void advance_line();

    std::array<char, cols * rows> cells_{};
    std::array<std::uint8_t, cols * rows> colours_{};
    int x_ = 1;        // cursor column, 1..80
    int y_ = 1;        // cursor row, 1..25
    int colour_ = 7;
    std::uint64_t version_ = 0;
};

} // namespace console

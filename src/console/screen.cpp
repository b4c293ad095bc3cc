/*
 * Models a text screen as cells with a colour each, a cursor and a current colour. Writing goes
 * through put(), which stores a character, moves the cursor and wraps or scrolls by way of
 * advance_line(); status_line() writes its row directly. The version rises when cells change but
 * not when only the cursor moves.
 */
#include "console/screen.hpp"

#include "console/layout.hpp"

namespace console {

Screen::Screen() { clrscr(); }

void Screen::clrscr()
{
    cells_.fill(' ');
    colours_.fill(static_cast<std::uint8_t>(colour_));
    x_ = 1;
    y_ = 1;
    ++version_;
}

void Screen::gotoxy(int x, int y)
{
    // A position off the screen is ignored whole, so the cursor stays within the cells that put()
    // indexes.
    if (x < 1 || x > cols || y < 1 || y > rows) return;
    x_ = x;
    y_ = y;
}

void Screen::advance_line()
{
    x_ = 1;
    if (y_ < rows) {
        ++y_;
        return;
    }
    // Scroll: everything moves up one row and the bottom row is blank.
    for (int i = 0; i < cols * (rows - 1); ++i) {
        // Copying upwards in index order is sound because each source lies 80 cells ahead and has
        // not been overwritten yet.
        cells_[i] = cells_[i + cols];
        colours_[i] = colours_[i + cols];
    }
    for (int i = cols * (rows - 1); i < cols * rows; ++i) {
        cells_[i] = ' ';
        colours_[i] = static_cast<std::uint8_t>(colour_);
    }
    ++version_;
}

void Screen::put(char c, bool line_discipline)
{
    if (line_discipline) {
        if (c == '\n') { advance_line(); return; }
        if (c == '\r') { x_ = 1; return; }
    }
    const int i = index(x_, y_);
    if (cells_[i] != c || colours_[i] != colour_) {
        cells_[i] = c;
        colours_[i] = static_cast<std::uint8_t>(colour_);
        ++version_;
    }
    // Filling column 80 moves on at once, so a character put in the last cell of row 25 scrolls
    // the screen.
    if (x_ < cols) ++x_;
    else advance_line();
}

void Screen::write_text(const char* s, bool line_discipline)
{
    for (; *s; ++s) put(*s, line_discipline);
}

void Screen::putch(char c) { put(c, false); }

void Screen::status_line(const std::string& text)
{
    for (int x = 1; x <= cols; ++x) {
        const int i = index(x, layout::status_row);
        const char c = x <= static_cast<int>(text.size()) ? text[x - 1] : ' ';
        // Writing cells directly lets the text reach column 80 of the bottom row without
        // scrolling; the colours stay as they were.
        if (cells_[i] != c) {
            cells_[i] = c;
            ++version_;
        }
    }
}

std::string Screen::row(int y) const { return text(1, y, cols); }

std::string Screen::text(int x, int y, int n) const
{
    return std::string(cells_.begin() + index(x, y), cells_.begin() + index(x, y) + n);
}

} // namespace console

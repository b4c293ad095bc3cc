// The console operations the status screen draws with, and nothing more:
// tracking/ sees the screen through this header alone, so it builds and
// tests without the screen model or the terminal behind it.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace console {

class TextScreen {
public:
    virtual void clrscr() = 0;                // blank every cell, cursor to (1, 1)
    virtual void gotoxy(int x, int y) = 0;    // (column, row) from (1, 1); out-of-range calls are ignored
    virtual void textcolor(int colour) = 0;
    virtual void putch(char c) = 0;

    // Direct console output: writes at the cursor, wraps past the last
    // column, scrolls past the last row. Control characters are drawn as they are.
    void cprintf(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, fmt);
        vwrite(false, fmt, ap);
        va_end(ap);
    }
    // Standard output: as cprintf, but "\n" goes to column 1 of the next row
    // and "\r" to column 1 of this one.
    void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, fmt);
        vwrite(true, fmt, ap);
        va_end(ap);
    }

protected:
    ~TextScreen() = default;
    // Formatted text at the cursor; line_discipline as printf has it.
    virtual void write_text(const char* s, bool line_discipline) = 0;

private:
    void vwrite(bool line_discipline, const char* fmt, va_list ap)
    {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        write_text(buf, line_discipline);
    }
};

// The cells a terminal larger than the screen shows beyond it, as drawing sees them.
class TextGrid {
public:
    virtual int cols() const = 0;
    virtual int rows() const = 0;
    virtual bool shows_more() const = 0;   // wider or taller than the status screen
    // Text from (x, y), cut at the right edge; nothing outside the grid.
    virtual void put(int x, int y, const std::string& text) = 0;

protected:
    ~TextGrid() = default;
};

} // namespace console

/*
 * Keeps a grid of characters the size of the terminal, clipped at its edges, with a version number
 * that rises when the content or size changes. A reader can compare versions to skip an unchanged
 * grid.
 */
#include "console/overlay.hpp"

#include "console/layout.hpp"

#include <algorithm>

namespace console {

void Overlay::resize(int cols, int rows)
{
    cols = std::clamp(cols, 0, max_cols);
    rows = std::clamp(rows, 0, max_rows);
    if (cols == cols_ && rows == rows_) return;
    cols_ = cols;
    rows_ = rows;
    // The row length sets each cell's index, so old cells cannot be kept across a change of width.
    cells_.assign(static_cast<std::size_t>(cols_ * rows_), ' ');
    ++version_;
}

bool Overlay::shows_more() const { return cols_ > layout::base_columns || rows_ > layout::base_rows; }

void Overlay::clear()
{
    // A grid already blank keeps its version and causes no redraw.
    if (std::all_of(cells_.begin(), cells_.end(), [](char c) { return c == ' '; })) return;
    std::fill(cells_.begin(), cells_.end(), ' ');
    ++version_;
}

void Overlay::put(int x, int y, const std::string& text)
{
    if (y < 1 || y > rows_) return;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const int cx = x + static_cast<int>(k);
        if (cx < 1) continue;
        // With 100 columns, "abc" put at column 99 stores "a" and "b" and drops "c"; text never
        // wraps.
        if (cx > cols_) break;
        char& cell = cells_[static_cast<std::size_t>((y - 1) * cols_ + (cx - 1))];
        if (cell != text[k]) {
            cell = text[k];
            ++version_;
        }
    }
}

char Overlay::at(int x, int y) const
{
    if (x < 1 || x > cols_ || y < 1 || y > rows_) return ' ';
    return cells_[static_cast<std::size_t>((y - 1) * cols_ + (x - 1))];
}

std::string Overlay::text(int x, int y, int n) const
{
    std::string out;
    for (int k = 0; k < n; ++k) out += at(x + k, y);
    return out;
}

} // namespace console

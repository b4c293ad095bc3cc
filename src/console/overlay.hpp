// What a terminal larger than 80 x 25 shows beyond the status screen: a
// grid the size of the terminal whose cells outside the first 80 columns
// and 25 rows are drawn; inside them the status screen always wins.
#pragma once

#include "console/text_screen.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace console {

class Overlay final : public TextGrid {
public:
    static constexpr int max_cols = 512;
    static constexpr int max_rows = 200;

    // The terminal's size; a change blanks every cell.
    void resize(int cols, int rows);
    int cols() const override { return cols_; }
    int rows() const override { return rows_; }
    bool shows_more() const override;

    void clear();
    void put(int x, int y, const std::string& text) override;
    char at(int x, int y) const;
    std::string text(int x, int y, int n) const;
    std::uint64_t version() const { return version_; }

private:
    int cols_ = 0;
    int rows_ = 0;
    std::vector<char> cells_;
    std::uint64_t version_ = 0;
};

} // namespace console

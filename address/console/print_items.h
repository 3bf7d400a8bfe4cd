#pragma once

// The print items and their column rules, written once for the two outputs that take them, the
// screen (Console) and LPT1 (Printer), both 80 columns wide. An output gives its column (1..81;
// 81 past the right edge), its line end and the writing of one character; the items do the rest.

#include "address/console/number_text.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace address {

enum class LineEnd {
    No,
    Yes,
};

// `Output` provides begin_item() (run before every item), item_column(), item_line_end() and
// item_write(uint8_t), and befriends PrintItems<Output>.
template <typename Output> class PrintItems {
public:
    static constexpr int width = 80;

    // Writes a text item at the output position, starting a new row first when it does not fit.
    void print_text(std::string_view text)
    {
        output().begin_item();
        // An item longer than a row is written from column 1 and wraps.
        int room = width - (output().item_column() - 1);
        if (static_cast<int>(text.size()) > room && output().item_column() != 1)
            output().item_line_end();
        for (char c : text)
            output().item_write(static_cast<uint8_t>(c));
    }

    void print_line(std::string_view text = {})
    {
        print_text(text);
        output().item_line_end();
    }

    void print_number(float value, LineEnd line_end)
    {
        print_text(number_text(value));
        if (line_end == LineEnd::Yes)
            output().item_line_end();
    }

    // To column ((n - 1) MOD 80) + 1, on the next row when the output is already past it.
    void tab_to(int column)
    {
        output().begin_item();
        int target = (std::max(column, 1) - 1) % width + 1;
        if (output().item_column() > target)
            output().item_line_end();
        while (output().item_column() < target)
            output().item_write(' ');
    }

    // n MOD 80 blanks; none for a negative n.
    void spaces(int count)
    {
        output().begin_item();
        for (int i = 0; i < std::max(count, 0) % width; ++i)
            output().item_write(' ');
    }

protected:
    PrintItems() = default;

private:
    Output& output() { return static_cast<Output&>(*this); }
};

} // namespace address

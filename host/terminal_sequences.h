#pragma once

// The few control sequences that more than one part of host/ sends, in their shortest forms.

#include <cstdio>
#include <string>

namespace host {

// CUP: moves the cursor to `row`, `column` (1-based), leaving out a column of 1.
inline std::string cursor_position(int row, int column)
{
    char text[32];
    if (column == 1)
        std::snprintf(text, sizeof text, row == 1 ? "\x1b[H" : "\x1b[%dH", row);
    else
        std::snprintf(text, sizeof text, "\x1b[%d;%dH", row, column);
    return text;
}

} // namespace host

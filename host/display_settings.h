#pragma once

// Which adapter the PC stand-in shows: colour, or monochrome when the terminal cannot show
// colours, when the user asks for no colour (NO_COLOR), or when the machine setting PC_DISPLAY
// says so (PC_DISPLAY=mono or PC_DISPLAY=colour wins over everything else).

#include "host/renderer.h"

#include <optional>
#include <string>
#include <string_view>

namespace host {

struct DisplayEnvironment {
    std::optional<std::string> pc_display;
    std::optional<std::string> no_color;
    std::optional<std::string> term;
    // The colours the terminal description gives; nothing when there is no description.
    std::optional<int> terminfo_colours;
};

Palette choose_palette(DisplayEnvironment const& environment);

// The process environment and the terminal description of its TERM.
DisplayEnvironment current_display_environment();
Palette palette_from_environment();

// The `colors` number of the compiled terminal description of `term` (0 when it has none), or
// nothing when no description is found.
std::optional<int> terminfo_colours(std::string_view term);

// Whether the terminal of `term` fills erased cells with the current background colour (the
// description's `bce`); false when no description says so.
bool terminfo_background_erase(std::string_view term);
// The same for the process's TERM.
bool background_erase_from_environment();

} // namespace host

#pragma once

#include <string>

namespace address {

// The text of a single-precision number as the screen, the printer and the database file write
// it: sign position (blank or "-"), up to 7 significant digits, one trailing blank (" 5 ").
std::string number_text(float value);

} // namespace address

#pragma once

// Golden screen dumps: a PC screen compared whole with tests/golden/NAME.screen (the dump of
// pc::dump_screen), the first differing row and column reported; UPDATE_GOLDEN=1 writes the file
// instead, for review in the commit.

#include "pc/screen.h"

#include <string>

namespace testing_support {

void expect_golden_screen(pc::Screen const& screen, std::string const& name);

} // namespace testing_support

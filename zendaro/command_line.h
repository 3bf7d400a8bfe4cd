#pragma once

// The options zendaro answers before its start-up: --help and --version. The database file's name
// is the rest of the command line, as DOS gives it; "--" ends the options.

#include <optional>

namespace zendaro {

// Answers --help or --version (on standard output) or a command line it cannot take (on standard
// error) and gives the exit status; nothing when the program starts, the database file's name
// then being the arguments from `name_first` on.
std::optional<int> answer_options(int argc, char const* const* argv, int& name_first);

} // namespace zendaro

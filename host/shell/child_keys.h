#pragma once

// The bytes a key from the real terminal becomes for the shell's programs. The real terminal
// encodes cursor keys in the mode the host set on it, but a program in the pseudo-terminal asks
// for its own (less and vi turn application cursor keys on), so those keys are encoded again by
// the child's emulator; everything else goes as it came.

#include <string>
#include <string_view>

namespace host {

class VtermScreen;

// The bytes to write to the child for what the real terminal sent as one key: the cursor keys
// and Home/End (ESC [ A-D H F, ESC O A-D H F) in the child's cursor-key mode, other bytes as
// they are.
std::string child_key_bytes(VtermScreen& screen, std::string_view terminal_bytes);

// Pasted text for the child, inside the bracketed-paste markers only when the child asked for
// them. An end marker inside the text is dropped, so the paste cannot end early and have the
// rest taken as typed keys.
std::string child_paste_bytes(VtermScreen& screen, std::string_view pasted);

// The markers around a paste passed on piece by piece: empty when the child did not ask for them.
std::string child_paste_start(VtermScreen& screen);
std::string child_paste_end(VtermScreen& screen);

} // namespace host

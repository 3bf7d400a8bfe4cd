#pragma once

// DOS file names as the programs give them, turned into host path components: both `\` and `/`
// separate; drive C: is the host's root and the current drive, every other drive is missing;
// trailing blanks are padding, not part of a component; code page 437 bytes become UTF-8.
// Looking the components up is the backend's work, with the matching rule below.

#include "pc/file_system.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

struct DosName {
    bool from_root { false }; // "\X", "C:\X": from the host's root; else the current directory
    std::vector<std::string> components; // host spelling; none empty, at least one
};

struct DosNameResult {
    DosName name;
    DosError error { DosError::None };
};

// Splits `name` into host components, or says why DOS would refuse it: BadName for a control
// character, one of " * ? < > |, or nothing left to name; InvalidDrive for a drive other than C:.
DosNameResult parse_dos_name(std::string_view name);

// True when the two names differ at most in the case of the letters a-z.
bool same_name_ignoring_case(std::string_view a, std::string_view b);

struct EntryMatch {
    std::optional<std::string> entry;
    bool ambiguous { false }; // several entries match ignoring case, none as spelt
};

// The directory entry that `component` names: the exact spelling when present, else the one
// entry that matches ignoring case. With several such entries nothing is guessed.
EntryMatch match_entry(std::string_view component, std::span<std::string const> entries);

// The name of the backup that DOS programs keep beside `name`: its last component with the
// extension BAK in place of its own ("BOOK.DAT" -> "BOOK.BAK", "BOOK" -> "BOOK.BAK"); lower
// case when that component has lower-case letters and no capitals.
std::string backup_name(std::string_view name);

// The DOS spelling of an absolute host directory ("/home/user" gives "\home\user"), or nothing
// when one of its components has no spelling that names it again (a character outside code page
// 437 or one DOS refuses, a blank at its end).
std::optional<std::string> dos_directory_name(std::string_view host_path);

} // namespace pc

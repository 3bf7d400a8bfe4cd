#pragma once

// The book to and from other programs' files, from the command line: an export of the whole book
// to standard output, and an import that appends the records of a vCard or CSV file to the book
// and saves it as the manager does, under the same hold.

#include "pc/file_system.h"

#include <ostream>
#include <string>
#include <string_view>

namespace address::interchange {

enum class ExportFormat {
    VCard,
    Csv,
};

// Writes the book `book_name` (a DOS name, as the manager takes it) to `out`; what went wrong to
// `messages`. The exit status: 0, or 1 when the book could not be read or the output written.
int export_book(pc::FileSystem& files, std::string_view book_name, ExportFormat format, std::ostream& out,
    std::ostream& messages);

enum class ImportMode {
    Save,
    DryRun, // everything but the save
};

struct ImportSource {
    std::string name; // for the messages
    std::string_view bytes; // vCards or CSV, told apart by their content
};

// Appends the records of `source` to the book, each field as the add screen stores typed text,
// and saves the book. Every value that loses something on the way in, every record left out and
// the outcome are reported to `messages`. The exit status: 0, or 1 when the book is refused
// (another manager holds it, it cannot be read whole), the source holds no records it can take,
// or the save fails; the book is then as it was.
int import_into_book(pc::FileSystem& files, ImportSource const& source, std::string_view book_name,
    ImportMode mode, std::ostream& messages);

} // namespace address::interchange

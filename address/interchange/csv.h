#pragma once

// Comma-separated values (RFC 4180): the book as a header row and one row per record, and the rows
// of other programs' contacts files read back by the names of their columns.

#include "address/interchange/source_record.h"

#include <span>
#include <string>
#include <string_view>

namespace address::interchange {

// The header row naming the ten fields, then one row per record; UTF-8, CR LF, a field quoted
// only where it holds a quote, a comma or a line end.
std::string csv_text(std::span<AddressRecord const> records);

// Every row after the header, numbered as the file's rows are (the header is row 1). Columns are
// matched by name without regard to case: ours, and those that common contacts programs write.
// Empty lines are left out; a header naming none of the fields is a problem.
SourceRecords read_csv(std::string_view text);

} // namespace address::interchange

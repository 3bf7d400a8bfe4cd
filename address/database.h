#pragma once

// The database file's reading and writing, shared by the manager and the command-line import and
// export: the count line, ten lines per record, and the backup kept before the first save of a
// file that was not read whole.

#include "address/address_table.h"

#include <string_view>

namespace address {

class TextFile;

// Opens the file and reads its count line. `backup_first` becomes false
// only for an empty file, which has nothing a save could lose. An empty file fails with 62.
float open_database(TextFile& file, std::string_view name, bool& backup_first);
// Reads `record_limit` records into slots 1 on and closes the file; `backup_first` stays set
// when the file was not read whole.
void read_records(TextFile& file, AddressTable& table, int record_limit, bool& backup_first);
// Writes the whole file from `record_count` records, keeping the old file as its backup first
// when `backup_first` says so.
void write_database(TextFile& file, std::string_view name, AddressTable const& table, float record_count,
    bool& backup_first);

// The message that ends the program for a count line the table cannot take.
std::string_view record_count_message(RecordCountFit fit);

} // namespace address

#pragma once

// vCards: the book written as version 3.0, and the cards of versions 2.1, 3.0 and 4.0 read back
// into the book's ten fields.

#include "address/interchange/source_record.h"

#include <span>
#include <string>
#include <string_view>

namespace address::interchange {

// The records as vCard 3.0: CR LF lines folded at 75 octets, UTF-8, and of the fields only those
// that hold text (N and FN always, as the version requires).
std::string vcard_text(std::span<AddressRecord const> records);

// Whether `text` starts as a vCard file does (after a byte-order mark and blank lines).
bool looks_like_vcards(std::string_view text);

// Every card of `text`, numbered from 1 in the order they come: names from N (FN when N has
// none), the company from ORG, the first work address (else the first), the first work voice
// number and work fax (else the first of each).
SourceRecords read_vcards(std::string_view text);

} // namespace address::interchange

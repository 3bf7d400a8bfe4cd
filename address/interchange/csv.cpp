/*
 * Turns address records into CSV text and CSV text back into records. Writing puts out a fixed
 * header row and then one row per record, fields in the book's order. Reading decodes the text,
 * picks the separator from its first line, splits it into rows and makes a ColumnPlan from the
 * first row that is not blank. The later rows become records through that plan, so column names
 * are looked up only once per file. Text that cannot be used comes back as a `problem` with no
 * records.
 */
#include "address/interchange/csv.h"

#include "address/interchange/field_text.h"
#include "address/interchange/text_decoding.h"

#include <algorithm>
#include <array>
#include <optional>

namespace address::interchange {

namespace {

// In field number order, since csv_text pairs names and values by index. Each name in lower case
// is also the first one tried for its field in field_columns, so an export can be read back; a
// change here needs the same change there.
constexpr std::array<std::string_view, field_count> our_header {
    "Company", "Last Name", "First Name", "Address 1", "Address 2", "City", "State", "ZIP", "Phone", "Fax",
};

// The column names each field is read from, in the order they are tried: ours first, then those
// of common contacts programs; work columns before home ones. Compared in lower case.
struct FieldColumns {
    int field;
    // Shorter lists leave empty names at the end, and plan_columns stops at the first of those.
    std::array<std::string_view, 12> names;
};
// Only the header's cells are turned to lower case before comparing, so a name written here with a
// capital would never match.
constexpr std::array<FieldColumns, field_count> field_columns { {
    { 0, { "company", "organization", "organisation", "organization name", "organization 1 - name", "company name", "business" } },
    { 1, { "last name", "family name", "surname", "last" } },
    { 2, { "first name", "given name", "first", "forename" } },
    { 3, { "address 1", "address1", "business street", "work address", "work street", "address 1 - street", "street",
             "address", "home street", "home address" } },
    { 4, { "address 2", "address2", "business street 2", "work address 2", "address 1 - extended address",
             "home street 2", "home address 2" } },
    { 5, { "city", "business city", "work city", "address 1 - city", "town", "home city" } },
    { 6, { "state", "business state", "work state", "address 1 - region", "region", "province", "home state" } },
    { 7, { "zip", "zip code", "postal code", "postcode", "business postal code", "work zipcode", "work zip",
             "address 1 - postal code", "home postal code", "home zipcode", "home zip" } },
    { 8, { "phone", "business phone", "work phone", "company main phone", "primary phone", "telephone",
             "mobile phone", "mobile number", "home phone" } },
    { 9, { "fax", "business fax", "work fax", "fax number", "home fax" } },
} };
// A whole name, taken when no column gives a first or last name.
constexpr std::array<std::string_view, 4> full_name_columns { "name", "display name", "full name", "file as" };

// A field quoted only where it holds a quote or a comma: no byte of a field is a line end once
// it is UTF-8 (see append_field_utf8).
void put_field(std::string& out, std::string_view field)
{
    if (field.find_first_of("\",") == std::string_view::npos) {
        append_field_utf8(out, field);
        return;
    }
    out += '"';
    size_t start = 0;
    // Each piece ends just after a quote, and a second quote follows it. For 5" pipe the first
    // piece is 5" and gets another quote, start becomes 2, and the rest is added below, giving
    // "5"" pipe" with the outer quotes.
    for (size_t quote = field.find('"'); quote != std::string_view::npos; quote = field.find('"', start)) {
        append_field_utf8(out, field.substr(start, quote + 1 - start));
        out += '"';
        start = quote + 1;
    }
    append_field_utf8(out, field.substr(start));
    out += '"';
}

using Row = std::vector<std::string>;

// The separator the header row uses: a comma, or a semicolon or tab where it has more of those.
char separator_of(std::string_view text)
{
    auto line = text.substr(0, text.find_first_of("\r\n"));
    auto count = [line](char c) { return std::count(line.begin(), line.end(), c); };
    auto commas = count(',');
    // With two semicolons and one comma the answer is a semicolon. A tie with commas stays a
    // comma, and a tie between semicolons and tabs goes to the semicolon.
    if (count(';') > commas && count(';') >= count('\t'))
        return ';';
    if (count('\t') > commas)
        return '\t';
    return ',';
}

// The rows of the file: quoted fields may hold separators, doubled quotes and line ends; a line
// may end in CR LF, LF or CR.
std::vector<Row> parse_rows(std::string_view text, char separator)
{
    std::vector<Row> rows;
    Row row;
    std::string field;
    bool quoted = false;
    // Set from the first character of a field, an opening quote included. A quote opens quoting
    // only while this is false, so the one in 5" pipe is kept as text.
    bool field_started = false;
    auto end_field = [&] {
        row.push_back(std::move(field));
        // A moved-from string has no promised content, so it is emptied before the next field uses
        // it.
        field.clear();
        field_started = false;
    };
    auto end_row = [&] {
        end_field();
        rows.push_back(std::move(row));
        row.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // Two quotes inside a quoted field stand for one, so "a""b" reads as a"b. The second
            // is stepped over, or it would end the quoting.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"' && !field_started) {
            quoted = true;
            field_started = true;
        } else if (c == separator) {
            end_field();
        } else if (c == '\r' || c == '\n') {
            // CR LF is taken as one line end; otherwise the LF would add a blank row and shift the
            // row numbers given in messages.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            end_row();
        } else {
            field += c;
            field_started = true;
        }
    }
    // Takes in a last row without a line end. After a final line end all three are empty, so no
    // extra row appears; a text ending in a separator still gets its last, empty field.
    if (field_started || !field.empty() || !row.empty())
        end_row();
    return rows;
}

// An empty line parses to one empty field. A line of separators only has several, so it does not
// count as blank.
bool is_blank_row(Row const& row)
{
    return row.size() == 1 && row[0].empty();
}

// Column indexes into a row, in order of preference, worked out once from the header.
struct ColumnPlan {
    std::array<std::vector<size_t>, field_count> columns;
    std::vector<size_t> full_name;
    // Numbered phone columns ("Phone 1 - Value") with their kind's column ("Phone 1 - Type").
    std::vector<std::pair<size_t, std::optional<size_t>>> numbered_phones;
    // False when the header gave no usable column, which makes read_csv refuse the text.
    bool any { false };
};

// `name` must be in lower case. Of several columns with the same name the first is taken.
std::optional<size_t> column_named(Row const& header, std::string_view name)
{
    for (size_t i = 0; i < header.size(); ++i) {
        if (lower_ascii(trim_blanks(header[i])) == name)
            return i;
    }
    return std::nullopt;
}

ColumnPlan plan_columns(Row const& header)
{
    ColumnPlan plan;
    for (auto const& [field, names] : field_columns) {
        for (auto name : names) {
            if (name.empty())
                break;
            if (auto column = column_named(header, name)) {
                // Every matching column is kept, not just the best, so that a row with an empty
                // business phone can still give its mobile phone.
                plan.columns[static_cast<size_t>(field)].push_back(*column);
                plan.any = true;
            }
        }
    }
    for (auto name : full_name_columns) {
        if (auto column = column_named(header, name)) {
            plan.full_name.push_back(*column);
            plan.any = true;
        }
    }
    for (int n = 1; n <= 9; ++n) {
        auto prefix = "phone " + std::to_string(n) + " - ";
        if (auto value = column_named(header, prefix + "value")) {
            auto kind = column_named(header, prefix + "type");
            // Without a type column the label column is tried; with neither, the kind stays
            // unknown and the number counts as an ordinary phone.
            plan.numbered_phones.emplace_back(*value, kind ? kind : column_named(header, prefix + "label"));
            plan.any = true;
        }
    }
    return plan;
}

std::string cell(Row const& row, size_t column)
{
    // A row may be shorter than the header, and its missing cells count as empty.
    return column < row.size() ? row[column] : std::string();
}

std::string first_filled(Row const& row, std::vector<size_t> const& columns)
{
    for (auto column : columns) {
        if (auto text = cell(row, column); !text.empty())
            return text;
    }
    return {};
}

// The numbered phones of a row as phone and fax: a work one first, else the first of each kind.
void take_numbered_phones(Row const& row, ColumnPlan const& plan, std::string& phone, std::string& fax)
{
    std::string any_phone, any_fax, work_phone, work_fax;
    for (auto const& [value_column, kind_column] : plan.numbered_phones) {
        auto number = cell(row, value_column);
        if (number.empty())
            continue;
        // Several numbers of one kind share a cell, " ::: " between them.
        number = number.substr(0, number.find(" ::: "));
        // A kind such as "Work Fax" matches both tests below, so its number can fill any_fax and
        // work_fax alike.
        auto kind = kind_column ? lower_ascii(cell(row, *kind_column)) : std::string();
        bool const is_fax = kind.find("fax") != std::string::npos;
        bool const is_work = kind.find("work") != std::string::npos || kind.find("business") != std::string::npos;
        auto& any = is_fax ? any_fax : any_phone;
        auto& work = is_fax ? work_fax : work_phone;
        if (any.empty())
            any = number;
        if (is_work && work.empty())
            work = number;
    }
    // A number from a plain phone or fax column stays. Otherwise a mobile number in Phone 1 and a
    // work number in Phone 2 give the work number.
    if (phone.empty())
        phone = !work_phone.empty() ? work_phone : any_phone;
    if (fax.empty())
        fax = !work_fax.empty() ? work_fax : any_fax;
}

SourceRecord row_record(Row const& row, ColumnPlan const& plan, size_t row_number)
{
    SourceRecord record;
    record.where = "row " + std::to_string(row_number);
    auto& v = record.values;
    for (size_t field = 0; field < field_count; ++field)
        v[field] = first_filled(row, plan.columns[field]);
    // A whole name is split only when both name fields are empty, so it never mixes with a name
    // already given. One equal to the company is passed over, as it would put the firm's name into
    // the person's fields.
    if (v[1].empty() && v[2].empty()) {
        if (auto name = first_filled(row, plan.full_name); !name.empty() && name != v[0])
            split_full_name(name, v[1], v[2]);
    }
    // Has to follow the loop over the plain columns, because it fills only what they left empty.
    take_numbered_phones(row, plan, v[8], v[9]);
    // A street of several lines: the first is address 1, the others address 2 when it is free.
    if (auto line_end = v[3].find_first_of("\r\n"); line_end != std::string::npos) {
        // Copied before the erase below cuts the street at its first line end. "1 Main St", a line
        // end and "Suite 5" become address 1 and address 2.
        auto rest = trim_blanks(v[3].substr(line_end + 1));
        for (char& c : rest) {
            if (c == '\r' || c == '\n')
                c = ' ';
        }
        v[3].erase(line_end);
        if (v[4].empty())
            v[4] = rest;
    }
    return record;
}

} // namespace

std::string csv_text(std::span<AddressRecord const> records)
{
    std::string out;
    // An estimate that saves regrowing the string; longer records still fit, as it grows when
    // needed.
    out.reserve(64 + records.size() * 160);
    for (size_t field = 0; field < field_count; ++field) {
        if (field > 0)
            out += ',';
        out += our_header[field];
    }
    out += "\r\n";
    for (auto const& record : records) {
        for (size_t field = 0; field < field_count; ++field) {
            if (field > 0)
                out += ',';
            // `fields` maps the field number to the record's member, the same order the header was
            // written in.
            put_field(out, record.*fields[field].member);
        }
        out += "\r\n";
    }
    return out;
}

SourceRecords read_csv(std::string_view text)
{
    SourceRecords result;
    // A byte order mark left in place would cling to the first header cell, and that column would
    // not be recognised.
    auto const decoded = text_in_charset(without_byte_order_mark(text), "");
    auto rows = parse_rows(decoded, separator_of(decoded));
    // Blank rows above the header are passed over.
    auto header = std::find_if(rows.begin(), rows.end(), [](Row const& row) { return !is_blank_row(row); });
    if (header == rows.end()) {
        result.problem = "it holds no header row";
        return result;
    }
    auto plan = plan_columns(*header);
    if (!plan.any) {
        result.problem = "its header row names none of the book's fields";
        return result;
    }
    for (auto row = header + 1; row != rows.end(); ++row) {
        // Counted from 1 with the header and blank rows included, so with the header in row 1 the
        // first record is row 2. A quoted field with line ends inside is still part of one row, so
        // this can be lower than the line number in an editor.
        if (!is_blank_row(*row))
            result.records.push_back(row_record(*row, plan, static_cast<size_t>(row - rows.begin()) + 1));
    }
    return result;
}

} // namespace address::interchange

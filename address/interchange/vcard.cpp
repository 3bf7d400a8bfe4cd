/*
 * Writes address records as vCard 3.0 text and reads vCards of versions 2.1 to 4.0 back into
 * source records. Writing goes from put_card through put_property, which escapes the fields, to
 * put_line, which folds the finished line. Reading undoes this in the opposite order:
 * logical_lines unfolds, parse_line separates name, parameters and value, and components removes
 * the escapes last. read_vcards gathers the properties of one outermost card and hands them to
 * card_record, which chooses among them and fills the ten values in file order.
 */
#include "address/interchange/vcard.h"

#include "address/interchange/field_text.h"
#include "address/interchange/text_decoding.h"

#include <algorithm>
#include <initializer_list>
#include <optional>

namespace address::interchange {

namespace {

constexpr size_t fold_octets = 75;

// Appends a text value with the backslash, comma and semicolon escaped; a field holds no line
// break, its byte 10 being the glyph the screen shows.
void put_escaped(std::string& line, std::string_view field)
{
    // The loop runs one step past the last byte so that the final stretch is flushed like the
    // others. Stretches between special characters go through append_field_utf8 whole, and the
    // backslash is added outside it: "Smith, Jones" becomes "Smith\, Jones".
    size_t start = 0;
    for (size_t i = 0; i <= field.size(); ++i) {
        if (i < field.size() && field[i] != '\\' && field[i] != ',' && field[i] != ';')
            continue;
        append_field_utf8(line, field.substr(start, i - start));
        if (i < field.size()) {
            line += '\\';
            line += field[i];
        }
        start = i + 1;
    }
}

// One content line, folded so that no line holds more than 75 octets and no character is split.
void put_line(std::string& out, std::string_view line)
{
    // Counts octets, not characters, and leaves out the CR LF. A line of 160 ASCII octets is cut
    // into 75, 74 and 11.
    size_t room = fold_octets;
    while (line.size() > room) {
        size_t cut = room;
        // line[cut] would open the next piece, so while it is a UTF-8 continuation byte the cut
        // moves back. A two-byte character at offsets 74 and 75 moves the cut from 75 to 74.
        while (cut > 0 && (static_cast<uint8_t>(line[cut]) & 0xC0) == 0x80)
            --cut;
        out.append(line.substr(0, cut));
        out += "\r\n ";
        line.remove_prefix(cut);
        // The blank that marks a continuation takes one of the 75 octets.
        room = fold_octets - 1;
    }
    out.append(line);
    out += "\r\n";
}

// A content line of a name (with its parameters) and fields, escaped, between separators.
void put_property(std::string& out, std::string& line, std::string_view name,
    std::initializer_list<std::string_view> values, std::string_view separator = ";", std::string_view end = "")
{
    // `line` is a buffer lent by the caller, overwritten here so that its storage serves one
    // property after another. `name`, `separator` and `end` are written as they are; only the
    // values are escaped, so structural semicolons belong in the former.
    line.assign(name);
    bool first = true;
    for (auto value : values) {
        if (!first)
            line += separator;
        first = false;
        put_escaped(line, value);
    }
    line += end;
    put_line(out, line);
}

// Falls back to the company when both names are empty. card_record knows this case and does not
// take such a name for a person's.
std::string formatted_name(AddressRecord const& record)
{
    if (!record.first_name.empty() && !record.last_name.empty())
        return record.first_name + " " + record.last_name;
    if (!record.first_name.empty() || !record.last_name.empty())
        return record.first_name + record.last_name;
    return record.company;
}

void put_card(std::string& out, std::string& line, AddressRecord const& r)
{
    out += "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    // The closing ";;;" fills N up to its five components; the book has no fields for the last
    // three.
    put_property(out, line, "N:", { r.last_name, r.first_name }, ";", ";;;");
    // The temporary string lives until the end of this full expression, which covers the call; it
    // must not be kept as a view beyond it.
    put_property(out, line, "FN:", { formatted_name(r) });
    if (!r.company.empty())
        put_property(out, line, "ORG:", { r.company });
    // ADR has seven components by position. The semicolon after the colon leaves the post office
    // box empty, the second address line goes in as the extended address ahead of the street, and
    // the closing one leaves the country empty. card_record reads components 1 and 2 back into the
    // same two fields.
    if (!r.address1.empty() || !r.address2.empty() || !r.city.empty() || !r.state.empty() || !r.zip.empty())
        put_property(out, line, "ADR;TYPE=WORK:;", { r.address2, r.address1, r.city, r.state, r.zip }, ";", ";");
    if (!r.phone.empty())
        put_property(out, line, "TEL;TYPE=WORK,VOICE:", { r.phone });
    if (!r.fax.empty())
        put_property(out, line, "TEL;TYPE=FAX:", { r.fax });
    out += "END:VCARD\r\n";
}

// --- reading ---

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal is given no end for `b` and would read past
    // a shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return ascii_lower(x) == ascii_lower(y);
    });
}

bool contains_ignoring_case(std::string_view text, std::string_view part)
{
    auto found = std::search(text.begin(), text.end(), part.begin(), part.end(),
        [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
    return found != text.end() || part.empty();
}

struct Property {
    std::string group;
    std::string name; // upper case
    std::vector<std::string> types; // lower case, from TYPE= and from bare parameters
    bool quoted_printable { false };
    bool uri { false }; // VALUE=uri
    std::string charset;
    std::string value; // after the transfer encoding and the character set: UTF-8
};

// Compares exactly, so `type` has to be given in lower case, as the stored types are.
bool has_type(Property const& property, std::string_view type)
{
    return std::find(property.types.begin(), property.types.end(), type) != property.types.end();
}

// The physical lines, whichever line end each has.
std::vector<std::string_view> physical_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        // CR LF counts as one line end, a lone CR or LF as one as well. Text that ends with a line
        // end yields no extra empty line.
        start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    return lines;
}

// The part of a content line before its value: up to the first colon outside quotes.
size_t value_start(std::string_view line)
{
    // A quoted parameter value may hold a colon, which must not be taken for the start of the
    // value.
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted)
            return i;
    }
    return std::string_view::npos;
}

bool is_quoted_printable_line(std::string_view line)
{
    auto colon = value_start(line);
    return colon != std::string_view::npos && contains_ignoring_case(line.substr(0, colon), "QUOTED-PRINTABLE");
}

// The logical lines: folded lines joined (a line that starts with a blank or tab continues the one
// before), and the soft line breaks of quoted-printable values (a line ending in "=") taken out.
std::vector<std::string> logical_lines(std::string_view text)
{
    std::vector<std::string> lines;
    bool quoted_printable = false;
    for (auto line : physical_lines(text)) {
        // Tested before the folding rule, because a blank after a soft break belongs to the value
        // and must stay. The flag limits this to quoted-printable properties; otherwise a base64
        // value padded with "=" would swallow the property that follows it.
        if (!lines.empty() && quoted_printable && !lines.back().empty() && lines.back().back() == '=') {
            lines.back().pop_back();
            lines.back().append(line);
        } else if (!lines.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            lines.back().append(line.substr(1));
        } else {
            lines.emplace_back(line);
            // Set only where a logical line begins, since the continuation lines do not repeat the
            // parameters. An empty line also becomes an entry here; parse_line drops it for want
            // of a colon.
            quoted_printable = is_quoted_printable_line(line);
        }
    }
    return lines;
}

void add_types(Property& property, std::string_view list)
{
    size_t start = 0;
    while (start <= list.size()) {
        // Without a further comma the end is the list's size, and start then moves past it and
        // ends the loop. "WORK,VOICE" gives "work" and "voice"; empty entries are skipped.
        size_t end = std::min(list.find(',', start), list.size());
        auto type = lower_ascii(trim_quotes(list.substr(start, end - start)));
        if (!type.empty())
            property.types.push_back(type);
        start = end + 1;
    }
}

// Parameters with other names are ignored. An unknown bare word is kept as a type, which does no
// harm because card_record asks only for "fax" and "work".
void add_parameter(Property& property, std::string_view parameter)
{
    auto equals = parameter.find('=');
    if (equals == std::string_view::npos) {
        // vCard 2.1 names a type or an encoding by itself.
        if (equal_ignoring_case(parameter, "QUOTED-PRINTABLE"))
            property.quoted_printable = true;
        else
            add_types(property, parameter);
        return;
    }
    auto name = parameter.substr(0, equals);
    auto value = trim_quotes(parameter.substr(equals + 1));
    if (equal_ignoring_case(name, "TYPE"))
        add_types(property, value);
    else if (equal_ignoring_case(name, "ENCODING"))
        property.quoted_printable = equal_ignoring_case(value, "QUOTED-PRINTABLE");
    else if (equal_ignoring_case(name, "CHARSET"))
        property.charset = std::string(value);
    else if (equal_ignoring_case(name, "VALUE"))
        property.uri = equal_ignoring_case(value, "uri");
}

// Gives nothing for a line without a colon outside quotes. "item1.TEL;TYPE=WORK:5550100" becomes
// group "item1", name "TEL", type "work" and value "5550100". The value keeps its backslash
// escapes, as only the reader of a property knows whether it is structured.
std::optional<Property> parse_line(std::string_view line)
{
    auto colon = value_start(line);
    if (colon == std::string_view::npos)
        return std::nullopt;
    Property property;
    auto head = line.substr(0, colon);
    std::vector<std::string_view> parts;
    bool quoted = false;
    size_t start = 0;
    // The step at head.size() closes the last part, so `parts` holds at least one entry, possibly
    // empty, and front() is valid.
    for (size_t i = 0; i <= head.size(); ++i) {
        if (i < head.size() && head[i] == '"')
            quoted = !quoted;
        if (i == head.size() || (head[i] == ';' && !quoted)) {
            parts.push_back(head.substr(start, i - start));
            start = i + 1;
        }
    }
    auto name = parts.front();
    if (auto dot = name.rfind('.'); dot != std::string_view::npos) {
        // Lower case, so that a label finds its group whatever the case of either.
        property.group = lower_ascii(name.substr(0, dot));
        name.remove_prefix(dot + 1);
    }
    property.name = upper_ascii(name);
    for (size_t i = 1; i < parts.size(); ++i)
        add_parameter(property, parts[i]);
    std::string raw(line.substr(colon + 1));
    // Transfer decoding comes first: "=E9" has to be the byte E9 before the charset can say which
    // character that is.
    if (property.quoted_printable)
        raw = quoted_printable_decoded(raw);
    property.value = text_in_charset(raw, property.charset);
    return property;
}

// Keep is for plain text values, in which an unescaped semicolon is part of the text; it also
// preserves the parameters of a tel: URI for telephone_number.
enum class Semicolons : bool {
    Split,
    Keep,
};

// A structured value's components, split at the semicolons that are not escaped, each unescaped.
std::vector<std::string> components(std::string_view value, Semicolons semicolons = Semicolons::Split)
{
    // Starts with one empty component, so even an empty value gives one and text_value may call
    // front().
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        // An escaped semicolon is consumed here and never reaches the split: "A\;B;C" gives "A;B"
        // and "C". An unknown escape keeps its backslash, and so does a backslash that ends the
        // value.
        if (c == '\\' && i + 1 < value.size()) {
            char next = value[++i];
            if (next == 'n' || next == 'N')
                parts.back() += '\n';
            else if (next == '\\' || next == ',' || next == ';' || next == ':')
                parts.back() += next;
            else
                parts.back() += std::string { '\\', next };
        } else if (c == ';' && semicolons == Semicolons::Split) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

std::string component(std::vector<std::string> const& parts, size_t index)
{
    return index < parts.size() ? parts[index] : std::string();
}

std::string text_value(std::string_view value)
{
    return components(value, Semicolons::Keep).front();
}

// A number as written, a tel: URI as its number with an extension after " x". Only a value
// marked as a URI, or any of version 4.0, is one: before that "tel:" may be part of the text.
std::string telephone_number(Property const& property, bool version_4)
{
    auto number = text_value(property.value);
    bool const uri = property.uri || version_4;
    if (uri && number.size() >= 4 && equal_ignoring_case(std::string_view(number).substr(0, 4), "tel:")) {
        // With "tel:5550100;ext=12" the number is now "5550100;ext=12" and the semicolon is at 7.
        // The search runs in a lower-cased copy that starts there, so its positions need 7 added
        // before they index `number`; the extension is "12" and the result "5550100 x12". It has
        // to be copied out before the parameters are erased.
        number.erase(0, 4);
        std::string extension;
        if (auto semicolon = number.find(';'); semicolon != std::string::npos) {
            auto parameters = lower_ascii(std::string_view(number).substr(semicolon));
            if (auto ext = parameters.find(";ext="); ext != std::string::npos) {
                auto end = parameters.find(';', ext + 1);
                extension = number.substr(semicolon + ext + 5, end == std::string::npos ? std::string::npos : end - ext - 5);
            }
            number.erase(semicolon);
        }
        if (!extension.empty())
            number += " x" + extension;
    }
    return number;
}

std::vector<std::string> lines_of(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = std::min(text.find('\n', start), text.size());
        auto line = text.substr(start, end - start);
        // A quoted-printable street of version 2.1 breaks its lines with =0D=0A.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Empty lines are dropped, so a street that begins with a line break still has its first
        // real line at the front.
        if (!line.empty())
            lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

std::string joined(std::vector<std::string> const& parts, size_t from, std::string_view separator)
{
    std::string out;
    for (size_t i = from; i < parts.size(); ++i) {
        if (!out.empty())
            out += separator;
        out += parts[i];
    }
    return out;
}

Property const* first_of(std::vector<Property const*> const& candidates, auto&& wanted)
{
    for (auto const* property : candidates) {
        if (wanted(*property))
            return property;
    }
    return nullptr;
}

// Takes the properties by mutable reference because labels add types to them. This must be
// finished before the numbers are sorted, or a number marked as fax only by its label would land
// among the voices. The vector itself must not grow or shrink here, as the pointers collected
// below point into it.
SourceRecord card_record(std::vector<Property>& properties, int number)
{
    // Apple names a grouped number's or address's kind in a label beside it.
    for (auto const& label : properties) {
        // A label without a group is skipped; its empty group would match every ungrouped property
        // of the card.
        if (label.name != "X-ABLABEL" || label.group.empty())
            continue;
        for (auto& property : properties) {
            if (property.group != label.group)
                continue;
            // Searched for as a part of the label, so "Work Fax" adds both types.
            if (contains_ignoring_case(label.value, "fax"))
                property.types.emplace_back("fax");
            if (contains_ignoring_case(label.value, "work"))
                property.types.emplace_back("work");
        }
    }
    SourceRecord record;
    record.where = "card " + std::to_string(number);
    auto& v = record.values;
    Property const* name = nullptr;
    Property const* full_name = nullptr;
    Property const* organisation = nullptr;
    std::vector<Property const*> addresses, voices, faxes;
    // For N, FN and ORG the first one counts and later ones are ignored; addresses and numbers are
    // all collected for the choice below. A number not marked as fax counts as a voice number,
    // whatever other types it has.
    for (auto const& property : properties) {
        if (property.name == "N" && !name)
            name = &property;
        else if (property.name == "FN" && !full_name)
            full_name = &property;
        else if (property.name == "ORG" && !organisation)
            organisation = &property;
        else if (property.name == "ADR")
            addresses.push_back(&property);
        else if (property.name == "TEL")
            (has_type(property, "fax") ? faxes : voices).push_back(&property);
    }
    // Only the first component, the organisation's name, is taken; the units after it are left
    // out.
    if (organisation)
        v[0] = component(components(organisation->value), 0);
    if (name) {
        auto parts = components(name->value);
        v[1] = component(parts, 0);
        v[2] = component(parts, 1);
    }
    // FN is used only when N gave neither name. If it equals the company it is left out, so a
    // company-only record written by put_card does not come back with the company as a last name.
    if (v[1].empty() && v[2].empty() && full_name) {
        auto text = text_value(full_name->value);
        if (text != v[0])
            split_full_name(text, v[1], v[2]);
    }
    auto is_work = [](Property const& p) { return has_type(p, "work"); };
    // Prefers the first candidate of type "work", else takes the first in the file's order; null
    // when there is none.
    auto pick = [&](std::vector<Property const*> const& candidates) -> Property const* {
        if (candidates.empty())
            return nullptr;
        auto const* work = first_of(candidates, is_work);
        return work ? work : candidates.front();
    };
    if (auto const* address = pick(addresses)) {
        auto parts = components(address->value);
        auto street = lines_of(component(parts, 2));
        // The post office box stands in only when there is no street.
        if (street.empty() && !component(parts, 0).empty())
            street.push_back(component(parts, 0));
        v[3] = street.empty() ? std::string() : street.front();
        // The book has two address lines: street lines "North Wing" and "Floor 2" with the
        // extended address "Suite 5" give "North Wing" and "Floor 2, Suite 5".
        auto rest = street.size() > 1 ? joined(street, 1, ", ") : std::string();
        auto extended = component(parts, 1);
        v[4] = rest.empty() ? extended : extended.empty() ? rest : rest + ", " + extended;
        v[5] = component(parts, 3);
        v[6] = component(parts, 4);
        v[7] = component(parts, 5);
    }
    auto const version = std::find_if(properties.begin(), properties.end(), [](Property const& p) {
        return p.name == "VERSION";
    });
    // The whole card is searched, so VERSION need not come first; without it the card is treated
    // as older than 4.0, and "tel:" is removed only from values marked as URIs.
    bool const version_4 = version != properties.end() && trim_blanks(version->value).starts_with("4");
    if (auto const* voice = pick(voices))
        v[8] = telephone_number(*voice, version_4);
    if (auto const* fax = pick(faxes))
        v[9] = telephone_number(*fax, version_4);
    return record;
}

} // namespace

std::string vcard_text(std::span<AddressRecord const> records)
{
    std::string out;
    out.reserve(records.size() * 256);
    std::string line;
    for (auto const& record : records)
        put_card(out, line, record);
    return out;
}

bool looks_like_vcards(std::string_view text)
{
    text = without_byte_order_mark(text);
    auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos)
        return false;
    // "BEGIN:VCARD" has 11 characters, so finding it within 11 means that the text starts with it,
    // in either case, after leading blanks and empty lines.
    return contains_ignoring_case(text.substr(start, 11), "BEGIN:VCARD") && text.substr(start).size() >= 11;
}

SourceRecords read_vcards(std::string_view text)
{
    SourceRecords result;
    std::vector<Property> properties;
    // Counts the cards now open: 0 outside, 1 in a card, more in nested ones.
    int depth = 0;
    int number = 0;
    for (auto const& line : logical_lines(without_byte_order_mark(text))) {
        auto property = parse_line(line);
        if (!property)
            continue;
        if (property->name == "BEGIN" && equal_ignoring_case(trim_blanks(property->value), "VCARD")) {
            // A card inside a card (an agent's, in version 2.1) is part of the outer one.
            if (depth++ == 0)
                properties.clear();
            continue;
        }
        if (property->name == "END" && equal_ignoring_case(trim_blanks(property->value), "VCARD")) {
            // An END without a BEGIN is ignored. Only the END that brings the depth back to 0
            // completes a record, and the number rises there, so cards are numbered from 1 in the
            // order they are completed.
            if (depth > 0 && --depth == 0)
                result.records.push_back(card_record(properties, ++number));
            continue;
        }
        // Leaves out what stands between cards and what belongs to an inner one, whose name or
        // numbers would otherwise mix with those of the outer card.
        if (depth == 1)
            properties.push_back(std::move(*property));
    }
    // An opened card that is never closed does not count, so a file holding just that is reported
    // as a problem.
    if (number == 0)
        result.problem = "it holds no complete vCard";
    return result;
}

} // namespace address::interchange

/*
 * Runs a whole-book export or import on one table in memory. Book wraps the database reading and
 * writing, and the two functions at the end drive it. An export loads the book, copies it into
 * plain records and writes them out as one text. An import takes the hold before it loads, turns
 * the source's records into stored field texts, appends those to the table and writes the file
 * once, after the last record. Book's load, hold and save turn a service error into a message and
 * a false result, so their callers only pick the exit status.
 */
#include "address/interchange/book_transfer.h"

#include "address/database.h"
#include "address/interchange/csv.h"
#include "address/interchange/field_text.h"
#include "address/interchange/text_decoding.h"
#include "address/interchange/vcard.h"
#include "address/manager.h"
#include "address/console/service_error.h"
#include "address/console/text_file.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace address::interchange {

namespace {

constexpr int success = 0;
constexpr int input_past_end = 62;
constexpr std::string_view program = "address: ";

// The book as the manager reads it at its start, into a table of its own.
class Book {
public:
    explicit Book(pc::FileSystem& files)
        : m_file(files)
    {
    }

    // Reads the whole book; false, with the message written, when the manager would not go on
    // with it. An empty file is an empty book, as the manager's first save makes it.
    bool load(std::string_view name, std::ostream& messages)
    {
        try {
            float count = 0;
            try {
                count = open_database(m_file, name, m_backup_first);
            } catch (ServiceError const& error) {
                // Both tests are needed. A failure to open leaves the flag at its initial false,
                // so the flag alone would take a missing file for an empty one. What matches
                // neither goes to the outer handler.
                if (error.error_number() != input_past_end || m_backup_first)
                    throw;
                m_file.close_file();
                // The count stays 0 and the flag false, so a later save writes slot 1 on and keeps
                // no backup.
                return true;
            }
            // Judged while still a float, before the cast and before read_records fills slots by
            // it.
            if (auto fit = record_count_fit(count); fit != RecordCountFit::Fits) {
                m_file.close_file();
                messages << record_count_message(fit) << '\n';
                return false;
            }
            m_record_count = static_cast<int>(count);
            // Closes the file itself and leaves m_backup_first set when something was left unread,
            // which save acts on later.
            read_records(m_file, *m_table, m_record_count, m_backup_first);
            return true;
        } catch (ServiceError const& error) {
            // The count may be set and the table partly filled by now, so a Book whose load gave
            // false must not be read or saved.
            m_file.close_file();
            report(error.error_number(), name, "cannot be read whole", messages);
            return false;
        }
    }

    // Keeps the book for this program alone, as a manager that has it open does.
    bool hold(std::string_view name, std::ostream& messages)
    {
        try {
            m_file.hold(name);
            return true;
        } catch (ServiceError const& error) {
            report(error.error_number(), name, "cannot be kept for the import", messages);
            return false;
        }
    }

    bool save(std::string_view name, std::ostream& messages)
    {
        try {
            // What another program put at the name meanwhile is kept, as the manager keeps it.
            bool const replaced = m_file.held_file_replaced(name);
            // A reason left by the load still stands, and a replaced file adds one. The question
            // has to come before write_database, which puts its own file at the name and clears
            // the flag once the backup is made.
            m_backup_first = m_backup_first || replaced;
            write_database(m_file, name, *m_table, static_cast<float>(m_record_count), m_backup_first);
            if (replaced) {
                messages << program << field_to_utf8(name)
                         << " was replaced by another program during the import: that file is kept as its .BAK\n";
            }
            return true;
        } catch (ServiceError const& error) {
            m_file.close_file();
            report(error.error_number(), name, "was not saved and is as it was", messages);
            return false;
        }
    }

    std::vector<AddressRecord> records() const
    {
        // Slots count from 1 and the vector from 0, so slot 1 lands in out[0]. The texts are
        // copied, so the records do not depend on the table.
        std::vector<AddressRecord> out(static_cast<size_t>(m_record_count));
        for (int slot = 1; slot <= m_record_count; ++slot) {
            for (int field = 0; field < field_count; ++field)
                out[static_cast<size_t>(slot - 1)].*fields[static_cast<size_t>(field)].member
                    = std::string(m_table->field(slot, field));
        }
        return out;
    }

    int record_count() const { return m_record_count; }
    bool full() const { return m_record_count >= AddressTable::capacity; }
    // The caller tests full() first, as nothing here keeps the slot inside the table. With 3
    // records held, the new one goes into slot 4.
    void append(std::array<std::string, field_count> const& values)
    {
        ++m_record_count;
        for (int field = 0; field < field_count; ++field)
            m_table->set_field(m_record_count, field, values[static_cast<size_t>(field)]);
    }

private:
    // The manager's own message where it ends with one, else the failure's text.
    static void report(int error_number, std::string_view name, std::string_view what, std::ostream& messages)
    {
        // Error 53 ends the manager, so its own text is used. Error 57 is only a notice there, so
        // it takes the longer form below with the book's name.
        if (auto message = ending_message(error_number)) {
            messages << *message << '\n';
            return;
        }
        messages << program << field_to_utf8(name) << ' ' << what << ": " << message_text(error_number) << '\n';
    }

    TextFile m_file;
    std::unique_ptr<AddressTable> m_table { std::make_unique<AddressTable>() };
    // Also the number of the last filled slot.
    int m_record_count { 0 };
    // Whether the next save must first keep the old file as its backup.
    bool m_backup_first { false };
};

std::string quoted(std::string_view utf8)
{
    return "\"" + std::string(utf8) + "\"";
}

// The record's fields as they go into the book, each loss reported; nothing when it has none.
std::optional<std::array<std::string, field_count>> stored_fields(SourceRecord const& record, std::ostream& messages)
{
    std::array<std::string, field_count> stored;
    bool any = false;
    for (int field = 0; field < field_count; ++field) {
        auto const& value = record.values[static_cast<size_t>(field)];
        auto entered = imported_field(field, value);
        if (entered.changed) {
            messages << program << record.where << ", " << field_name(field) << ": " << quoted(value) << " kept as "
                     << quoted(field_to_utf8(entered.stored)) << '\n';
        }
        // Judged by the stored text and not by the source's, so a record whose values all come to
        // nothing on the way in is left out.
        any = any || !entered.stored.empty();
        stored[static_cast<size_t>(field)] = std::move(entered.stored);
    }
    if (!any) {
        messages << program << record.where << ": none of the book's fields has text, not added\n";
        return std::nullopt;
    }
    return stored;
}

} // namespace

int export_book(pc::FileSystem& files, std::string_view book_name, ExportFormat format, std::ostream& out,
    std::ostream& messages)
{
    Book book(files);
    if (!book.load(book_name, messages))
        return failure_exit_code;
    auto const records = book.records();
    out << (format == ExportFormat::VCard ? vcard_text(records) : csv_text(records));
    // Flushed before the test, so that a write error still waiting in the buffer shows in the
    // stream's state and gives exit status 1.
    out.flush();
    if (!out) {
        messages << program << "the export could not be written in full\n";
        return failure_exit_code;
    }
    return success;
}

int import_into_book(pc::FileSystem& files, ImportSource const& source, std::string_view book_name,
    ImportMode mode, std::ostream& messages)
{
    auto const text = from_utf16(source.bytes);
    // Nothing at all is nothing to add, whichever kind of file it was meant to be.
    bool const blank = without_byte_order_mark(text).find_first_not_of(" \t\r\n") == std::string_view::npos;
    // A blank source gives no records and no problem, so it ends as 0 records added with status 0,
    // where read_csv would report a problem.
    auto read = blank ? SourceRecords {} : looks_like_vcards(text) ? read_vcards(text) : read_csv(text);
    Book book(files);
    // The hold comes first: a manager saving between the load and a later hold would have its
    // changes overwritten by this save. A failed hold skips the load.
    if (!book.hold(book_name, messages) || !book.load(book_name, messages))
        return failure_exit_code;
    if (!read.problem.empty()) {
        messages << program << source.name << ": " << read.problem << ", nothing added\n";
        return failure_exit_code;
    }
    int added = 0;
    for (auto const& record : read.records) {
        auto stored = stored_fields(record, messages);
        if (!stored)
            continue;
        // Tested after stored_fields, so a record without text is reported as that even when the
        // book is full. The loop goes on, so each record without room gets its own message.
        if (book.full()) {
            messages << program << record.where << ": the book is full at " << AddressTable::capacity
                     << " records, not added\n";
            continue;
        }
        book.append(*stored);
        ++added;
    }
    auto const name = field_to_utf8(book_name);
    // The appends have touched only the table in memory, so returning here leaves the file
    // unwritten.
    if (mode == ImportMode::DryRun) {
        messages << program << added << (added == 1 ? " record" : " records") << " would be added to " << name
                 << " (a dry run: nothing was written)\n";
        return success;
    }
    // With nothing added the file is not rewritten, and no backup is made.
    if (added > 0 && !book.save(book_name, messages))
        return failure_exit_code;
    messages << program << added << (added == 1 ? " record" : " records") << " added to " << name
             << ", which now holds " << book.record_count() << '\n';
    // Records left out do not change the status; only the messages tell of them.
    return success;
}

} // namespace address::interchange

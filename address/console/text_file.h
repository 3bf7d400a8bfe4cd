#pragma once

// Channel 1, the database file: line-oriented reading and writing on the PC's DOS file services.
// A rewrite goes to a new file that replaces the old one only when it is complete, so a failed
// save never destroys the database file.

#include "pc/file_system.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace address {

class TextFile {
public:
    explicit TextFile(pc::FileSystem& files);
    // An output file that was never closed is abandoned: the database file stays as it was.
    ~TextFile();
    TextFile(TextFile const&) = delete;
    TextFile& operator=(TextFile const&) = delete;

    void open_input(std::string_view name);
    void open_output(std::string_view name);
    // Writes out what is buffered and closes the channel; does nothing when it is not open.
    void close_file();
    float read_number();
    // The line's text stays valid until the next read or close of the channel, or for as long
    // as line_owner() is kept.
    std::string_view read_line();
    // What holds the bytes of the line read_line gave last, to be kept by whoever keeps the
    // line itself without a copy; nothing when the line has no lasting home.
    std::shared_ptr<void const> const& line_owner() const;
    // The next lines while each is the usual kind (text ending in CR LF, all of it read already),
    // `most` at most, taken together rather than told apart: their bytes, each line's text and
    // its CR LF as they lie in the file, and how many lines there are. Fewer, even none, where
    // another kind comes, which read_line then takes. The bytes belong to line_owner().
    struct UsualLines {
        std::string_view bytes;
        size_t count { 0 };
    };
    UsualLines read_usual_lines(size_t most);
    void write_number(float value);
    void write_line(std::string_view text);

    bool is_open() const;

    // Keeps the database file for this run alone; one that another manager keeps is 55.
    void hold(std::string_view name);
    // Keeps the database file's present content as its .BAK before a save replaces it.
    void keep_backup(std::string_view name);
    // Whether another program has put a file of its own at the held database file's name.
    bool held_file_replaced(std::string_view name)
    {
        return !name.empty() && m_files.held_file_replaced(name);
    }
    // Whether the item the last read_number took was a number throughout ("12", not "abc" or
    // "12abc").
    bool number_was_whole_item() const { return m_number_whole; }
    // Whether the input has nothing more to read: the next read would fail with 62.
    bool at_end_of_input();

private:
    enum class Mode : uint8_t {
        Closed,
        Input,
        Output,
    };

    void check_readable() const;
    void check_writable() const;
    std::optional<size_t> usual_line_length() const;
    size_t pass_usual_segments(size_t most);
    std::optional<uint8_t> peek();
    void skip_byte() { ++m_read_position; }
    void fill();
    size_t first_read_size();
    void new_buffer();
    void put(std::string_view bytes);
    void flush();
    [[noreturn]] void fail_output(int error_number);

    pc::FileSystem& m_files;
    Mode m_mode { Mode::Closed };
    pc::FileHandle m_handle { -1 };
    // The file is read in one piece where it fits, so that lines are seen where they lie.
    // Shared with whoever keeps lines read from it (see line_owner); a later read then goes to
    // a new buffer rather than over those lines.
    uint8_t* m_buffer { nullptr };
    std::shared_ptr<void const> m_buffer_owner; // owns m_buffer
    size_t m_buffer_size { 0 };
    bool m_line_in_buffer { false }; // the last line read_line gave lies in m_buffer
    size_t m_read_position { 0 }; // next unread byte of m_buffer
    size_t m_read_length { 0 }; // bytes of m_buffer read from the file
    bool m_first_read { true };
    std::string m_line; // a line that had to be put together (across reads, or without its NULs)
    bool m_at_end { false }; // the physical end or a Ctrl-Z was met: nothing more is read
    std::string m_pending; // written but not yet handed to the file
    bool m_number_whole { false };
};

} // namespace address

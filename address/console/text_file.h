#pragma once

// Channel 1, the database file: line-oriented reading and writing on the PC's DOS file services.
// A rewrite goes to a new file that replaces the old one only when it is complete, so a failed
// save never destroys the database file.

#include <string>
#include <string_view>

namespace pc {
class FileSystem;
}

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
    std::string read_line();
    void write_number(float value);
    void write_line(std::string_view text);

    bool is_open() const;
};

} // namespace address

#pragma once

// The resident program's files and standard output, through the machine's DOS (int 21h handle
// calls). file_number 1 to 15 names an open file; the DOS handle behind it lies in the program's
// file table.
//
// The read steps hold no file data between calls: each reads what it needs into the free part
// of text_store, in pieces of at most 256 bytes, and moves the DOS file position back over what
// it read but did not use, so the file stands exactly after the consumed bytes.
//
// Every step but out_line clears the error number when it begins; each records the first
// failure it meets and returns what it got (0, the empty text).

#include "zendaro/resident/resident_program.h"
#include "zendaro/resident/text_store.h"

#include <cstdint>
#include <optional>

namespace zendaro::resident {

class ResidentFiles {
public:
    explicit ResidentFiles(ResidentProgram const& program);

    // Opens the named file for reading as file_number. The whole name is used: it is not cut
    // to a length, since a cut one could open another file.
    void file_open(Text name, int16_t file_number) const;
    void file_close(int16_t file_number) const;
    // Reads one field of a line (up to a comma, line end or blank, or a quoted field) and the
    // separator after it, and gives its value as a signed 16-bit number ("&H" fields in hex).
    int16_t file_read_number(int16_t file_number) const;
    // Reads up to the next CR (and a LF right after it); the line is every byte before the CR.
    // A line longer than the free part of the store keeps what fits (error 14), and the rest of
    // it is skipped, so the next read starts on the next line all the same.
    Text file_read_line(int16_t file_number) const;
    // Writes the text and CR LF to standard output (handle 1). Does not clear the error.
    void out_line(Text text) const;

    bool is_open(int16_t file_number) const { return handle(file_number).has_value(); }

private:
    std::optional<uint16_t> handle(int16_t file_number) const;
    void set_handle(int16_t file_number, std::optional<uint16_t> handle) const;
    // int 21h with `registers`: AX as DOS returns it, or nothing after a failure (which is recorded).
    std::optional<uint16_t> call_dos(pc::machine::Registers registers) const;
    // 3Fh or 40h between the file and the block at `offset`: the count DOS gives, or nothing
    // after a failure (which is recorded).
    std::optional<uint16_t> transfer(
        uint8_t function, uint16_t handle, uint16_t offset, uint16_t count) const;
    // 3Fh into the block at `offset`: the bytes read, 0 at the end of the file or on a failure
    // (which is recorded).
    uint16_t read(uint16_t handle, uint16_t offset, uint16_t count) const;
    void move_back(uint16_t handle, uint32_t count) const;
    // 40h from the block; false after a failure or a short write, both recorded.
    bool write(uint16_t handle, uint16_t offset, uint16_t count) const;

    ResidentProgram const* m_program;
    TextStore m_store;

    friend class ByteStream;
};

} // namespace zendaro::resident

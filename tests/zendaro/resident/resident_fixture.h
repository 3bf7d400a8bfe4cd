/*
 * Lets tests run the resident services without a real BIOS or DOS. A service call goes through the
 * interrupt vector to a ROM handler, which passes the registers to one of the service methods
 * below. That method answers in the registers and in emulated memory, and keeps its state in plain
 * members. Tests set those members beforehand to plant files, keys or failures, and read them
 * afterwards to see what was asked for. The constructor lays out the memory, then the program's
 * state, then the handlers, and only then starts the video part.
 */
#pragma once

// A machine with one resident program's block on it, and stand-in BIOS and DOS services that
// answer the calls the resident services make (the cursor and video state of int 10h, a key
// queue for int 16h, handle files of int 21h over files in memory). Each test builds its own.

#include "pc/machine/machine.h"
#include "pc/machine/memory_blocks.h"
#include "zendaro/resident/popup_video.h"
#include "zendaro/resident/resident_files.h"
#include "zendaro/resident/resident_program.h"
#include "zendaro/resident/text_store.h"

#include "support/scripted_board.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace zendaro_test {

using namespace pc::machine;
using namespace zendaro::resident;

constexpr uint16_t program_psp = 0x2000;
// This is 0x1000 paragraphs, or 64 KB, above the program's segment, so no 16-bit offset from there
// reaches it.
constexpr uint16_t buffer_segment = 0x3000;

// Holds the name and not the contents: each read looks the data up in `disk` again.
struct OpenFile {
    std::string name;
    uint32_t position { 0 };
};

// The order of the members matters: the machine is built over the bytes and the board, the program
// over the machine, and the store, files and video over the program. The handlers capture `this`,
// so a fixture must stay at its address.
struct ResidentFixture {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(memory_size);
    test_support::ScriptedBoard board;
    Machine machine;
    Registers cpu;
    ResidentProgram program;
    TextStore store { program };
    ResidentFiles files { program };
    PopupVideo video { program };

    // int 21h
    std::map<std::string, std::string> disk;
    std::map<std::string, uint16_t> open_errors; // a name that DOS refuses, and its code
    std::map<uint16_t, OpenFile> handles;
    std::string standard_output;
    size_t output_room { SIZE_MAX }; // bytes standard output takes before it writes short
    uint16_t output_error { 0 }; // a DOS code that every write fails with
    std::map<uint8_t, int> dos_calls; // by function
    uint16_t read_limit { 0xFFFF }; // most bytes that one read hands out
    int read_faults { 0 }; // reads that fail with a read fault (30) before they work again
    int seeks { 0 };
    // int 10h
    uint16_t cursor_position { 0x0500 };
    uint16_t cursor_shape { 0x0607 };
    std::vector<uint16_t> shapes_set;
    int bells { 0 };
    // When false, function 12h leaves the registers as they were, as a BIOS without that function
    // does.
    bool answers_ega { true };
    // int 16h
    std::deque<uint16_t> keys;
    std::vector<uint16_t> cursor_at_key; // the cursor position when each key was read

    explicit ResidentFixture(MachineOptions options = {})
        : machine(bytes, board, options)
        , program(machine, program_psp, cpu)
    {
        // Each block header sits one paragraph below its block, hence the - 1. The next header
        // follows directly after the program's paragraphs and describes a free block of 0x100
        // paragraphs, which ends the chain.
        write_block(machine.memory(), { static_cast<uint16_t>(program_psp - 1), program_psp, resident_paragraphs, false });
        write_block(machine.memory(), { static_cast<uint16_t>(program_psp + resident_paragraphs), 0, 0x100, true });
        machine.tag_program(program_psp, program_tag);
        cpu.ss = program_psp;
        cpu.sp = stack_top;
        cpu.ds = program_psp;
        cpu.cs = program_psp;
        program.initialise();
        // 3D4h is the CRTC port of a colour adapter. It and the handlers are in place before the
        // video segment is decided, so whatever that step asks has an answer.
        machine.memory().set_word(bios_data_segment, bda::crtc_base, 0x03D4);
        install(0x10, [this](Registers& r) { return video_service(r); });
        install(0x16, [this](Registers& r) { return keyboard_service(r); });
        install(0x21, [this](Registers& r) { return dos_service(r); });
        video.decide_video_segment();
        video.set_screen_buffer(buffer_segment);
    }

    // The handler is registered at the vector's ROM entry, and the vector is pointed at the same
    // address; both are needed for an interrupt to arrive at the service.
    void install(uint8_t vector, std::function<Return(Registers&)> service)
    {
        machine.set_rom_handler(
            rom_vector_entry(vector), [service](Machine&, Registers& r) { return service(r); });
        machine.set_vector(vector, { rom_segment, rom_vector_entry(vector) });
    }

    // Copying the bytes out does not use up a temporary; the test has to release it or hand it on.
    std::string text(Text t) const
    {
        auto b = store.bytes(t);
        return { b.begin(), b.end() };
    }
    // The text in a variable of its own, for the steps that take a name or a field.
    Text variable(std::string_view value, int spare = 0)
    {
        // Two calls with the same `spare` share one variable, so the second value replaces the
        // first.
        store.assign(texts::spare(spare), value);
        return texts::spare(spare);
    }

    uint32_t position(int16_t file_number)
    {
        // An entry is the handle plus one: the first file opened gets handle 5 and is entered as
        // 6. For a handle that is not open, `at` throws.
        uint16_t entry
            = machine.memory().word(program_psp, static_cast<uint16_t>(state::file_table + 2 * (file_number - 1)));
        return handles.at(static_cast<uint16_t>(entry - 1)).position;
    }

    Return video_service(Registers& r)
    {
        switch (r.ah()) {
        case 0x01:
            cursor_shape = r.cx;
            shapes_set.push_back(r.cx);
            break;
        case 0x02:
            cursor_position = r.dx;
            break;
        case 0x03:
            r.cx = cursor_shape;
            r.dx = cursor_position;
            break;
        case 0x0E:
            // Of the characters written, only the bell (7) is counted; the others leave no trace.
            if (r.al() == 7)
                ++bells;
            break;
        case 0x0F:
            // 80 columns (50h) in AH and text mode 3 in AL, with page 0 in BH.
            r.ax = 0x5003;
            r.set_bh(0);
            break;
        case 0x12:
            // A caller recognises an EGA by BL no longer being 10h. BH 0 means colour, and BL 3
            // means 256 KB of video memory.
            if (answers_ega && r.bl() == 0x10)
                r.bx = 0x0003;
            break;
        }
        return Return::interrupt_return;
    }

    Return keyboard_service(Registers& r)
    {
        // Looks at the next key without taking it; the zero flag says that the queue is empty.
        if (r.ah() == 0x01) {
            r.set_zero(keys.empty());
            if (!keys.empty())
                r.ax = keys.front();
        } else if (r.ah() == 0x00) {
            // Noted before the key is taken, so entry i belongs to key i. The test must have
            // queued enough keys, since this service does not wait for one.
            cursor_at_key.push_back(cursor_position);
            r.ax = keys.front();
            keys.pop_front();
        }
        // A far return that drops the saved flags lets the zero flag set here reach the caller; an
        // interrupt return would restore the old flags.
        return Return::far_return_2;
    }

    // The DOS way to fail: carry set and the code in AX.
    Return fail(Registers& r, uint16_t code)
    {
        r.set_carry(true);
        r.ax = code;
        return Return::far_return_2;
    }

    Return dos_service(Registers& r)
    {
        // Success is the default, and only `fail` sets the carry. The call is counted before it is
        // judged, so refused calls count too.
        r.set_carry(false);
        ++dos_calls[r.ah()];
        switch (r.ah()) {
        case 0x3D: {
            std::string name;
            for (uint16_t at = r.dx; machine.memory().byte(r.ds, at) != 0; ++at)
                name.push_back(static_cast<char>(machine.memory().byte(r.ds, at)));
            // Planted refusals come before the disk lookup, so such a name needs no file.
            if (auto refused = open_errors.find(name); refused != open_errors.end())
                return fail(r, refused->second);
            if (!disk.contains(name))
                return fail(r, 2);
            // The lowest free handle from 5 up, since DOS uses 0 to 4 for the standard devices.
            uint16_t handle = 5;
            while (handles.contains(handle))
                ++handle;
            handles[handle] = { name, 0 };
            r.ax = handle;
            break;
        }
        case 0x3E:
            if (handles.erase(r.bx) == 0)
                return fail(r, 6);
            break;
        case 0x3F: {
            auto found = handles.find(r.bx);
            if (found == handles.end())
                return fail(r, 6);
            // The decrement yields the old, non-zero count, so the test holds and one fault is
            // spent. The position has not moved yet.
            if (read_faults > 0 && read_faults--)
                return fail(r, 30);
            auto const& data = disk[found->second.name];
            // A position beyond the end is pulled back to the size, which keeps the subtraction
            // below from wrapping; the count is then 0, the DOS sign for end of file.
            uint32_t const at
                = std::min<uint32_t>(found->second.position, static_cast<uint32_t>(data.size()));
            uint16_t const count
                = static_cast<uint16_t>(std::min<size_t>(std::min(r.cx, read_limit), data.size() - at));
            for (uint16_t i = 0; i < count; ++i)
                machine.memory().set_byte(
                    r.ds, static_cast<uint16_t>(r.dx + i), static_cast<uint8_t>(data[at + i]));
            found->second.position = at + count;
            r.ax = count;
            break;
        }
        case 0x40:
            if (r.bx != 1)
                return fail(r, 6);
            // A planted error wins over the room left, and nothing is written.
            if (output_error)
                return fail(r, output_error);
            // The room shrinks with each write, so it is a total over several calls and not a
            // limit for one.
            r.ax = static_cast<uint16_t>(std::min<size_t>(r.cx, output_room));
            output_room -= r.ax;
            for (uint16_t i = 0; i < r.ax; ++i)
                standard_output.push_back(
                    static_cast<char>(machine.memory().byte(r.ds, static_cast<uint16_t>(r.dx + i))));
            break;
        case 0x42: {
            auto found = handles.find(r.bx);
            if (found == handles.end())
                return fail(r, 6);
            ++seeks;
            // CX:DX is a signed offset: FFFF:FFFF is -1 and moves one byte back from the chosen
            // origin.
            int32_t const offset = static_cast<int32_t>((uint32_t { r.cx } << 16) | r.dx);
            int64_t base = 0;
            if (r.al() == 1)
                base = found->second.position;
            else if (r.al() == 2)
                base = static_cast<int64_t>(disk[found->second.name].size());
            found->second.position = static_cast<uint32_t>(base + offset);
            r.dx = static_cast<uint16_t>(found->second.position >> 16);
            r.ax = static_cast<uint16_t>(found->second.position);
            break;
        }
        default:
            return fail(r, 1);
        }
        return Return::far_return_2;
    }
};

} // namespace zendaro_test

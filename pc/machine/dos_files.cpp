// Handle files: each process's job file table (PSP:34h points to it, 20 entries in its own PSP) holds indexes
// into the system file table in the DOS segment, whose entries stand for the console, AUX, PRN and host
// files.

#include "pc/machine/dos.h"
#include "pc/machine/dos_call.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace pc::machine {

namespace {

// A system file table entry.
namespace entry {
constexpr uint16_t references = 0x00; // word; 0 = free
// The low bits keep the access and sharing mode as open_file got them in AL. Bit 7 is what
// inherit_handles tests, so a file opened with mode 80h stays out of a child's table.
constexpr uint16_t mode = 0x02; // word: the open mode, bit 7 = not inherited
constexpr uint16_t kind = 0x04;
// Host handles mean something only to the Dos that opened them, so the owner is stored beside the
// handle and host_handle compares it before giving the handle out.
constexpr uint16_t instance = 0x06; // dword: the Dos whose host file this is
constexpr uint16_t host_handle = 0x0A; // word
} // namespace entry

enum Kind : uint8_t {
    disk_file = 0,
    console = 1,
    aux = 2,
    printer = 3,
};

constexpr uint8_t unused = 0xFF;
constexpr uint16_t most_name = 256;

// The six bytes skipped are the table's header: a far pointer to the next table (4) and the number
// of entries (2). Entry 0 therefore starts at file_table + 6. No bound is checked here; callers
// keep the index below dos_data::files.
uint16_t entry_offset(uint16_t index)
{
    return static_cast<uint16_t>(dos_data::file_table + 6 + index * dos_data::file_entry_size);
}

// Tells the errors that raise int 24h from those that go straight back to the caller. Codes 19 to
// 31 are DOS's hardware errors; BadName is kept out whatever code it maps to.
bool critical(pc::DosError error)
{
    auto const code = pc::dos_code(error);
    return error != pc::DosError::BadName && code >= 19 && code <= 31;
}

// Fills the link, the attribute word and the eight name bytes at offset 10, which end the 18-byte
// header. The array type makes the compiler insist on exactly eight characters plus the
// terminator, hence the padding blanks in the names.
void write_device(
    Memory& memory, uint16_t offset, FarPointer next, uint16_t attributes, char const (&name)[9])
{
    memory.set_far_pointer(dos_segment, offset, next);
    memory.set_word(dos_segment, static_cast<uint16_t>(offset + 4), attributes);
    for (uint16_t i = 0; i < 8; ++i)
        memory.set_byte(dos_segment, static_cast<uint16_t>(offset + 10 + i), static_cast<uint8_t>(name[i]));
}

} // namespace

namespace {
// The three headers stand 12h (18) bytes apart, the size of one header, so they follow each other
// without a gap. disk_header is also what an int 24h handler receives in SI.
constexpr uint16_t con_header = dos_data::devices;
constexpr uint16_t clock_header = dos_data::devices + 0x12;
constexpr uint16_t disk_header = dos_data::devices + 0x24;
} // namespace

// Builds the tables that the handle calls in this code read back from guest memory. The drivers
// are linked NUL, CON, CLOCK$, disk, and the disk's link of FFFF:FFFF ends the chain.
void Dos::lay_out_files()
{
    auto& memory = this->memory();
    FarPointer const end_of_chain { 0xFFFF, 0xFFFF };
    // NUL leads the driver chain, inside the list of lists.
    write_device(memory, list_of_lists_offset + 0x22, { dos_segment, con_header }, 0x8004, "NUL     ");
    write_device(memory, con_header, { dos_segment, clock_header }, 0x8013, "CON     ");
    write_device(memory, clock_header, { dos_segment, disk_header }, 0x8008, "CLOCK$  ");
    write_device(memory, disk_header, end_of_chain, 0x0000, "\x01\0\0\0\0\0\0\0");

    // The link FFFF:FFFF says that no further file table follows, so the entry count after it
    // covers the whole system file table.
    memory.set_far_pointer(dos_segment, dos_data::file_table, end_of_chain);
    memory.set_word(dos_segment, dos_data::file_table + 4, dos_data::files);
    // AUX, CON (three handles), PRN, as the standard handles 0-4 refer to them.
    uint8_t const kinds[] = { aux, console, printer };
    // The counts match the standard handles: 0, 1 and 2 share the CON entry, 3 is AUX and 4 is
    // PRN. A count that is too low would free an entry while a handle still points to it.
    uint16_t const references[] = { 1, 3, 1 };
    for (uint16_t i = 0; i < 3; ++i) {
        memory.set_word(dos_segment, entry_offset(i) + entry::references, references[i]);
        // Mode 2 is read and write with bit 7 clear, so inherit_handles passes the devices on to a
        // child.
        memory.set_word(dos_segment, entry_offset(i) + entry::mode, 0x0002);
        memory.set_byte(dos_segment, entry_offset(i) + entry::kind, kinds[i]);
    }
}

// Where a handle was found. The slot's address is kept beside the index so that closing can clear
// the job file table byte without a second lookup.
struct Dos::OpenEntry {
    uint16_t slot_segment;
    uint16_t slot_offset; // of the handle's byte in the job file table
    uint16_t index; // in the system file table
};

namespace {

using OpenEntry = Dos::OpenEntry;

// The system file table entry that `handle` of the process at `psp` refers to.
std::optional<OpenEntry> find_handle(Memory const& memory, uint16_t psp, uint16_t handle)
{
    // A handle counts as open only if it lies inside the process's table, its byte names an
    // existing entry, and that entry has references. The last test catches a stale index left in a
    // slot after the entry was freed.
    uint16_t const count = memory.word(psp, psp::handle_count);
    if (handle >= count)
        return std::nullopt;
    auto const table = memory.far_pointer(psp, psp::handle_table);
    auto const slot_offset = static_cast<uint16_t>(table.offset + handle);
    uint8_t const index = memory.byte(table.segment, slot_offset);
    if (index == unused || index >= dos_data::files)
        return std::nullopt;
    if (memory.word(dos_segment, static_cast<uint16_t>(entry_offset(index) + entry::references)) == 0)
        return std::nullopt;
    return OpenEntry { table.segment, slot_offset, index };
}

// Gives the lowest unused handle, which programs rely on when they close a standard handle and
// open a file to take its place. The count is capped at 255, so 254 is the highest handle given
// out.
std::optional<uint16_t> free_slot(Memory const& memory, uint16_t psp)
{
    uint16_t const count = std::min<uint16_t>(memory.word(psp, psp::handle_count), 255);
    auto const table = memory.far_pointer(psp, psp::handle_table);
    for (uint16_t handle = 0; handle < count; ++handle) {
        if (memory.byte(table.segment, static_cast<uint16_t>(table.offset + handle)) == unused)
            return handle;
    }
    return std::nullopt;
}

// Only finds an entry and does not reserve it: the entry stays free until open_or_create sets its
// reference count to 1.
std::optional<uint16_t> free_entry(Memory const& memory)
{
    for (uint16_t index = 0; index < dos_data::files; ++index) {
        if (memory.word(dos_segment, static_cast<uint16_t>(entry_offset(index) + entry::references)) == 0)
            return index;
    }
    return std::nullopt;
}

// The ASCIIZ name at `address`, or nothing when no NUL ends it within DOS's bound.
std::optional<std::string> read_name(Memory const& memory, FarPointer address)
{
    std::string name;
    // The bound includes the terminating NUL, so the longest name accepted has 255 characters. The
    // cast keeps the offset inside the segment, wrapping from FFFFh to 0.
    for (uint16_t i = 0; i < most_name; ++i) {
        auto const c = memory.byte(address.segment, static_cast<uint16_t>(address.offset + i));
        if (c == 0)
            return name;
        name.push_back(static_cast<char>(c));
    }
    return std::nullopt;
}

} // namespace

std::string Dos::full_name(std::string const& name) const
{
    auto directory = current_directory();
    if (directory.empty())
        return name;
    std::string_view rest = name;
    if (rest.size() >= 2 && rest[1] == ':') {
        if (rest[0] != 'C' && rest[0] != 'c')
            return name; // the file system refuses the drive
        rest.remove_prefix(2);
    }
    if (rest.empty() || rest.front() == '\\' || rest.front() == '/')
        return name;
    if (directory.back() != '\\')
        directory.push_back('\\');
    return directory + std::string(rest);
}

// Asks the program's int 24h handler what to do about a disk error and returns 0 ignore, 1 retry,
// 2 terminate or 3 fail. The caller has to carry out ignore, retry and fail; terminate has already
// called end_program when this returns.
uint8_t Dos::critical_error_answer(Call& call, pc::DosError error, bool writing, bool may_ignore)
{
    auto& memory = this->memory();
    bool const dos3 = m_machine.options().dos_major >= 3;
    constexpr uint8_t ignore = 0, retry = 1, terminate = 2, fail = 3;
    // The bits tell the handler which answers it may give: 08h fail, 10h retry, 20h ignore. Before
    // DOS 3 they stay clear. On DOS 3 a failed read that may be ignored gives AH = 3Eh, a write
    // 3Fh.
    uint8_t const allowed = dos3 ? static_cast<uint8_t>(0x18 | (may_ignore ? 0x20 : 0)) : 0;

    // DOS's frame for int 24h: the caller's registers at its int 21h, below its return address.
    Registers asked = call.registers;
    // Pushes through the copy's SP, so the caller's own SP does not move and the frame vanishes
    // when the handler is done.
    auto push = [&](uint16_t value) {
        asked.sp = static_cast<uint16_t>(asked.sp - 2);
        memory.set_word(asked.ss, asked.sp, value);
    };
    // The last value pushed lies lowest, so the handler finds AX at the top of the frame, then BX,
    // CX, DX, SI, DI, BP, DS and ES. The values come from call.entry because call.registers may
    // have changed since the call began.
    auto const& entry = call.entry;
    for (uint16_t value :
        { entry.es, entry.ds, entry.bp, entry.di, entry.si, entry.dx, entry.cx, entry.bx, entry.ax })
        push(value);
    asked.set_ah(static_cast<uint8_t>(allowed | 0x06 | (writing ? 0x01 : 0x00))); // disk error, data area
    asked.set_al(2); // C:
    // Int 24h numbers its errors from 0, so DOS error 19 becomes 0 and 31 becomes 12. Callers must
    // pass only errors that critical() accepts, or the subtraction wraps.
    asked.di = static_cast<uint16_t>(pc::dos_code(error) - 19);
    asked.bp = dos_segment;
    asked.si = disk_header;

    // While int 24h runs DOS is not counted as busy, and says so in the critical-error byte.
    struct Handling {
        Dos& dos;
        uint8_t in_dos;
        explicit Handling(Dos& d)
            : dos(d)
            , in_dos(d.in_dos())
        {
            // The count drops by one, for the call being served, and stays at 0 if it was 0. The
            // destructor puts back the saved value instead of adding one, so it does not depend on
            // what the handler did to the count.
            dos.set_in_dos(in_dos == 0 ? 0 : static_cast<uint8_t>(in_dos - 1));
            dos.set_critical_error(1);
        }
        ~Handling()
        {
            dos.set_critical_error(0);
            dos.set_in_dos(in_dos);
        }
        Handling(Handling const&) = delete;
        Handling& operator=(Handling const&) = delete;
    };
    uint8_t answer;
    {
        // The inner scope ends before the answer is judged, so InDOS and the critical-error byte
        // are restored by the time end_program may run.
        Handling handling(*this);
        m_machine.interrupt(0x24, asked);
        answer = asked.al();
    }
    // An answer this error does not allow becomes the next one DOS would take.
    if (!dos3) {
        // DOS 2 has no fail answer: 3 and everything above it end the program.
        if (answer > terminate)
            answer = terminate;
    } else if ((answer == ignore && !(allowed & 0x20)) || (answer == retry && !(allowed & 0x10))
        || answer > fail) {
        answer = fail;
    }
    if (answer == terminate)
        end_program(0, ExitType::critical_error, 0);
    return answer;
}

void Dos::create_file(Call& call)
{
    open_or_create(call, true);
}

// Checks the mode before anything is looked up. Mode 03h is malformed and gets InvalidAccessCode,
// 02h is well formed but asks for writing and gets AccessDenied, and 40h (read, sharing 4) goes
// on. Bit 7 is not tested and reaches the file table entry.
void Dos::open_file(Call& call)
{
    auto& r = call.registers;
    uint8_t const mode = r.al();
    // Access 0-2, bit 3 clear, sharing 0-4.
    if ((mode & 0x07) > 2 || (mode & 0x08) || ((mode >> 4) & 0x07) > 4) {
        fail(call, pc::DosError::InvalidAccessCode);
        return;
    }
    if ((mode & 0x07) != 0) {
        // Files open for reading only; writing goes through a replacing create.
        fail(call, pc::DosError::AccessDenied);
        return;
    }
    open_or_create(call, false);
}

// Shared by open and create. A handle slot and a table entry are found before the host is asked,
// so a full table neither creates a file nor leaves a host file open with no handle. Guest memory
// changes only after the host has succeeded.
void Dos::open_or_create(Call& call, bool create)
{
    auto& r = call.registers;
    auto& memory = this->memory();
    auto const name = read_name(memory, { r.ds, r.dx });
    if (!name) {
        fail(call, pc::DosError::PathNotFound);
        return;
    }
    uint16_t const psp = current_psp();
    auto const slot = free_slot(memory, psp);
    auto const index = free_entry(memory);
    if (!slot || !index) {
        fail(call, pc::DosError::TooManyOpenFiles);
        return;
    }
    auto const host_name = full_name(*name);
    pc::DosResult<pc::FileHandle> opened;
    for (;;) {
        opened = create ? m_files.create(host_name) : m_files.open_read(host_name);
        if (opened.ok() || !critical(opened.error))
            break;
        // Only retry goes round again. Ignore is not offered, since there would be no file to give
        // a handle to; the other answers leave the loop with the error still in `opened`.
        if (critical_error_answer(call, opened.error, create, false) != 1)
            break;
    }
    if (!opened.ok()) {
        fail(call, opened.error);
        return;
    }
    uint16_t const at = entry_offset(*index);
    memory.set_word(dos_segment, at + entry::references, 1);
    // Create has no open mode in AL, so its entry is marked write-only (1), with bit 7 clear.
    memory.set_word(dos_segment, at + entry::mode, create ? 0x0001 : r.al());
    memory.set_byte(dos_segment, at + entry::kind, disk_file);
    memory.set_word(dos_segment, at + entry::instance, static_cast<uint16_t>(m_instance));
    memory.set_word(dos_segment, at + entry::instance + 2, static_cast<uint16_t>(m_instance >> 16));
    memory.set_word(dos_segment, at + entry::host_handle, static_cast<uint16_t>(opened.value));
    auto const table = memory.far_pointer(psp, psp::handle_table);
    memory.set_byte(table.segment, static_cast<uint16_t>(table.offset + *slot), static_cast<uint8_t>(*index));
    r.ax = *slot;
    r.set_carry(false);
}

// Gives the host handle only if this Dos opened the file. The owner is put together from two
// words, low word first, just as open_or_create stored it.
std::optional<pc::FileHandle> Dos::host_handle(uint16_t index) const
{
    uint16_t const at = entry_offset(index);
    uint32_t const owner = memory().word(dos_segment, at + entry::instance)
        | (uint32_t { memory().word(dos_segment, at + entry::instance + 2) } << 16);
    if (owner != m_instance)
        return std::nullopt;
    return memory().word(dos_segment, at + entry::host_handle);
}

// Drops one reference and closes the host file when the last one goes. The count is written before
// the close, so the entry is free even if the host reports an error. An entry already at 0 is left
// alone, as subtracting would wrap to FFFFh.
pc::DosError Dos::release_entry(uint16_t index)
{
    auto& memory = this->memory();
    uint16_t const at = entry_offset(index);
    uint16_t const references = memory.word(dos_segment, at + entry::references);
    if (references == 0)
        return pc::DosError::None;
    memory.set_word(dos_segment, at + entry::references, static_cast<uint16_t>(references - 1));
    if (references > 1 || memory.byte(dos_segment, at + entry::kind) != disk_file)
        return pc::DosError::None;
    auto const handle = host_handle(index);
    return handle ? m_files.close(*handle) : pc::DosError::None;
}

// Finds the entry for the handle in BX. With nothing returned, fail has already been called with
// InvalidHandle, so the caller just returns; host_file keeps to the same rule.
std::optional<OpenEntry> Dos::open_entry(Call& call)
{
    auto open = find_handle(memory(), current_psp(), call.registers.bx);
    if (!open)
        fail(call, pc::DosError::InvalidHandle);
    return open;
}

std::optional<pc::FileHandle> Dos::host_file(Call& call, OpenEntry const& open)
{
    auto handle = host_handle(open.index);
    if (!handle)
        fail(call, pc::DosError::InvalidHandle);
    return handle;
}

void Dos::close_file(Call& call)
{
    auto& r = call.registers;
    auto& memory = this->memory();
    auto const open = open_entry(call);
    if (!open)
        return;
    // The slot is cleared before the entry is released, so the handle is gone even when the host's
    // close fails and that error is returned.
    memory.set_byte(open->slot_segment, open->slot_offset, unused);
    if (auto error = release_entry(open->index); error != pc::DosError::None) {
        fail(call, error);
        return;
    }
    r.set_carry(false);
}

// Closes what a process still holds, slot by slot. It has no call to answer to, so errors from
// release_entry are dropped and the remaining handles are still closed.
void Dos::close_all(uint16_t psp)
{
    auto& memory = this->memory();
    uint16_t const count = std::min<uint16_t>(memory.word(psp, psp::handle_count), 255);
    for (uint16_t handle = 0; handle < count; ++handle) {
        if (auto open = find_handle(memory, psp, handle)) {
            memory.set_byte(open->slot_segment, open->slot_offset, unused);
            release_entry(open->index);
        }
    }
}

// Gives the child the parent's open handles under the same numbers, sharing the entries and so the
// file position. At most handles_in_psp are copied, as they go into the child's own PSP. Skipped
// slots are not written and keep what the child's PSP holds.
void Dos::inherit_handles(uint16_t parent, uint16_t child)
{
    auto& memory = this->memory();
    uint16_t const count = std::min<uint16_t>(memory.word(parent, psp::handle_count), psp::handles_in_psp);
    for (uint16_t handle = 0; handle < count; ++handle) {
        auto open = find_handle(memory, parent, handle);
        if (!open)
            continue;
        uint16_t const at = entry_offset(open->index);
        if (memory.word(dos_segment, at + entry::mode) & 0x80)
            continue;
        memory.set_byte(
            child, static_cast<uint16_t>(psp::handles + handle), static_cast<uint8_t>(open->index));
        // Each copied slot counts as one more reference, so the child's close does not close the
        // file under its parent.
        memory.set_word(dos_segment, at + entry::references,
            static_cast<uint16_t>(memory.word(dos_segment, at + entry::references) + 1));
    }
}

// Reads or writes until it works or the program gives up. On nothing, the error has already been
// reported through fail. Terminate and fail both leave the switch and end there, as do errors that
// are not critical.
std::optional<size_t> Dos::disk_transfer(
    Call& call, pc::FileHandle handle, std::span<uint8_t> bytes, Transfer transfer)
{
    bool const writing = transfer == Transfer::Write;
    for (;;) {
        auto const done = writing ? m_files.write(handle, bytes) : m_files.read(handle, bytes);
        if (done.ok())
            return done.value;
        if (critical(done.error)) {
            switch (critical_error_answer(call, done.error, writing, true)) {
            case 0: // Ignore: as if it worked, a write with what the disk took, a read with nothing
                return writing ? done.value : 0;
            case 1: // Retry
                continue;
            }
        }
        fail(call, done.error);
        return std::nullopt;
    }
}

void Dos::read_file(Call& call)
{
    auto& r = call.registers;
    auto& memory = this->memory();
    auto const open = open_entry(call);
    if (!open)
        return;
    if (memory.byte(dos_segment, entry_offset(open->index) + entry::kind) != disk_file) {
        // No console input reaches DOS here; the devices read as at their end.
        r.ax = 0;
        r.set_carry(false);
        return;
    }
    auto const handle = host_file(call, *open);
    if (!handle)
        return;
    auto buffer = memory.bytes(r.ds, r.dx, r.cx);
    // Read aside and copy only what came, so that a failed read leaves the buffer as it was.
    std::vector<uint8_t> bytes(r.cx);
    auto const count = disk_transfer(call, *handle, bytes, Transfer::Read);
    if (!count)
        return;
    // Count may be less than CX near the end of the file, and is 0 after an ignored error, in
    // which case nothing is copied.
    std::copy_n(bytes.begin(), *count, buffer.begin());
    r.ax = static_cast<uint16_t>(*count);
    r.set_carry(false);
}

void Dos::write_file(Call& call)
{
    auto& r = call.registers;
    auto& memory = this->memory();
    auto const open = open_entry(call);
    if (!open)
        return;
    auto const bytes = memory.bytes(r.ds, r.dx, r.cx);
    // The copy stays the same through retries, even if an int 24h handler changes the program's
    // buffer.
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    switch (memory.byte(dos_segment, entry_offset(open->index) + entry::kind)) {
    case console: {
        auto wrote = m_files.write_standard_output(data);
        if (!wrote.ok()) {
            fail(call, wrote.error);
            return;
        }
        r.ax = static_cast<uint16_t>(wrote.value);
        r.set_carry(false);
        return;
    }
    case disk_file:
        break;
    default:
        // Nothing is attached to AUX or PRN: they take nothing.
        r.ax = 0;
        r.set_carry(false);
        return;
    }
    auto const handle = host_file(call, *open);
    if (!handle)
        return;
    auto const count = disk_transfer(call, *handle, data, Transfer::Write);
    if (!count)
        return;
    r.ax = static_cast<uint16_t>(*count);
    r.set_carry(false);
}

// Moves the file position by CX:DX from the origin in AL and returns the new position in DX:AX.
// The handle is checked before AL, so a bad handle with a bad origin reports InvalidHandle.
// Devices have no position and answer 0.
void Dos::seek_file(Call& call)
{
    auto& r = call.registers;
    auto& memory = this->memory();
    auto const open = open_entry(call);
    if (!open)
        return;
    if (r.al() > 2) {
        fail(call, pc::DosError::InvalidFunction);
        return;
    }
    if (memory.byte(dos_segment, entry_offset(open->index) + entry::kind) != disk_file) {
        r.ax = r.dx = 0;
        r.set_carry(false);
        return;
    }
    auto const handle = host_file(call, *open);
    if (!handle)
        return;
    // The offset is signed: CX = FFFFh with DX = FFFEh is -2, two bytes back from the current
    // position or the end.
    auto const offset = static_cast<int32_t>((uint32_t { r.cx } << 16) | r.dx);
    auto const origin = r.al() == 0 ? pc::SeekOrigin::Start
        : r.al() == 1               ? pc::SeekOrigin::Current
                                    : pc::SeekOrigin::End;
    auto moved = m_files.seek(*handle, offset, origin);
    if (!moved.ok()) {
        fail(call, moved.error);
        return;
    }
    // The position is split over two registers: 12345h returns AX = 2345h and DX = 1.
    r.ax = static_cast<uint16_t>(moved.value);
    r.dx = static_cast<uint16_t>(moved.value >> 16);
    r.set_carry(false);
}

} // namespace pc::machine

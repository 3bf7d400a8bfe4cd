// Programs and their memory: the command interpreter that a new machine starts with, loading a
// program into the largest free block, and ending it (4Ch, 31h, int 20h, 27h); 48h, 49h, 4Ah.

#include "pc/machine/dos.h"
#include "pc/machine/dos_call.h"
#include "pc/machine/dos_memory.h"
#include "pc/machine/memory_blocks.h"

#include <algorithm>
#include <cctype>

namespace pc::machine {

namespace {

// DOS itself, then the command interpreter's PSP block and its environment; the rest is free.
constexpr uint16_t dos_block = 0x0100;
constexpr uint16_t dos_block_size = 0x06FF;
// Every block is a one-paragraph header followed by its data, hence the two added ones: 0100h + 1
// + 06FFh + 1 gives 0801h, with the PSP's header at 0800h.
constexpr uint16_t shell_psp = dos_block + 1 + dos_block_size + 1;
constexpr uint16_t shell_size = 0x00C0;
constexpr uint16_t shell_environment = shell_psp + shell_size + 1;
constexpr uint16_t shell_environment_size = 0x0020;
// This is the paragraph of the free block's header, not of its data: 08C2h + 20h = 08E2h.
constexpr uint16_t free_start = shell_environment + shell_environment_size;

// A program needs room for its PSP, the paragraph of its tag and a small stack.
constexpr uint16_t smallest_program = 0x0021;

// The name a block holding a program carries (DOS 4 and later): its file name without the
// extension.
std::string block_name(std::string const& path)
{
    auto const slash = path.find_last_of("\\/:");
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // The cut is at the first dot, so A.B.C gives A; a name without a dot stays whole.
    name = name.substr(0, name.find('.'));
    name.resize(std::min<size_t>(name.size(), 8));
    for (auto& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

} // namespace

// Writes the block headers by hand, so each must start exactly where the block before it ends; the
// constants above keep that true. The PSP and the current-program words come after them.
void Dos::lay_out_shell()
{
    auto& memory = this->memory();
    auto const& version = m_machine.options();
    write_block(memory, { dos_block, block_owner::dos, dos_block_size, false });
    if (version.dos_major >= 5) {
        memory.set_byte(dos_block, 8, 'S');
        memory.set_byte(dos_block, 9, 'D');
    }
    memory.set_word(dos_segment, dos_data::first_block, dos_block);
    write_block(memory, { shell_psp - 1, shell_psp, shell_size, false });
    write_block(memory, { shell_environment - 1, shell_psp, shell_environment_size, false });
    write_block(memory,
        { free_start, block_owner::free, static_cast<uint16_t>(memory_top_segment - free_start - 1), true });

    std::string const strings[] = { "COMSPEC=C:\\COMMAND.COM", "PATH=C:\\" };
    uint16_t offset = 0;
    for (auto const& text : strings) {
        for (char c : text)
            memory.set_byte(shell_environment, offset++, static_cast<uint8_t>(c));
        memory.set_byte(shell_environment, offset++, 0);
    }
    // A second zero closes the list. The strings take 23 and 9 bytes, so it lands at offset 32.
    memory.set_byte(shell_environment, offset, 0);

    // The shell is given as its own parent, which is how end_program() recognises it. The top,
    // 08C1h, is the first paragraph past its block.
    write_psp(shell_psp, shell_psp, shell_environment, shell_psp + shell_size, "");
    if (version.dos_major >= 4)
        name_block(shell_psp, "COMMAND");
    // The standard handles: CON, CON, CON, AUX, PRN.
    uint8_t const preset[] = { 1, 1, 1, 0, 2 };
    // Must follow write_psp(), which sets the whole handle table to FFh.
    for (uint16_t handle = 0; handle < 5; ++handle)
        memory.set_byte(shell_psp, psp::handles + handle, preset[handle]);
    memory.set_word(dos_segment, dos_data::current_psp, shell_psp);
    memory.set_far_pointer(dos_segment, dos_data::current_dta, { shell_psp, psp::tail });
}

// Clears the PSP before filling it, so fields not set here are zero. Vectors 22h to 24h are copied
// as they stand now; end_program() puts them back from here.
void Dos::write_psp(
    uint16_t segment, uint16_t parent, uint16_t environment, uint16_t top, std::string_view tail)
{
    auto& memory = this->memory();
    auto bytes = memory.bytes(segment, 0, psp::size);
    std::fill(bytes.begin(), bytes.end(), uint8_t { 0 });
    memory.set_byte(segment, 0x00, 0xCD);
    memory.set_byte(segment, 0x01, 0x20);
    memory.set_word(segment, psp::top, top);
    // The CP/M-style far call into DOS; its word at 06h is the segment's size for old programs.
    uint8_t const cpm_call[] = { 0x9A, 0xF0, 0xFE, 0x1D, 0xF0 };
    // The call's target is F01D:FEF0, linear 1000C0h, which wraps at 1 MiB to 000C0h, the slot of
    // vector 30h.
    std::copy(std::begin(cpm_call), std::end(cpm_call), bytes.begin() + 5);
    memory.set_far_pointer(segment, psp::terminate_address, m_machine.vector(0x22));
    memory.set_far_pointer(segment, psp::control_c, m_machine.vector(0x23));
    memory.set_far_pointer(segment, psp::critical_error, m_machine.vector(0x24));
    memory.set_word(segment, psp::parent, parent);
    std::fill(
        bytes.begin() + psp::handles, bytes.begin() + psp::handles + psp::handles_in_psp, uint8_t { 0xFF });
    memory.set_word(segment, psp::environment, environment);
    memory.set_word(segment, psp::handle_count, psp::handles_in_psp);
    memory.set_far_pointer(segment, psp::handle_table, { segment, psp::handles });
    memory.set_far_pointer(segment, psp::previous, { 0xFFFF, 0xFFFF });
    auto const& version = m_machine.options();
    // Major version in the low byte, minor in the high one: 6.22 is stored as 1606h.
    memory.set_word(
        segment, psp::version, static_cast<uint16_t>(version.dos_major | (version.dos_minor << 8)));
    memory.set_byte(segment, psp::dos_call, 0xCD);
    memory.set_byte(segment, psp::dos_call + 1, 0x21);
    memory.set_byte(segment, psp::dos_call + 2, 0xCB);
    // Blanks the eleven name and extension characters; the drive byte before them stays 0, the
    // default drive.
    for (uint16_t fcb : { psp::first_fcb, psp::second_fcb })
        std::fill(bytes.begin() + fcb + 1, bytes.begin() + fcb + 12, uint8_t { ' ' });
    // A longer tail is cut. The count leaves out the closing 0Dh, so an empty tail is stored as 0
    // followed by 0Dh.
    auto const length = std::min<size_t>(tail.size(), psp::longest_tail);
    memory.set_byte(segment, psp::tail, static_cast<uint8_t>(length));
    std::copy_n(tail.begin(), length, bytes.begin() + psp::tail + 1);
    memory.set_byte(segment, static_cast<uint16_t>(psp::tail + 1 + length), 0x0D);
}

void Dos::name_block(uint16_t segment, std::string const& path)
{
    auto name = block_name(path);
    // The name sits in the last eight bytes of the header paragraph just below the block. A
    // shorter name is padded with zeros; one of eight characters has no terminator.
    auto field = memory().bytes(static_cast<uint16_t>(segment - 1), 8, 8);
    std::fill(field.begin(), field.end(), uint8_t { 0 });
    std::copy(name.begin(), name.end(), field.begin());
}

// Splits the program's environment at its zero bytes and stops at the first empty string, so the
// program path that may follow is not returned. A string still open when the limit is reached is
// dropped.
std::vector<std::string> Dos::environment_of(uint16_t segment) const
{
    std::vector<std::string> strings;
    uint16_t const environment = memory().word(segment, psp::environment);
    if (environment == 0)
        return strings;
    // Bounded by the block the environment lies in, or by 32 KiB, as DOS's limit is.
    uint32_t limit = 0x8000;
    uint16_t const block = static_cast<uint16_t>(environment - 1);
    uint8_t const type = memory().byte(block, 0);
    // Only a paragraph marked as a block header has a size worth reading: 20h paragraphs limit the
    // scan to 512 bytes.
    if (type == 'M' || type == 'Z')
        limit = std::min<uint32_t>(limit, uint32_t { memory().word(block, 3) } * 16);
    std::string text;
    for (uint32_t offset = 0; offset < limit; ++offset) {
        auto const c = memory().byte(environment, static_cast<uint16_t>(offset));
        if (c != 0) {
            text.push_back(static_cast<char>(c));
            continue;
        }
        if (text.empty())
            break;
        strings.push_back(std::move(text));
        // A moved-from string has unspecified contents, so it is emptied before the next one is
        // gathered.
        text.clear();
    }
    return strings;
}

// Builds the whole image first, as its length decides the block's size: the strings, an empty one,
// then from DOS 3 a count word of 1 and the program's path. The new block belongs to `segment`.
BlockResult Dos::write_environment(
    uint16_t segment, std::vector<std::string> const& strings, std::string const& path)
{
    std::string bytes;
    for (auto const& text : strings) {
        bytes += text;
        bytes.push_back('\0');
    }
    bytes.push_back('\0');
    if (m_machine.options().dos_major >= 3) {
        bytes.push_back('\x01');
        bytes.push_back('\0');
        bytes += path;
        bytes.push_back('\0');
    }
    // The environment's own block must fit in 32 KiB.
    if (bytes.size() > 0x8000)
        return { 0, pc::DosError::InsufficientMemory, 0 };
    auto& memory = this->memory();
    // Rounds up to whole paragraphs: 33 bytes take 3.
    auto const paragraphs = static_cast<uint16_t>((bytes.size() + 15) / 16);
    auto block = allocate_block(memory, first_block(), paragraphs, segment);
    if (block.ok())
        std::copy(bytes.begin(), bytes.end(), memory.bytes(block.segment, 0, bytes.size()).begin());
    return block;
}

// Runs `main` as a child of the current program and returns once that child has ended. The end
// arrives as a ProgramEnded exception, whether the program asked for it or `main` simply returned.
ProgramExit Dos::run_program(ProgramStart const& start, std::function<void(Registers&)> const& main)
{
    auto& memory = this->memory();
    uint16_t const parent = current_psp();
    std::string path = start.path;
    if (path.empty()) {
        path = current_directory();
        if (path.empty())
            path = "C:";
        if (path.back() != '\\')
            path.push_back('\\');
        // With C:\WORK as the current directory and the tag edit, the path becomes
        // C:\WORK\EDIT.COM.
        path += block_name(start.tag) + ".COM";
    }
    auto const strings = start.environment.empty() ? environment_of(parent) : start.environment;

    // The environment first, owned for now by the parent; then the largest block for the PSP.
    auto const environment_block = write_environment(parent, strings, path);
    if (!environment_block.ok())
        return { environment_block.error };
    uint16_t const environment = environment_block.segment;
    auto largest = largest_free_block(memory, first_block());
    if (!largest.ok() || largest.largest < smallest_program) {
        // The parent owns the environment at this point, so without this it would stay allocated
        // until the parent ended.
        free_block(memory, first_block(), environment);
        return { largest.error == pc::DosError::MemoryBlocksDestroyed ? pc::DosError::MemoryBlocksDestroyed
                                                                      : pc::DosError::InsufficientMemory };
    }
    uint16_t const program = largest.segment;
    // A program's block is owned by its own segment, which is why the segment is looked up before
    // allocating.
    allocate_block(memory, first_block(), largest.largest, program);
    // Hands the environment to the program by rewriting the owner word in its header, so that
    // free_blocks_of() releases both together.
    memory.set_word(static_cast<uint16_t>(environment - 1), 1, program);

    write_psp(
        program, parent, environment, static_cast<uint16_t>(program + largest.largest), start.command_tail);
    if (m_machine.options().dos_major >= 4)
        name_block(program, path);
    // Has to come after write_psp(), which would wipe the inherited handles.
    inherit_handles(parent, program);
    m_machine.tag_program(program, start.tag);

    // end_program() resets the DTA to the parent's default one at its PSP's tail, so the address
    // the parent really used is kept for later.
    auto const parent_dta = memory.far_pointer(dos_segment, dos_data::current_dta);
    memory.set_word(dos_segment, dos_data::current_psp, program);
    memory.set_far_pointer(dos_segment, dos_data::current_dta, { program, psp::tail });

    Registers registers;
    registers.cs = registers.ds = registers.es = registers.ss = program;
    registers.ip = program_image_offset;
    uint32_t const block_bytes = uint32_t { largest.largest } * 16;
    // The stack starts at the top of the block or of the 64 KiB segment, whichever is lower: 21h
    // paragraphs give 020Eh, 1000h or more give FFFEh. The minimum is taken in 32 bits because
    // 10000h does not fit in 16.
    registers.sp = static_cast<uint16_t>(std::min<uint32_t>(block_bytes, 0x10000) - 2);
    memory.set_word(registers.ss, registers.sp, 0); // a RET ends up at the int 20h at PSP:0000
    registers.cx = 0x00FF;
    registers.dx = program;

    ProgramExit exit { pc::DosError::None, program };
    try {
        main(registers);
        // Its last RET reaches the int 20h in its own PSP.
        memory.set_word(dos_segment, dos_data::current_psp, program);
        // end_program() ends whichever program is current, hence the store before it. It throws,
        // so this path also goes through the handler below.
        end_program(0, ExitType::normal, 0);
    } catch (ProgramEnded const& ended) {
        // Another program's end belongs to an outer run_program(), so it is passed on.
        if (ended.psp() != program)
            throw;
        exit.code = ended.code();
        exit.type = ended.type();
    }
    memory.set_far_pointer(dos_segment, dos_data::current_dta, parent_dta);
    return exit;
}

void Dos::terminate_call(uint8_t code, ExitType type, uint16_t keep_paragraphs)
{
    // Lives until the exception from end_program() unwinds through here.
    InDosCount busy(*this);
    end_program(code, type, keep_paragraphs);
}

// Ends the current program and always leaves by throwing ProgramEnded, so nothing after a call to
// it runs. For the shell only the return code is recorded before the throw.
void Dos::end_program(uint8_t code, ExitType type, uint16_t keep_paragraphs)
{
    auto& memory = this->memory();
    uint16_t const program = current_psp();
    uint16_t const parent = memory.word(program, psp::parent);
    // The command interpreter is its own parent and is never taken down.
    if (parent != program) {
        if (type == ExitType::resident) {
            uint16_t const smallest = m_machine.options().dos_major >= 3 ? 0x06 : 0x11;
            // A resident program keeps its handles and its other blocks, and at least the smallest
            // size: a request for 0 paragraphs on DOS 3 or later keeps 6.
            resize_block(memory, first_block(), program, std::max(keep_paragraphs, smallest));
        } else {
            // Handles are closed first, while the PSP holding their table still belongs to the
            // program.
            close_all(program);
            free_blocks_of(memory, first_block(), program);
        }
        // For a normal end the PSP's block is already free here, so freeing must leave its
        // contents intact until these three reads are done.
        m_machine.set_vector(0x22, memory.far_pointer(program, psp::terminate_address));
        m_machine.set_vector(0x23, memory.far_pointer(program, psp::control_c));
        m_machine.set_vector(0x24, memory.far_pointer(program, psp::critical_error));
        memory.set_word(dos_segment, dos_data::current_psp, parent);
        memory.set_far_pointer(dos_segment, dos_data::current_dta, { parent, psp::tail });
    }
    // Code in the low byte, type in the high one: code 5 with a type value of 3 is stored as
    // 0305h.
    memory.set_word(dos_segment, dos_data::return_code, static_cast<uint16_t>(code | (uint8_t(type) << 8)));
    throw ProgramEnded(program, code, type);
}

void Dos::allocate(Call& call)
{
    auto& r = call.registers;
    auto block = allocate_block(memory(), first_block(), r.bx, current_psp());
    if (!block.ok()) {
        // Only a shortage reports the largest size in BX, so a program can ask for FFFFh
        // paragraphs to learn it; other errors leave BX alone.
        if (block.error == pc::DosError::InsufficientMemory)
            r.bx = block.largest;
        fail(call, block.error);
        return;
    }
    r.ax = block.segment;
    r.set_carry(false);
}

void Dos::release(Call& call)
{
    auto& r = call.registers;
    // ES holds the block's data segment, one paragraph above its header, as the allocating call
    // returned it.
    if (auto error = free_block(memory(), first_block(), r.es); error != pc::DosError::None) {
        fail(call, error);
        return;
    }
    r.set_carry(false);
}

void Dos::resize(Call& call)
{
    auto& r = call.registers;
    // A shortage is answered as in allocate(), with the largest possible size in BX; success
    // changes only the carry flag.
    auto block = resize_block(memory(), first_block(), r.es, r.bx);
    if (!block.ok()) {
        if (block.error == pc::DosError::InsufficientMemory)
            r.bx = block.largest;
        fail(call, block.error);
        return;
    }
    r.set_carry(false);
}

void Dos::keep(Call& call)
{
    // AL is the exit code and DX the paragraphs to keep. No result is set in the registers, since
    // the call does not return.
    end_program(call.registers.al(), ExitType::resident, call.registers.dx);
}

} // namespace pc::machine

/*
 * Answers the software interrupts that belong to DOS and keeps their state as bytes in the DOS
 * segment. The constructor only installs handlers, so it suits a machine already laid out;
 * initialise() clears the data area, points the vectors at those handlers and writes the tables
 * programs look up. An int 21h call enters int21(), which restores the caller's flags, counts the
 * call in InDOS where the version does, and hands it to dispatch(). Failures go through fail(),
 * which leaves an error record that function 59h reads back later.
 */
#include "pc/machine/dos.h"

#include "pc/machine/dos_call.h"

#include <algorithm>
#include <random>

namespace pc::machine {

namespace {

// The vectors DOS owns; each has its own default handler in the ROM segment.
constexpr uint8_t dos_vectors[]
    = { 0x20, 0x21, 0x22, 0x23, 0x24, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F };

// The vectors whose handler returns at once. Together with the six given a body of their own in
// the constructor they make up dos_vectors; a vector added there needs a handler here or in the
// constructor.
constexpr uint8_t quiet_vectors[] = { 0x22, 0x28, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F };

// Zero is drawn again, so a field left zero by the clearing in initialise() can never match an
// instance.
uint32_t new_instance()
{
    std::random_device random;
    uint32_t value = 0;
    while (value == 0)
        value = (uint32_t { random() } << 16) ^ uint32_t { random() };
    return value;
}

// Class, action and locus that 59h reports with each error code.
struct ErrorKind {
    // Handed out by 59h in BH, BL and CH, in this order.
    uint8_t error_class;
    uint8_t action;
    uint8_t locus;
};

// Error 2, for example, gives class 8, action 3 and locus 2, which 59h reports as BX = 0803h and
// CH = 02h.
ErrorKind kind_of(uint16_t error)
{
    constexpr uint8_t out_of_resource = 1, authorisation = 3, application = 7, not_found = 8, locked = 10,
                      media = 11, unknown = 13;
    constexpr uint8_t retry = 1, delay_retry = 2, user = 3, abort = 4, retry_after_user = 7;
    constexpr uint8_t anywhere = 1, block_device = 2, memory = 5;
    switch (error) {
    case 2:
    case 3:
    case 15:
        return { not_found, user, block_device };
    case 4:
        return { out_of_resource, abort, anywhere };
    case 5:
        return { authorisation, user, block_device };
    case 7:
    case 9:
        return { application, abort, memory };
    case 8:
        return { out_of_resource, abort, memory };
    case 32:
    case 33:
        return { locked, delay_retry, block_device };
    case 39:
    case 82:
        return { out_of_resource, abort, block_device };
    default:
        // Codes 32 and 33 border this range but have their own case above, so a lock conflict is
        // not reported as a media error.
        if (error >= 19 && error <= 31)
            return { media, retry_after_user, block_device };
        if (error == 1 || error == 6 || error == 12)
            return { application, abort, anywhere };
        // Every other code lands here, zero included.
        return { unknown, retry, anywhere };
    }
}

} // namespace

Dos::Dos(Machine& machine, pc::FileSystem& files)
    : m_machine(machine)
    , m_files(files)
    , m_instance(new_instance())
{
    // Adapts a body that needs only the registers to the handler signature. The body is copied
    // into the stored handler, but the `this` inside it is a plain pointer, so the Dos must stay
    // alive and in place while the machine can call it.
    auto handler = [this](uint8_t vector, auto body) {
        m_machine.set_rom_handler(
            rom_vector_entry(vector), [body](Machine&, Registers& registers) { return body(registers); });
    };
    handler(0x21, [this](Registers& registers) { return int21(registers); });
    // terminate_call() does not come back; the return statement only gives the lambda the result
    // type that a handler must have.
    handler(0x20, [this](Registers&) {
        terminate_call(0, ExitType::normal, 0);
        return Return::interrupt_return;
    });
    handler(0x27, [this](Registers& registers) {
        // DX is a size in bytes, rounded up to whole 16-byte paragraphs: 0101h gives 11h. The sum
        // is made in 32 bits, so FFFFh gives 1000h.
        uint16_t const keep = static_cast<uint16_t>((uint32_t { registers.dx } + 15) >> 4);
        terminate_call(0, ExitType::resident, keep);
        return Return::interrupt_return;
    });
    // The command interpreter's Ctrl-C handler ends the program that was interrupted.
    handler(0x23, [this](Registers&) {
        terminate_call(0, ExitType::control_c, 0);
        return Return::interrupt_return;
    });
    // The command interpreter's critical-error handler, with nobody to ask: Fail.
    handler(0x24, [](Registers& registers) {
        registers.set_al(3);
        return Return::interrupt_return;
    });
    // Fast console output, as the console driver offers it.
    handler(0x29, [this](Registers& registers) {
        uint8_t const character = registers.al();
        m_files.write_standard_output(std::span(&character, 1));
        return Return::interrupt_return;
    });
    // 22h is an address, not a service; the idle call, the multiplex and the rest answer nothing.
    for (uint8_t vector : quiet_vectors)
        handler(vector, [](Registers&) { return Return::interrupt_return; });
}

void Dos::initialise(DosOptions options)
{
    auto& memory = this->memory();
    // Clearing comes before any other write to this area. It also sets the starting state: InDOS,
    // the critical-error byte and the last error are all zero.
    auto data = memory.bytes(dos_segment, 0, dos_data::end);
    std::fill(data.begin(), data.end(), uint8_t { 0 });
    for (uint8_t vector : dos_vectors)
        m_machine.set_vector(vector, { rom_segment, rom_vector_entry(vector) });

    auto const& version = m_machine.options();
    // True up to 3.00 and false from 3.10 on.
    bool const old_dos = version.dos_major < 3 || (version.dos_major == 3 && version.dos_minor == 0);
    if (old_dos && options.idle_code) {
        // CMP BYTE PTR SS:[critical error],0 / JNZ +2 / INT 28h
        uint16_t const flag = critical_error_offset();
        // The address is stored low byte first: offset 0102h on DOS 2.x becomes 02 01, and 0100h
        // on 3.00 becomes 00 01. The jump of 2 skips exactly the two bytes of the int 28h
        // instruction.
        uint8_t const code[] = { 0x36, 0x80, 0x3E, static_cast<uint8_t>(flag & 0xFF),
            static_cast<uint8_t>(flag >> 8), 0x00, 0x75, 0x02, 0xCD, 0x28 };
        std::copy(std::begin(code), std::end(code),
            memory.bytes(dos_segment, dos_data::idle_code, sizeof code).begin());
    }

    uint16_t const list = list_of_lists_offset;
    memory.set_far_pointer(dos_segment, list + 0x04, { dos_segment, dos_data::file_table });
    // A device header is 12h bytes long, so this is the second one, CLOCK$; the entry at 0Ch
    // points at the first, CON.
    memory.set_far_pointer(dos_segment, list + 0x08, { dos_segment, dos_data::devices + 0x12 });
    memory.set_far_pointer(dos_segment, list + 0x0C, { dos_segment, dos_data::devices });
    memory.set_word(dos_segment, list + 0x10, 0x0200);
    memory.set_far_pointer(dos_segment, list + 0x16, { dos_segment, dos_data::current_directory });
    memory.set_byte(dos_segment, list + 0x20, 3);
    memory.set_byte(dos_segment, list + 0x21, 5);
    lay_out_files();

    auto directory = m_files.current_directory();
    // The 3 covers "C:" and the closing zero, which is not copied but left over from the clearing
    // above. A path of 509 characters just fits the 512 bytes. If the path is longer or the lookup
    // failed, the field stays empty and current_directory() returns an empty string.
    if (directory.ok() && directory.value.size() + 3 <= dos_data::current_directory_size) {
        std::string spelt = "C:" + directory.value;
        std::copy(spelt.begin(), spelt.end(),
            memory.bytes(dos_segment, dos_data::current_directory, spelt.size()).begin());
    }
    lay_out_shell();
}

uint8_t Dos::in_dos() const
{
    return memory().byte(dos_segment, dos_data::in_dos);
}

void Dos::set_in_dos(uint8_t value)
{
    memory().set_byte(dos_segment, dos_data::in_dos, value);
}

// The idle code, the getter and the setter all take the offset from here, so they agree on the
// byte for the version at hand.
uint16_t Dos::critical_error_offset() const
{
    return m_machine.options().dos_major < 3 ? dos_data::critical_error_2 : dos_data::critical_error;
}

uint8_t Dos::critical_error() const
{
    return memory().byte(dos_segment, critical_error_offset());
}

void Dos::set_critical_error(uint8_t value)
{
    memory().set_byte(dos_segment, critical_error_offset(), value);
}

void Dos::idle(Registers& registers)
{
    // The same test that the idle code bytes spell out for old versions.
    if (critical_error() == 0)
        m_machine.interrupt(0x28, registers);
}

uint16_t Dos::current_psp() const
{
    return memory().word(dos_segment, dos_data::current_psp);
}

uint16_t Dos::first_block() const
{
    return memory().word(dos_segment, dos_data::first_block);
}

std::string Dos::current_directory() const
{
    auto bytes = memory().bytes(dos_segment, dos_data::current_directory, dos_data::current_directory_size);
    auto end = std::find(bytes.begin(), bytes.end(), uint8_t { 0 });
    return { bytes.begin(), end };
}

bool Dos::counts_in_dos(uint8_t function) const
{
    // DOS 3 and later answer these without switching to a DOS stack, so without InDOS.
    if (m_machine.options().dos_major >= 3)
        return function != 0x50 && function != 0x51 && function != 0x62;
    // DOS 2.x counts every function, 50h and 51h included.
    return true;
}

// The interrupt frame at SS:SP holds IP, CS and flags, so the caller's flags lie at SP + 4. The
// far return drops that word from the stack, and the caller gets registers.flags instead; a call
// that must report CF therefore sets it there.
Return Dos::int21(Registers& registers)
{
    // The caller's flags come back, with only what a call reports changed.
    registers.flags = memory().word(registers.ss, static_cast<uint16_t>(registers.sp + 4));
    Call call { registers, registers };
    if (counts_in_dos(registers.ah())) {
        // Lives exactly as long as the dispatch, also when a ProgramEnded exception unwinds
        // through it.
        InDosCount busy(*this);
        dispatch(call);
    } else {
        dispatch(call);
    }
    return Return::far_return_2;
}

void Dos::fail(Call& call, pc::DosError error)
{
    set_error(error);
    call.registers.ax = pc::dos_code(error);
    call.registers.set_carry(true);
}

// Touches no registers, so an error can be recorded without failing the call. Error 5, for
// example, stores class 3, action 3 and locus 2.
void Dos::set_error(pc::DosError error)
{
    auto& memory = this->memory();
    uint16_t const code = pc::dos_code(error);
    auto kind = kind_of(code);
    memory.set_word(dos_segment, dos_data::extended_error, code);
    memory.set_byte(dos_segment, dos_data::error_class, kind.error_class);
    memory.set_byte(dos_segment, dos_data::error_action, kind.action);
    memory.set_byte(dos_segment, dos_data::error_locus, kind.locus);
}

// A case that returns has dealt with the call; one that breaks is refused at the end as an invalid
// function. Cases that do not touch CF leave it as the caller had it.
void Dos::dispatch(Call& call)
{
    auto& r = call.registers;
    auto& memory = this->memory();
    auto const& version = m_machine.options();
    bool const dos3 = version.dos_major >= 3;
    switch (r.ah()) {
    case 0x1A:
        memory.set_far_pointer(dos_segment, dos_data::current_dta, { r.ds, r.dx });
        return;
    case 0x25:
        m_machine.set_vector(r.al(), { r.ds, r.dx });
        return;
    case 0x2F: {
        auto dta = memory.far_pointer(dos_segment, dos_data::current_dta);
        r.es = dta.segment;
        r.bx = dta.offset;
        return;
    }
    case 0x30: {
        // From DOS 5 on, AL = 01h asks for version flags in BH rather than the OEM number. AL must
        // be read before AX is overwritten below.
        bool const flags_asked = version.dos_major >= 5 && r.al() == 0x01;
        // Major in AL, minor in AH: 3.30 gives 1E03h.
        r.ax = static_cast<uint16_t>(version.dos_major | (version.dos_minor << 8));
        r.bx = flags_asked ? 0x0000 : 0xFF00;
        r.cx = 0;
        return;
    }
    case 0x31:
        keep(call);
        return;
    case 0x33:
        break_check(call);
        return;
    case 0x34:
        // Hands out the address of the live InDOS byte, so a resident program can poll it without
        // another call.
        r.es = dos_segment;
        r.bx = dos_data::in_dos;
        return;
    case 0x35: {
        auto vector = m_machine.vector(r.al());
        r.es = vector.segment;
        r.bx = vector.offset;
        return;
    }
    case 0x3C:
        create_file(call);
        return;
    case 0x3D:
        open_file(call);
        return;
    case 0x3E:
        close_file(call);
        return;
    case 0x3F:
        read_file(call);
        return;
    case 0x40:
        write_file(call);
        return;
    case 0x42:
        seek_file(call);
        return;
    case 0x48:
        allocate(call);
        return;
    case 0x49:
        release(call);
        return;
    case 0x4A:
        resize(call);
        return;
    case 0x4C:
        // Does not return, so control cannot run on into 4Dh.
        end_program(r.al(), ExitType::normal, 0);
    case 0x4D:
        r.ax = memory.word(dos_segment, dos_data::return_code);
        // The code can be fetched once; a second 4Dh reads zero.
        memory.set_word(dos_segment, dos_data::return_code, 0);
        r.set_carry(false);
        return;
    case 0x50:
        memory.set_word(dos_segment, dos_data::current_psp, r.bx);
        return;
    case 0x51:
        r.bx = current_psp();
        return;
    case 0x52:
        r.es = dos_segment;
        r.bx = list_of_lists_offset;
        return;
    case 0x59:
        if (!dos3)
            break;
        // Reading leaves the record in place, so repeated calls give the same answer until another
        // error replaces it.
        r.ax = memory.word(dos_segment, dos_data::extended_error);
        r.set_bh(memory.byte(dos_segment, dos_data::error_class));
        r.set_bl(memory.byte(dos_segment, dos_data::error_action));
        r.set_ch(memory.byte(dos_segment, dos_data::error_locus));
        return;
    case 0x5D:
        if (!dos3)
            break;
        if (r.al() == 0x06) {
            // DS:SI is the start of the area, CX the size to save while inside DOS and DX the size
            // to save at all times. The 14h bytes of DX end just after the return code word at
            // 12h.
            r.ds = dos_segment;
            r.si = dos_data::swappable_area;
            r.cx = dos_data::swapped_in_dos;
            r.dx = dos_data::swapped_always;
            r.set_carry(false);
            return;
        }
        // 3.00 is refused, 3.10 is accepted, and so is any minor version of 4 or later.
        if (r.al() == 0x0A && (version.dos_major > 3 || version.dos_minor >= 10)) {
            // The error state a resident program saved with 59h, put back for the program it
            // interrupted.
            memory.set_word(dos_segment, dos_data::extended_error, memory.word(r.ds, r.dx));
            // DS:DX points at saved AX, BX and CX words. A BX of 0803h puts back class 8 and
            // action 3; of CX only the high byte, the locus, is used.
            uint16_t const bx = memory.word(r.ds, static_cast<uint16_t>(r.dx + 2));
            memory.set_byte(dos_segment, dos_data::error_class, static_cast<uint8_t>(bx >> 8));
            memory.set_byte(dos_segment, dos_data::error_action, static_cast<uint8_t>(bx & 0xFF));
            memory.set_byte(dos_segment, dos_data::error_locus,
                static_cast<uint8_t>(memory.word(r.ds, static_cast<uint16_t>(r.dx + 4)) >> 8));
            r.set_carry(false);
            return;
        }
        break;
    case 0x62:
        if (!dos3)
            break;
        r.bx = current_psp();
        return;
    default:
        break;
    }
    fail(call, pc::DosError::InvalidFunction);
}

// Reports an unknown or too new subfunction with AL = FFh alone; CF and the error record that 59h
// reads stay unchanged.
void Dos::break_check(Call& call)
{
    auto& r = call.registers;
    auto& memory = this->memory();
    auto const& version = m_machine.options();
    // Read before the switch, so subfunction 02h can store the new setting and still return the
    // old one.
    uint8_t const flag = memory.byte(dos_segment, dos_data::break_check);
    switch (r.al()) {
    case 0x00:
        r.set_dl(flag);
        return;
    case 0x01:
        // Only bit 0 counts: DL = 03h stores 1, DL = 02h stores 0.
        memory.set_byte(dos_segment, dos_data::break_check, r.dl() & 1);
        return;
    case 0x02:
        if (version.dos_major < 3)
            break;
        memory.set_byte(dos_segment, dos_data::break_check, r.dl() & 1);
        r.set_dl(flag);
        return;
    case 0x05:
        if (version.dos_major < 4)
            break;
        r.set_dl(3); // started from C:
        return;
    case 0x06:
        if (version.dos_major < 5)
            break;
        r.bx = static_cast<uint16_t>(version.dos_major | (version.dos_minor << 8));
        r.dx = 0;
        return;
    default:
        break;
    }
    r.set_al(0xFF);
}

} // namespace pc::machine

/*
 * Serves int 10h and the CRT controller ports from machine memory. The mode, sizes, cursors and
 * active page live in the BIOS data area, the cells in video memory and the controller's registers
 * in the BIOS storage segment, while the object itself keeps just the retrace toggle. A call
 * enters at video_service, which picks a handler by AH; the handlers find cells through page_start
 * and cell_offset and mirror cursor and page changes into the controller registers. Since programs
 * can write the data area directly, rows, columns and page_size check what they read on each call.
 * The page size must be stored before anything that depends on pages or page_start.
 */
#include "pc/machine/video.h"

#include "pc/machine/bios_storage.h"

#include <algorithm>

namespace pc::machine {

namespace {

constexpr uint8_t blank = 0x20;
constexpr uint8_t normal_attribute = 0x07;
constexpr uint16_t default_columns = 80;
constexpr uint16_t default_page_size = 0x1000;
constexpr int default_rows = 25;
// Page sizes are rounded up to a multiple of this: the 4000 bytes of 80x25 take a page of 4096.
constexpr uint16_t page_granule = 0x1000;

namespace crtc_register {
constexpr uint8_t cursor_start = 0x0A;
constexpr uint8_t cursor_end = 0x0B;
constexpr uint8_t start_high = 0x0C;
constexpr uint8_t start_low = 0x0D;
constexpr uint8_t cursor_high = 0x0E;
constexpr uint8_t cursor_low = 0x0F;
} // namespace crtc_register

bool monochrome(Machine const& machine)
{
    return machine.options().adapter == Adapter::monochrome;
}

} // namespace

// The handlers capture this object and the bell is held by reference, so both must outlive the
// machine's last call to them. An empty bell is allowed: teletype tests it before ringing.
BiosVideo::BiosVideo(Machine& machine, std::function<void()> const& bell)
    : m_machine(machine)
    , m_bell(bell)
{
    machine.set_rom_handler(
        rom_vector_entry(0x10), [this](Machine&, Registers& r) { return video_service(r); });
    // The base port takes a register index and the next port that register's value. The index is
    // kept in machine memory between the two accesses.
    uint16_t const base = monochrome(machine) ? 0x3B4 : 0x3D4;
    machine.map_port(
        base, [this] { return m_machine.memory().byte(bios_storage::segment, bios_storage::crtc_index); },
        [this](uint8_t value) {
            m_machine.memory().set_byte(bios_storage::segment, bios_storage::crtc_index, value);
        });
    machine.map_port(
        static_cast<uint16_t>(base + 1),
        [this] { return crtc(m_machine.memory().byte(bios_storage::segment, bios_storage::crtc_index)); },
        [this](uint8_t value) {
            set_crtc(m_machine.memory().byte(bios_storage::segment, bios_storage::crtc_index), value);
        });
    // The status port is 3DAh on colour and 3BAh on monochrome; each read flips the state it
    // reports.
    machine.map_port(static_cast<uint16_t>(base + 6), [this] { return status(); }, {});
}

uint16_t BiosVideo::video_segment() const
{
    return monochrome(m_machine) ? monochrome_video_segment : colour_video_segment;
}

// Takes the smaller of what the adapter offers and what fits in 32 KiB. With pages of 4096 bytes a
// VGA has 8 and a CGA 4; at 80x50 a page takes 8192 bytes, so a VGA has 4 too. The result is at
// least 1, which page_of needs for its modulo.
int BiosVideo::pages() const
{
    int adapter_pages = 1;
    switch (m_machine.options().adapter) {
    case Adapter::vga:
        adapter_pages = 8;
        break;
    case Adapter::cga:
        adapter_pages = 4;
        break;
    case Adapter::monochrome:
        adapter_pages = 1;
        break;
    }
    // Larger pages leave room for fewer of them.
    return std::clamp(static_cast<int>(largest_text_page / page_size()), 1, adapter_pages);
}

void BiosVideo::set_text_size(int rows, int columns)
{
    auto const [fit_rows, fit_columns] = text_size_within_page(rows, columns);
    auto& memory = m_machine.memory();
    auto const bytes = static_cast<size_t>(fit_rows * fit_columns) * 2;
    memory.set_word(bios_data_segment, bda::screen_columns, static_cast<uint16_t>(fit_columns));
    memory.set_byte(bios_data_segment, bda::rows_minus_one, static_cast<uint8_t>(fit_rows - 1));
    // Rounds up to whole granules: 80x50 needs 8000 bytes and gets 8192. The largest result,
    // 32768, still fits the word.
    memory.set_word(bios_data_segment, bda::page_size,
        static_cast<uint16_t>((bytes + page_granule - 1) / page_granule * page_granule));
    // This comes after the new page size is stored, because both the number of pages and the
    // page's start depend on it. Page 5 of a VGA no longer exists at 80x50, which has 4 pages, so
    // page 0 is shown instead.
    auto const page = memory.byte(bios_data_segment, bda::active_page);
    select_page(static_cast<uint8_t>(page < pages() ? page : 0));
}

std::pair<int, int> text_size_within_page(int rows, int columns)
{
    constexpr int most_cells = static_cast<int>(largest_text_page / 2);
    constexpr int most_rows = 256; // the data area keeps rows - 1 in a byte
    // Columns are settled first, as the limit on rows follows from them. For 60 rows by 300
    // columns, up to 16384 / 25 = 655 columns are allowed, so 300 stay; then 16384 / 300 = 54 rows
    // fit, and the result is 54 by 300.
    columns = std::clamp(columns, 1, most_cells / std::min(std::max(rows, 1), default_rows));
    rows = std::clamp(rows, 1, std::min(most_rows, most_cells / columns));
    return { rows, columns };
}

uint16_t BiosVideo::equipment_bits() const
{
    switch (m_machine.options().adapter) {
    case Adapter::vga:
        return 0x00; // the adapter has a BIOS of its own
    case Adapter::cga:
        return 0x20; // 80x25 colour
    case Adapter::monochrome:
        return 0x30;
    }
    return 0;
}

void BiosVideo::initialise()
{
    auto& memory = m_machine.memory();
    bool const mono = monochrome(m_machine);
    bool const vga = m_machine.options().adapter == Adapter::vga;
    memory.set_byte(bios_data_segment, bda::video_mode, mono ? 0x07 : 0x03);
    memory.set_word(bios_data_segment, bda::screen_columns, default_columns);
    // Has to precede the clearing of the cells below, where pages() divides by this size.
    memory.set_word(bios_data_segment, bda::page_size, default_page_size);
    memory.set_word(bios_data_segment, bda::page_offset, 0);
    // All eight cursor words of the data area are cleared, even on an adapter with fewer pages.
    for (uint16_t page = 0; page < 8; ++page)
        memory.set_word(bios_data_segment, static_cast<uint16_t>(bda::cursor_positions + 2 * page), 0);
    memory.set_byte(bios_data_segment, bda::active_page, 0);
    memory.set_word(bios_data_segment, bda::crtc_base, mono ? 0x03B4 : 0x03D4);
    memory.set_byte(bios_data_segment, bda::mode_control, 0x29);
    memory.set_byte(bios_data_segment, bda::mode_control + 1, mono ? 0x00 : 0x30);
    // Only EGA and later keep the rows and the character height.
    memory.set_byte(bios_data_segment, bda::rows_minus_one, vga ? default_rows - 1 : 0);
    memory.set_word(bios_data_segment, bda::character_height, vga ? 16 : 0);

    // Covers each page of the adapter: 32 KiB on a VGA, 16 KiB on a CGA and 4 KiB on monochrome.
    auto cells = memory.bytes(video_segment(), 0, static_cast<size_t>(pages()) * default_page_size);
    for (size_t at = 0; at + 1 < cells.size(); at += 2) {
        cells[at] = blank;
        cells[at + 1] = normal_attribute;
    }
    // The registers are zeroed before the shape and the page are set, since those two calls fill
    // some of them again; the other way round their values would be lost.
    for (uint8_t index = 0; index < bios_storage::crtc_register_count; ++index)
        set_crtc(index, 0);
    set_cursor_shape(mono ? 0x0B0C : 0x0607);
    select_page(0);
}

// The index is whatever byte a program sent to the index port, so one past the last register is
// expected: it reads as FFh, and set_crtc ignores a write to it.
uint8_t BiosVideo::crtc(uint8_t index) const
{
    if (index >= bios_storage::crtc_register_count)
        return 0xFF;
    return m_machine.memory().byte(
        bios_storage::segment, static_cast<uint16_t>(bios_storage::crtc_registers + index));
}

// Only stores the byte. A start or cursor address written through the port leaves the active page
// and the cursor positions in the data area as they were.
void BiosVideo::set_crtc(uint8_t index, uint8_t value)
{
    if (index < bios_storage::crtc_register_count)
        m_machine.memory().set_byte(
            bios_storage::segment, static_cast<uint16_t>(bios_storage::crtc_registers + index), value);
}

// Input status 1: a program that waits for the retrace (to write a CGA's memory without snow)
// sees it begin and end on alternate reads, so its loops always end.
uint8_t BiosVideo::status()
{
    m_in_retrace = !m_in_retrace;
    // Bits 0 and 3 change together, so a loop waiting on either of them, to be set or to be clear,
    // ends within two reads.
    return m_in_retrace ? 0x09 : 0x00;
}

uint8_t BiosVideo::page_of(uint8_t requested) const
{
    // A page out of range wraps instead of being refused: with 4 pages, page 6 means page 2.
    return static_cast<uint8_t>(requested % pages());
}

// The BIOS data area may come from a shared machine: a size that does not fit a page is taken
// as 80x25. Adapters before the EGA keep no rows (0 there): 25.
int BiosVideo::rows() const
{
    int const kept = m_machine.memory().byte(bios_data_segment, bda::rows_minus_one);
    if (kept == 0 && m_machine.options().adapter != Adapter::vga)
        return default_rows;
    int const rows = kept + 1;
    // With 300 columns, a kept value of 59 would need 60 * 300 * 2 = 36000 bytes, more than 32768,
    // so 25 is used. As columns() admits only widths that fit 25 rows, rows() * columns() cells
    // never exceed the 32 KiB.
    return static_cast<size_t>(rows * columns()) * 2 > largest_text_page ? default_rows : rows;
}

int BiosVideo::columns() const
{
    // Zero, or a width at which 25 rows would not fit (more than 655), counts as 80.
    int columns = m_machine.memory().word(bios_data_segment, bda::screen_columns);
    return columns == 0 || static_cast<size_t>(columns) * 2 * default_rows > largest_text_page
        ? default_columns
        : columns;
}

uint16_t BiosVideo::page_size() const
{
    // Zero must not get through, because pages() divides by this value.
    uint16_t size = m_machine.memory().word(bios_data_segment, bda::page_size);
    return size == 0 || size > largest_text_page ? default_page_size : size;
}

uint16_t BiosVideo::page_start(uint8_t page) const
{
    // For a page below pages() the product stays under 32 KiB, so the cast loses nothing.
    return static_cast<uint16_t>(page * page_size());
}

uint16_t BiosVideo::cell_offset(uint8_t page, int row, int column) const
{
    // With 80 columns and pages of 4096 bytes, row 2, column 5 of page 1 is at 4096 + (2 * 80 + 5)
    // * 2 = 4426. The attribute is in the byte after it.
    return static_cast<uint16_t>(page_start(page) + (row * columns() + column) * 2);
}

BiosVideo::Cursor BiosVideo::cursor(uint8_t page) const
{
    // The row is in the high byte and the column in the low one. They are returned as stored, so
    // they may lie outside the screen.
    auto word
        = m_machine.memory().word(bios_data_segment, static_cast<uint16_t>(bda::cursor_positions + 2 * page));
    return { static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word) };
}

void BiosVideo::set_cursor(uint8_t page, Cursor at)
{
    m_machine.memory().set_word(bios_data_segment, static_cast<uint16_t>(bda::cursor_positions + 2 * page),
        static_cast<uint16_t>((at.row << 8) | at.column));
    // The adapter has one cursor, which belongs to the page on show. Another page's position is
    // just remembered until select_page brings it up.
    if (page == m_machine.memory().byte(bios_data_segment, bda::active_page))
        move_hardware_cursor(page);
}

void BiosVideo::move_hardware_cursor(uint8_t page)
{
    auto at = cursor(page);
    // The controller counts cells, not bytes, hence the halved page start. Row 2, column 5 of page
    // 1 at 80 columns is 2048 + 165 = 2213, or 08A5h: 08h goes to the high register and A5h to the
    // low one.
    auto location = static_cast<uint16_t>(page_start(page) / 2 + at.row * columns() + at.column);
    set_crtc(crtc_register::cursor_high, static_cast<uint8_t>(location >> 8));
    set_crtc(crtc_register::cursor_low, static_cast<uint8_t>(location));
}

// One shape for all pages: high byte the start line, low byte the end line.
void BiosVideo::set_cursor_shape(uint16_t shape)
{
    m_machine.memory().set_word(bios_data_segment, bda::cursor_shape, shape);
    set_crtc(crtc_register::cursor_start, static_cast<uint8_t>(shape >> 8));
    set_crtc(crtc_register::cursor_end, static_cast<uint8_t>(shape));
}

// Callers must pass a page below pages(); nothing is checked here.
void BiosVideo::select_page(uint8_t page)
{
    auto& memory = m_machine.memory();
    memory.set_byte(bios_data_segment, bda::active_page, page);
    memory.set_word(bios_data_segment, bda::page_offset, page_start(page));
    auto start = static_cast<uint16_t>(page_start(page) / 2);
    set_crtc(crtc_register::start_high, static_cast<uint8_t>(start >> 8));
    set_crtc(crtc_register::start_low, static_cast<uint8_t>(start));
    // The new page has its own cursor position, so the hardware cursor has to follow.
    move_hardware_cursor(page);
}

// Both ends are inclusive, and nothing is written when left is past right.
void BiosVideo::fill_row(uint8_t page, int row, int left, int right, uint8_t attribute)
{
    auto& memory = m_machine.memory();
    for (int column = left; column <= right; ++column) {
        auto at = cell_offset(page, row, column);
        memory.set_byte(video_segment(), at, blank);
        memory.set_byte(video_segment(), static_cast<uint16_t>(at + 1), attribute);
    }
}

void BiosVideo::copy_row(uint8_t page, int from, int to, int left, int right)
{
    auto segment = video_segment();
    // Characters and attributes move together, two bytes a cell, with both ends included.
    m_machine.memory().copy({ segment, cell_offset(page, from, left) },
        { segment, cell_offset(page, to, left) }, static_cast<size_t>(right - left + 1) * 2);
}

// 06h up, 07h down, on the active page: AL lines (0 or the window's height or more blanks it),
// BH the attribute of the new lines, CH,CL to DH,DL the window. The cursor stays.
void BiosVideo::scroll(Registers const& registers, bool up)
{
    int const top = registers.ch();
    int const left = registers.cl();
    int const bottom = std::min<int>(registers.dh(), rows() - 1);
    int const right = std::min<int>(registers.dl(), columns() - 1);
    // Only the bottom and right edges were clamped, so a window that starts beyond the screen ends
    // up inverted and is left alone here.
    if (top > bottom || left > right)
        return;
    // The active page is a byte any program may have written, so it is brought into range for this
    // call without being corrected in memory.
    auto const page = m_machine.memory().byte(bios_data_segment, bda::active_page) % pages();
    auto const p = static_cast<uint8_t>(page);
    int const height = bottom - top + 1;
    int lines = registers.al();
    if (lines == 0 || lines > height)
        lines = height;
    // Rows are copied from the end they move towards, so each is read before it is overwritten.
    // For rows 5 to 10 and 2 lines, up copies 7 to 5 through 10 to 8 and blanks 9 and 10; down
    // copies 8 to 10 through 5 to 7 and blanks 5 and 6. When lines equals the height, nothing is
    // copied and the whole window is blanked.
    if (up) {
        for (int row = top; row + lines <= bottom; ++row)
            copy_row(p, row + lines, row, left, right);
        for (int row = bottom - lines + 1; row <= bottom; ++row)
            fill_row(p, row, left, right, registers.bh());
    } else {
        for (int row = bottom; row - lines >= top; --row)
            copy_row(p, row - lines, row, left, right);
        for (int row = top; row < top + lines; ++row)
            fill_row(p, row, left, right, registers.bh());
    }
}

// 09h and 0Ah: CX copies of AL from the cursor on, to the end of the page at most; the cursor
// stays and control codes are shown as their glyphs.
void BiosVideo::write_cells(Registers const& registers, bool with_attribute)
{
    auto& memory = m_machine.memory();
    auto page = page_of(registers.bh());
    auto at = cursor(page);
    // Cells are numbered through the page, so a run carries on into the next row. From row 24,
    // column 70 of 80x25, first is 1990; 20 copies would reach 2010, but the cap of 2000 leaves
    // ten. A count of 0, or a cursor beyond the page, writes nothing.
    int const first = at.row * columns() + at.column;
    int const last = std::min<int>(first + registers.cx, rows() * columns());
    for (int cell = first; cell < last; ++cell) {
        auto offset = static_cast<uint16_t>(page_start(page) + cell * 2);
        memory.set_byte(video_segment(), offset, registers.al());
        if (with_attribute)
            memory.set_byte(video_segment(), static_cast<uint16_t>(offset + 1), registers.bl());
    }
}

// 0Eh: a character with the cell's own attribute, the cursor advancing, wrapping after the last
// column and scrolling the page at the bottom (the new row takes the attribute under the cursor).
void BiosVideo::teletype(uint8_t character, uint8_t requested_page)
{
    auto& memory = m_machine.memory();
    auto page = page_of(requested_page);
    auto at = cursor(page);
    // The stored cursor may be off the screen, so the work starts from the nearest cell on it.
    int row = std::min<int>(at.row, rows() - 1);
    int column = std::min<int>(at.column, columns() - 1);
    switch (character) {
    case 0x07:
        if (m_bell)
            m_bell();
        // Returns without storing the cursor, so the bell leaves even an off-screen position as it
        // was.
        return;
    case 0x08:
        // Backspace only moves, stopping at column 0; it neither erases the cell nor goes back to
        // the row above.
        if (column > 0)
            --column;
        break;
    case 0x0A:
        ++row;
        break;
    case 0x0D:
        column = 0;
        break;
    default:
        memory.set_byte(video_segment(), cell_offset(page, row, column), character);
        // The wrap happens as soon as the last column is filled, not when the next character
        // arrives.
        if (++column == columns()) {
            column = 0;
            ++row;
        }
        break;
    }
    // The row began at rows() - 1 at most and grows by no more than one per call, so testing for
    // equality is enough.
    if (row == rows()) {
        // Read before the rows move, and from the cell where the cursor stood on entry; after the
        // copying, that place would hold another row's attribute.
        auto attribute = memory.byte(video_segment(),
            static_cast<uint16_t>(cell_offset(page, at.row < rows() ? at.row : rows() - 1,
                                      std::min<int>(at.column, columns() - 1))
                + 1));
        row = rows() - 1;
        for (int r = 0; r < row; ++r)
            copy_row(page, r + 1, r, 0, columns() - 1);
        fill_row(page, row, 0, columns() - 1, attribute);
    }
    set_cursor(page, { static_cast<uint8_t>(row), static_cast<uint8_t>(column) });
}

// 12h with BL = 10h: an EGA or later reports colour, 256 KiB and its switches; older adapters
// leave BL as it was, which is how programs tell them.
void BiosVideo::adapter_request(Registers& registers)
{
    if (registers.bl() != 0x10 || m_machine.options().adapter != Adapter::vga)
        return;
    registers.set_bh(0x00);
    registers.set_bl(0x03);
    registers.set_ch(0x00);
    registers.set_cl(0x09);
}

// 1Ah: a VGA answers AL = 1Ah with its display combination code; older adapters do not.
void BiosVideo::combination_code(Registers& registers)
{
    if (m_machine.options().adapter != Adapter::vga || registers.al() > 0x01)
        return;
    // AL = 01h is acknowledged as well, but the code passed in is not kept: a later read still
    // gives 08h.
    if (registers.al() == 0x00) {
        registers.set_bl(0x08);
        registers.set_bh(0x00);
    }
    registers.set_al(0x1A);
}

// Results go back in the caller's registers. A function with no case here changes none of them,
// and every call ends with an interrupt return.
Return BiosVideo::video_service(Registers& registers)
{
    auto& memory = m_machine.memory();
    switch (registers.ah()) {
    case 0x01:
        set_cursor_shape(registers.cx);
        break;
    case 0x02:
        // The position is stored as given, even beyond the screen: 03h hands it back unchanged,
        // while 08h and 0Eh clamp it as they use it.
        set_cursor(page_of(registers.bh()), { registers.dh(), registers.dl() });
        break;
    case 0x03: {
        auto at = cursor(page_of(registers.bh()));
        registers.dx = static_cast<uint16_t>((at.row << 8) | at.column);
        registers.cx = memory.word(bios_data_segment, bda::cursor_shape);
        break;
    }
    case 0x05:
        // Unlike the calls that go through page_of, a page out of range is ignored here, not
        // wrapped.
        if (registers.al() < pages())
            select_page(registers.al());
        break;
    case 0x06:
    case 0x07:
        scroll(registers, registers.ah() == 0x06);
        break;
    case 0x08: {
        auto page = page_of(registers.bh());
        auto at = cursor(page);
        // One word read gives both results: the character, at the lower address, lands in AL and
        // the attribute in AH.
        registers.ax = memory.word(video_segment(),
            cell_offset(page, std::min<int>(at.row, rows() - 1), std::min<int>(at.column, columns() - 1)));
        break;
    }
    case 0x09:
    case 0x0A:
        write_cells(registers, registers.ah() == 0x09);
        break;
    case 0x0E:
        teletype(registers.al(), registers.bh());
        break;
    case 0x0F:
        registers.set_ah(static_cast<uint8_t>(columns()));
        registers.set_al(memory.byte(bios_data_segment, bda::video_mode));
        registers.set_bh(memory.byte(bios_data_segment, bda::active_page));
        break;
    case 0x12:
        adapter_request(registers);
        break;
    case 0x1A:
        combination_code(registers);
        break;
    default:
        break;
    }
    return Return::interrupt_return;
}

} // namespace pc::machine

#include "zendaro/resident/popup_video.h"

namespace zendaro::resident {

namespace {

constexpr uint16_t status_port = 0x3DA;
constexpr uint8_t display_inactive = 0x01;
// A real adapter toggles the bit within a scan line; one that never does must not hang the
// window, so each wait gives up after this many reads.
constexpr int retrace_read_limit = 0x10000;
constexpr uint8_t monochrome_crtc_low = 0xB4;
constexpr int default_columns = 80;

constexpr uint8_t set_cursor_shape_function = 0x01;
constexpr uint8_t set_cursor_position_function = 0x02;
constexpr uint8_t read_cursor_function = 0x03;
constexpr uint8_t teletype_function = 0x0E;
constexpr uint8_t video_state_function = 0x0F;
constexpr uint8_t ega_information_function = 0x12;
constexpr uint8_t ega_information_request = 0x10;

constexpr uint8_t key_waiting_function = 0x01;
constexpr uint8_t read_key_function = 0x00;

} // namespace

PopupVideo::PopupVideo(ResidentProgram const& program)
    : m_program(&program)
{
}

// Takes the registers by value and returns the answer, so the caller's set keeps the values it
// asked with.
pc::machine::Registers PopupVideo::video_service(pc::machine::Registers registers) const
{
    return m_program->call(0x10, registers);
}

void PopupVideo::decide_video_segment() const
{
    uint8_t const crtc_low
        = m_program->memory().byte(pc::machine::bios_data_segment, pc::machine::bda::crtc_base);
    bool const monochrome = crtc_low == monochrome_crtc_low;
    m_program->set_word(state::video_segment,
        monochrome ? pc::machine::monochrome_video_segment : pc::machine::colour_video_segment);
    bool retrace = false;
    if (!monochrome) {
        // An EGA or VGA BIOS replaces the 10h in BL with its memory size. If BL comes back
        // unchanged nobody answered, and the adapter is an older colour one on which writes
        // outside the retrace show as snow.
        auto registers = m_program->registers();
        registers.set_ah(ega_information_function);
        registers.set_bl(ega_information_request);
        retrace = video_service(registers).bl() == ega_information_request;
    }
    m_program->set_byte(state::retrace_wait, retrace ? 1 : 0);
}

// A row is as long as the BIOS says the text mode's rows are: the screen may be any size.
uint16_t PopupVideo::cell_offset(int16_t row, int16_t column) const
{
    int columns = m_program->memory().word(pc::machine::bios_data_segment, pc::machine::bda::screen_columns);
    if (columns == 0)
        columns = default_columns;
    return static_cast<uint16_t>(((row - 1) * columns + (column - 1)) * 2);
}

// Returns as the inactive bit goes from 0 to 1, or when the read limits run out. The caller writes
// in either case, so a silent adapter costs time but loses no text.
void PopupVideo::wait_for_retrace() const
{
    auto& machine = m_program->machine();
    // Let a retrace that is under way end, so the cell goes in at the start of the next one.
    for (int reads = 0; reads < retrace_read_limit && (machine.in(status_port)&display_inactive); ++reads) { }
    // Interrupts stay off from here to the write: the retrace is too short to share.
    for (int reads = 0; reads < retrace_read_limit && !(machine.in(status_port)&display_inactive); ++reads) {
    }
}

void PopupVideo::write_at(std::span<uint8_t const> text, int16_t row, int16_t column, int16_t attribute) const
{
    auto& memory = m_program->memory();
    uint16_t const segment = video_segment();
    bool const retrace = retrace_wait();
    uint16_t offset = cell_offset(row, column);
    for (uint8_t character : text) {
        // One wait covers both bytes of a cell, and the next cell waits for a new retrace.
        if (retrace)
            wait_for_retrace();
        memory.set_byte(segment, offset, character);
        memory.set_byte(segment, static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(attribute & 0xFF));
        offset = static_cast<uint16_t>(offset + 2);
    }
}

void PopupVideo::write_at(Text text, int16_t row, int16_t column, int16_t attribute) const
{
    TextStore const store(*m_program);
    // The bytes are drawn before use_up, since a temporary text may not be read after it has been
    // given up.
    write_at(store.bytes(text), row, column, attribute);
    store.use_up(text);
}

void PopupVideo::copy_block(uint16_t source_segment, uint16_t source_offset, uint16_t target_segment,
    uint16_t target_offset, uint16_t count) const
{
    auto& memory = m_program->memory();
    // The sums are taken in 32 bits so that they cannot wrap. Offset FFF0h with 10h bytes just
    // fits; with 11h bytes the loop below takes over and goes from FFFFh on to 0000h.
    if (uint32_t { source_offset } + count <= 0x10000 && uint32_t { target_offset } + count <= 0x10000) {
        memory.copy({ source_segment, source_offset }, { target_segment, target_offset }, count);
        return;
    }
    for (uint16_t i = 0; i < count; ++i) {
        auto const from = static_cast<uint16_t>(source_offset + i);
        auto const to = static_cast<uint16_t>(target_offset + i);
        memory.set_byte(target_segment, to, memory.byte(source_segment, from));
    }
}

void PopupVideo::save_rectangle(int16_t top, int16_t left, int16_t bottom, int16_t right) const
{
    // Columns 10 to 20 are 11 cells, so (20 - 10) * 2 + 2 = 22 bytes, and the third row starts at
    // 44 in the buffer. Rows are packed without gaps.
    auto const row_length = static_cast<uint16_t>((right - left) * 2 + 2);
    for (int16_t row = top; row <= bottom; ++row) {
        auto const buffer_offset = static_cast<uint16_t>((row - top) * row_length);
        copy_block(video_segment(), cell_offset(row, left), screen_buffer(), buffer_offset, row_length);
    }
}

// The buffer does not record where its cells came from, so the four edges must be the same as in
// the save_rectangle call before it.
void PopupVideo::restore_rectangle(int16_t top, int16_t left, int16_t bottom, int16_t right) const
{
    auto const row_length = static_cast<uint16_t>((right - left) * 2 + 2);
    for (int16_t row = top; row <= bottom; ++row) {
        auto const buffer_offset = static_cast<uint16_t>((row - top) * row_length);
        copy_block(screen_buffer(), buffer_offset, video_segment(), cell_offset(row, left), row_length);
    }
}

int16_t PopupVideo::poll_key() const
{
    auto registers = m_program->registers();
    registers.set_ah(key_waiting_function);
    // The zero flag means that no key is waiting. Asking first matters because the read below
    // would otherwise block.
    if (m_program->call(0x16, registers).zero())
        return 0;
    registers = m_program->registers();
    registers.set_ah(read_key_function);
    auto const key = m_program->call(0x16, registers);
    if (key.al() != 0)
        return key.al();
    // Extended keys have character 0 and are told apart by their scan code: left arrow, 4Bh,
    // becomes -75. The minus sign keeps them clear of the characters 1 to 255.
    return static_cast<int16_t>(-key.ah());
}

int16_t PopupVideo::wait_for_key() const
{
    for (;;) {
        if (int16_t const key = poll_key())
            return key;
        // Lets the machine handle its next event between polls, as only an interrupt can bring a
        // new key.
        m_program->wait_for_event();
    }
}

// The BIOS keeps a cursor position for each page, so the cursor calls ask for the page on display
// each time and do not assume the first.
uint8_t PopupVideo::active_page() const
{
    auto registers = m_program->registers();
    registers.set_ah(video_state_function);
    return video_service(registers).bh();
}

CursorState PopupVideo::save_cursor() const
{
    auto registers = m_program->registers();
    registers.set_ah(read_cursor_function);
    registers.set_bh(active_page());
    auto const answer = video_service(registers);
    return { answer.cx, answer.dx };
}

int16_t PopupVideo::cursor_row() const
{
    // The BIOS counts from 0 and callers from 1: a position of 0A05h is row 11, column 6.
    return static_cast<int16_t>((save_cursor().position >> 8) + 1);
}

int16_t PopupVideo::cursor_column() const
{
    return static_cast<int16_t>((save_cursor().position & 0xFF) + 1);
}

// Takes the two values as save_cursor returned them, still in BIOS form, so no 1 is subtracted
// here as in move_cursor. The shape call has no page number.
void PopupVideo::restore_cursor(uint16_t shape, uint16_t position) const
{
    auto registers = m_program->registers();
    registers.set_ah(set_cursor_position_function);
    registers.set_bh(active_page());
    registers.dx = position;
    video_service(registers);
    registers = m_program->registers();
    registers.set_ah(set_cursor_shape_function);
    registers.cx = shape;
    video_service(registers);
}

void PopupVideo::move_cursor(int16_t row, int16_t column) const
{
    auto registers = m_program->registers();
    registers.set_ah(set_cursor_position_function);
    registers.set_bh(active_page());
    registers.set_dh(static_cast<uint8_t>(row - 1));
    registers.set_dl(static_cast<uint8_t>(column - 1));
    video_service(registers);
}

// The lines are scan lines within the character cell, counted from 0 at the top, and go to the
// BIOS unchanged.
void PopupVideo::set_cursor_shape(int16_t start_line, int16_t end_line) const
{
    auto registers = m_program->registers();
    registers.set_ah(set_cursor_shape_function);
    registers.set_ch(static_cast<uint8_t>(start_line));
    registers.set_cl(static_cast<uint8_t>(end_line));
    video_service(registers);
}

void PopupVideo::bell() const
{
    auto registers = m_program->registers();
    registers.set_ah(teletype_function);
    // Teletype output treats 07h as a signal: it sounds the speaker, prints nothing and leaves the
    // cursor where it is.
    registers.set_al(0x07);
    registers.set_bh(active_page());
    video_service(registers);
}

} // namespace zendaro::resident

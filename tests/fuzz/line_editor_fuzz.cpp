// Random keys into the line editor and input_text: no input may crash the console, move the
// cursor off the screen or touch rows above the text viewport.

#include "address/console/console.h"
#include "address/console/service_error.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Plays the fuzz data as key codes, two bytes each; past the end every key is Enter, so each
// read ends and input_text accepts the empty line.
class DataKeys : public pc::KeySource {
public:
    DataKeys(uint8_t const* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    pc::KeyCode read_key() override
    {
        if (m_at + 2 > m_size)
            return pc::key::enter;
        auto key = pc::make_key(m_data[m_at], m_data[m_at + 1]);
        m_at += 2;
        return key;
    }
    bool key_waiting() override { return m_at + 2 <= m_size; }
    void discard_typeahead() override { }
    void pause(int) override { }

private:
    uint8_t const* m_data;
    size_t m_size;
    size_t m_at { 0 };
};

class QuietDisplay : public pc::Display {
public:
    void beep() override { }
    bool monochrome() const override { return false; }
    void present() override { }
};

constexpr uint8_t marker = 0xB1;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size < 3)
        return 0;
    pc::Screen screen;
    QuietDisplay display;
    DataKeys keys(data + 3, size - 3);
    address::Console console(screen, keys, display);

    int top = 1 + data[0] % 25;
    int bottom = top + data[1] % (26 - top);
    console.set_viewport(top, bottom);
    if (top > 1)
        screen.fill_rows(1, top - 1, marker, 0x07);
    console.locate(
        (data[2] & 1) && bottom < 25 ? 25 : top + data[2] / 2 % (bottom - top + 1), 1 + data[2] % 80);

    try {
        console.line_input(" ");
        console.input_text(" ");
    } catch (address::ProgramEnd const&) {
        return 0;
    }
    if (console.cursor_row() < 1 || console.cursor_row() > 25 || console.cursor_column() < 1
        || console.cursor_column() > 81)
        std::abort();
    for (int row = 1; row < top; ++row) {
        for (int column = 1; column <= 80; ++column) {
            if (screen.character(row, column) != marker)
                std::abort();
        }
    }
    return 0;
}

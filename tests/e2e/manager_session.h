#pragma once

// The address book manager run for real in a pseudo-terminal: starting it in a scratch
// directory with a chosen LPT1, waiting for its screens, database files built from records,
// a screen layout to compare cell for cell, and a pseudo-terminal that stands in for a printer
// device. Shared by the manager's end-to-end tests.

#include "harness/terminal.h"
#include "pc/screen.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace testing_support {

constexpr uint8_t title_colours = 0x70; // black on light grey
constexpr uint8_t text_colours = 0x1F; // white on blue
constexpr uint8_t notice_colours = 0x9F; // blinking white on blue
constexpr uint8_t dos_colours = 0x07; // light grey on black

// Starts `address` with `arguments` in `directory`; LPT1 is `lpt1`, or the machine's default
// when it is nullopt (PC_LPT1 unset).
inline e2e::Terminal start_manager(std::filesystem::path const& directory, std::vector<std::string> arguments,
    std::optional<std::string> lpt1 = std::nullopt, std::string initial_output = {})
{
    e2e::Options options;
    options.working_directory = directory.string();
    options.initial_output = std::move(initial_output);
    // The program inherits this process's environment; only an override can be passed.
    unsetenv("PC_LPT1");
    if (lpt1)
        options.environment.emplace_back("PC_LPT1", *lpt1);
    arguments.insert(arguments.begin(), e2e::built_program("address"));
    return e2e::Terminal(std::move(arguments), options);
}

// The main menu waits for the choice with an empty answer.
inline bool at_main_menu(e2e::Terminal const& t)
{
    return t.cursor_row() == 16 && t.cursor_column() == 38 && t.text(16, 25, 14) == "Your Choice:  "
        && t.text(3, 29, 24) == "M  A  I  N    M  E  N  U";
}

// The cursor waits right after `prompt` at the start of `row`.
inline bool waits_after(e2e::Terminal const& t, int row, std::string_view prompt)
{
    auto column = static_cast<int>(prompt.size()) + 1;
    return t.cursor_row() == row && t.cursor_column() == column
        && t.text(row, 1, static_cast<int>(prompt.size())) == prompt;
}

inline bool wait_for_main_menu(e2e::Terminal& t)
{
    return t.wait_for(at_main_menu);
}

inline bool wait_for_prompt(e2e::Terminal& t, int row, std::string_view prompt)
{
    return t.wait_for([row, prompt](e2e::Terminal const& s) { return waits_after(s, row, prompt); });
}

constexpr std::string_view entry_labels[10]
    = { "Company Name: ", "Last Name...: ", "First Name..: ", "Address1....: ", "Address2....: ",
          "City........: ", "State.......: ", "Zip.........: ", "Phone.......: ", "Fax.........: " };
constexpr int entry_lengths[10] = { 30, 15, 15, 30, 30, 15, 2, 10, 18, 18 };
constexpr char shade = '\xB1';

// Types the ten fields of the add screen, each once its entry waits (typed from column 15).
[[nodiscard]] inline bool enter_fields(e2e::Terminal& t, std::array<std::string, 10> const& typed)
{
    for (int field = 0; field < 10; ++field) {
        int row = 7 + field;
        auto label = entry_labels[field];
        if (!t.wait_for([row, label](e2e::Terminal const& s) {
                return s.cursor_row() == row && s.cursor_column() == 15 && s.text(row, 1, 14) == label;
            }))
            return false;
        t.type(typed[static_cast<size_t>(field)] + "\r");
    }
    return true;
}

// Ten fields in file order: company, last_name, first_name, address1, address2, city, state,
// zip, phone, fax.
using Record = std::array<std::string, 10>;

inline Record record(
    std::string company, std::string last_name = {}, std::string first_name = {}, std::string city = {})
{
    Record fields;
    fields[0] = std::move(company);
    fields[1] = std::move(last_name);
    fields[2] = std::move(first_name);
    fields[5] = std::move(city);
    return fields;
}

// The database file the manager writes for `records`.
inline std::string database_file(std::vector<Record> const& records)
{
    std::string bytes = " " + std::to_string(records.size()) + " \r\n";
    for (auto const& fields : records) {
        for (auto const& field : fields)
            bytes += field + "\r\n";
    }
    return bytes;
}

// What the screen should show: cells given by the layout, the rest left unchecked.
class ExpectedScreen {
public:
    void fill_rows(int top, int bottom, uint8_t attribute)
    {
        for (int row = top; row <= bottom; ++row) {
            for (int column = 1; column <= pc::screen_columns; ++column)
                put_cell(row, column, pc::blank, attribute);
        }
    }
    // `text` in code page 437 bytes.
    void put(int row, int column, std::string_view text, uint8_t attribute)
    {
        for (char c : text)
            put_cell(row, column++, static_cast<uint8_t>(c), attribute);
    }

    // Every cell the layout gives, with the first that differs named.
    ::testing::AssertionResult shown_by(e2e::Terminal const& terminal) const
    {
        pc::Screen actual;
        terminal.copy_to(actual);
        for (int row = 1; row <= pc::screen_rows; ++row) {
            for (int column = 1; column <= pc::screen_columns; ++column) {
                auto const& want = m_cells[index(row, column)];
                if (!want)
                    continue;
                auto character = actual.character(row, column);
                auto attribute = actual.attribute(row, column);
                if (character != want->character || attribute != want->attribute) {
                    char difference[96];
                    std::snprintf(difference, sizeof difference,
                        "row %d, column %d: character %d attribute %02Xh, expected character %d attribute "
                        "%02Xh\n",
                        row, column, character, attribute, want->character, want->attribute);
                    return ::testing::AssertionFailure() << difference << terminal.screen_text();
                }
            }
        }
        return ::testing::AssertionSuccess();
    }

private:
    struct Expected {
        uint8_t character;
        uint8_t attribute;
    };
    static size_t index(int row, int column)
    {
        return static_cast<size_t>((row - 1) * pc::screen_columns + (column - 1));
    }
    void put_cell(int row, int column, uint8_t character, uint8_t attribute)
    {
        m_cells[index(row, column)] = Expected { character, attribute };
    }

    std::array<std::optional<Expected>, pc::screen_rows * pc::screen_columns> m_cells {};
};

// The frame of every screen: title bar, status bar with `database_name`, blue text area.
inline ExpectedScreen frame(std::string_view database_name)
{
    ExpectedScreen screen;
    screen.fill_rows(1, 1, title_colours);
    screen.put(1, 35, "ZENDARO! V1.0", title_colours);
    screen.fill_rows(2, 23, text_colours);
    screen.fill_rows(24, 24, title_colours);
    screen.put(24, 1, " DATABASE: ", title_colours);
    screen.put(24, 12, database_name, title_colours);
    return screen;
}

// A pseudo-terminal pair whose slave stands in for a printer device: raw, so the bytes the
// program sends arrive unchanged at the master.
class PseudoTerminalPrinter {
public:
    PseudoTerminalPrinter()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        m_slave_path = ptsname(m_master);
        // Held open so the raw settings stay while the program opens and closes the device.
        m_slave = ::open(m_slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings {};
        if (m_slave < 0 || tcgetattr(m_slave, &settings) != 0)
            throw std::runtime_error("cannot open the pseudo-terminal's slave");
        cfmakeraw(&settings);
        tcsetattr(m_slave, TCSANOW, &settings);
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~PseudoTerminalPrinter()
    {
        ::close(m_slave);
        ::close(m_master);
    }
    PseudoTerminalPrinter(PseudoTerminalPrinter const&) = delete;
    PseudoTerminalPrinter& operator=(PseudoTerminalPrinter const&) = delete;

    std::string const& slave_path() const { return m_slave_path; }

    // Takes up to `limit` of the bytes the program has printed so far, without waiting.
    std::string read_available(size_t limit = 1 << 20)
    {
        std::string bytes;
        char buffer[4096];
        while (bytes.size() < limit) {
            auto wanted = std::min(sizeof buffer, limit - bytes.size());
            auto count = ::read(m_master, buffer, wanted);
            if (count <= 0)
                break;
            bytes.append(buffer, static_cast<size_t>(count));
        }
        return bytes;
    }

private:
    int m_master { -1 };
    int m_slave { -1 };
    std::string m_slave_path;
};

} // namespace testing_support

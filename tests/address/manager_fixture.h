#pragma once

// One manager run without a terminal: a PC screen, scripted keys, a database file in a fresh
// temp directory on the host file system, and a printer port that keeps what it is sent and can
// fail on cue. Shared by the manager's tests.

#include "address/console/console.h"
#include "address/console/printer.h"
#include "address/console/service_error.h"
#include "address/console/text_file.h"
#include "address/manager.h"
#include "host/posix_file_system.h"
#include "pc/printer_port.h"
#include "pc/screen.h"
#include "support/golden_screen.h"
#include "support/headless.h"
#include "support/memory_printer_port.h"
#include "support/scratch_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

// Scripted keys that can also run a step of the test while the program waits at a chosen point.
class StagedKeys : public ScriptedKeys {
public:
    StagedKeys& type(std::string_view text)
    {
        ScriptedKeys::type(text);
        m_queued += text.size();
        return *this;
    }
    StagedKeys& press(pc::KeyCode key)
    {
        ScriptedKeys::press(key);
        ++m_queued;
        return *this;
    }
    // Runs `action` when the program asks for the key scripted next.
    StagedKeys& when_waiting(std::function<void()> action)
    {
        m_actions.emplace_back(m_queued, std::move(action));
        return *this;
    }

    pc::KeyCode read_key() override
    {
        while (m_next_action < m_actions.size() && m_actions[m_next_action].first == m_read)
            m_actions[m_next_action++].second();
        ++m_read;
        return ScriptedKeys::read_key();
    }

private:
    size_t m_queued { 0 };
    size_t m_read { 0 };
    size_t m_next_action { 0 };
    std::vector<std::pair<size_t, std::function<void()>>> m_actions;
};

// The cells and cursor of a screen at one moment.
struct ScreenCopy {
    void take(pc::Screen const& from)
    {
        std::copy(from.bytes().begin(), from.bytes().end(), cells.begin());
        screen.set_cursor(from.cursor_row(), from.cursor_column());
        taken = true;
    }

    std::array<uint8_t, pc::screen_bytes> cells {};
    pc::Screen screen { cells };
    bool taken { false };
};

// A database file's bytes: the count line, then each text as one CR LF line.
inline std::string database_bytes(int count, std::initializer_list<std::string_view> lines)
{
    std::string bytes = " " + std::to_string(count) + " \r\n";
    for (auto line : lines) {
        bytes += line;
        bytes += "\r\n";
    }
    return bytes;
}

// The ten lines of a record whose other fields are empty.
inline std::string record_lines(std::string_view company, std::string_view last_name = {},
    std::string_view first_name = {}, std::string_view city = {})
{
    std::string lines;
    std::string_view values[10] = { company, last_name, first_name, {}, {}, city };
    for (auto value : values) {
        lines += value;
        lines += "\r\n";
    }
    return lines;
}

// Runs the test inside its temp directory, so the database file has a short relative name.
class WorkingDirectory {
public:
    explicit WorkingDirectory(std::filesystem::path const& path)
        : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    ~WorkingDirectory() { std::filesystem::current_path(m_previous); }
    WorkingDirectory(WorkingDirectory const&) = delete;
    WorkingDirectory& operator=(WorkingDirectory const&) = delete;

private:
    std::filesystem::path m_previous;
};

class ManagerTest : public ::testing::Test {
protected:
    std::filesystem::path database_path() const { return directory.path() / "ADDRESS.DAT"; }
    std::string database_name() const { return "ADDRESS.DAT"; }

    // The screen as it is when the program waits for the key scripted next.
    ScreenCopy const& screen_when_waiting()
    {
        m_copies.push_back(std::make_unique<ScreenCopy>());
        auto* copy = m_copies.back().get();
        keys.when_waiting([this, copy] { copy->take(screen); });
        return *copy;
    }
    // The database file as it is when the program waits for the key scripted next.
    std::string const& database_when_waiting()
    {
        m_files.push_back(std::make_unique<std::string>());
        auto* bytes = m_files.back().get();
        keys.when_waiting([this, bytes] { *bytes = database(); });
        return *bytes;
    }

    void write_database(std::string_view bytes) { put_file(database_path(), bytes); }
    std::string database() const { return file_bytes(database_path()); }

    address::Manager& manager()
    {
        if (!m_manager)
            m_manager = std::make_unique<address::Manager>(console, file, printer, database_name());
        return *m_manager;
    }
    // Runs the manager until it ends; every key it reads must have been scripted.
    int run() { return manager().run(); }
    // Runs the manager with a database given name; its other tests use database_name().
    int run_on(std::string name)
    {
        m_manager = std::make_unique<address::Manager>(console, file, printer, std::move(name));
        return run();
    }

    // The text of `length` cells from (row, column).
    std::string text_at(int row, int column, int length) const { return screen.text(row, column, length); }
    // Row `row` without its trailing blanks.
    std::string row_text(int row) const
    {
        auto text = screen.row_text(row);
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }

    ScratchDirectory directory;
    WorkingDirectory working_directory { directory.path() };
    host::PosixFileSystem files;
    pc::Screen screen;
    StagedKeys keys;
    HeadlessDisplay display;
    address::Console console { screen, keys, display };
    address::TextFile file { files };
    MemoryPrinterPort port;
    address::Printer printer { port };

private:
    std::unique_ptr<address::Manager> m_manager;
    std::vector<std::unique_ptr<ScreenCopy>> m_copies;
    std::vector<std::unique_ptr<std::string>> m_files;
};

} // namespace testing_support

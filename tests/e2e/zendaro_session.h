#pragma once

// The resident lookup run for real: `zendaro` started in a pseudo-terminal with /bin/sh as the
// shell it hosts, a scratch directory for the database file and a private runtime directory for
// its machine, so tests can run side by side. Also the window's fixed texts and a whole-screen
// snapshot to show that a restore put back every cell.

#include "harness/terminal.h"
#include "support/scratch_directory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace testing_support {

constexpr std::string_view zendaro_banner = "ZENDARO! v1.0 - address lookup, Ctrl+Alt+A";
constexpr std::string_view shell_prompt = "$ ";
constexpr std::string_view hot_key = "\x1b\x01"; // Ctrl+Alt+A as xterm sends it

// The window's rows 3..18 as UTF-8, each written at column 2.
inline std::array<std::string, 16> const& initial_window()
{
    static std::array<std::string, 16> const rows = [] {
        std::string border;
        for (int i = 0; i < 45; ++i)
            border += "═";
        auto value_row = [](std::string_view label, std::string_view value = {}) {
            std::string row = "│ " + std::string(label) + " " + std::string(value);
            row += std::string(34 - value.size(), ' ') + "│";
            return row;
        };
        return std::array<std::string, 16> {
            "╒" + border + "╕",
            "│            ZENDARO! v1.0 -                  │",
            "╞" + border + "╡",
            value_row("Company.:", "READY FOR SEARCH"),
            value_row("Last....:"),
            value_row("First...:"),
            value_row("Address1:"),
            value_row("Address2:"),
            value_row("City....:"),
            value_row("State...:"),
            value_row("ZIP.....:"),
            value_row("Phone...:"),
            value_row("FAX.....:"),
            "╞" + border + "╡",
            "│ [C]o [L]ast [N]ext [E]xit   T:     C:       │",
            "╘" + border + "╛",
        };
    }();
    return rows;
}

// The window's text as drawn by the first pop-up, in black on light grey.
inline bool shows_initial_window(e2e::Terminal const& t)
{
    auto const& rows = initial_window();
    for (int i = 0; i < 16; ++i) {
        if (t.text(3 + i, 2, 47) != rows[static_cast<size_t>(i)])
            return false;
    }
    return true;
}

// Any sign of the window: its top border.
inline bool shows_window(e2e::Terminal const& t)
{
    return t.text(3, 2, 2) == "╒═" && t.text(17, 4, 4) == "[C]o";
}

// The field values shown at a match, rows 6..15 from column 14.
inline std::string shown_value(e2e::Terminal const& t, int row)
{
    auto text = t.text(row, 14, 34);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// East Asian wide characters, enough for the tests' texts.
inline bool is_wide(char32_t glyph)
{
    return (glyph >= 0x1100 && glyph <= 0x115F) || (glyph >= 0x2E80 && glyph <= 0xA4CF)
        || (glyph >= 0xAC00 && glyph <= 0xD7A3) || (glyph >= 0xF900 && glyph <= 0xFAFF)
        || (glyph >= 0xFF00 && glyph <= 0xFF60) || (glyph >= 0x20000 && glyph <= 0x3FFFD);
}

// Every cell of the screen and the cursor, to compare a screen before and after a window. The
// right half of a wide character is compared by its glyph only: the emulator keeps there the
// colours of whatever was in that cell before the wide character was written, which a real
// terminal never shows.
class Snapshot {
public:
    explicit Snapshot(e2e::Terminal const& t)
        : m_cursor { t.cursor_row(), t.cursor_column() }
        , m_cursor_visible(t.cursor_visible())
    {
        for (int row = 1; row <= t.rows(); ++row) {
            for (int column = 1; column <= t.columns(); ++column)
                m_cells.push_back(t.cell(row, column));
        }
        m_columns = t.columns();
        m_text = t.screen_text();
    }

    ::testing::AssertionResult same_as(e2e::Terminal const& t) const
    {
        Snapshot now(t);
        for (size_t i = 0; i < m_cells.size() && i < now.m_cells.size(); ++i) {
            auto const& a = m_cells[i];
            auto const& b = now.m_cells[i];
            bool const right_half = i % static_cast<size_t>(m_columns) != 0 && is_wide(m_cells[i - 1].glyph);
            bool const same_look = a.foreground == b.foreground && a.background == b.background
                && a.blink == b.blink && a.bold == b.bold && a.underline == b.underline && a.reverse == b.reverse;
            if (a.glyph != b.glyph || (!right_half && !same_look)) {
                char difference[160];
                std::snprintf(difference, sizeof difference,
                    "row %zu, column %zu: U+%04X fg %d bg %d, was U+%04X fg %d bg %d\n",
                    i / static_cast<size_t>(m_columns) + 1, i % static_cast<size_t>(m_columns) + 1,
                    static_cast<unsigned>(b.glyph), b.foreground, b.background, static_cast<unsigned>(a.glyph),
                    a.foreground, a.background);
                return ::testing::AssertionFailure() << difference << "now:\n"
                                                     << now.m_text << "\nbefore:\n"
                                                     << m_text;
            }
        }
        if (m_cursor != now.m_cursor || m_cursor_visible != now.m_cursor_visible) {
            return ::testing::AssertionFailure()
                << "cursor at " << now.m_cursor.first << "," << now.m_cursor.second
                << (now.m_cursor_visible ? "" : " hidden") << ", was " << m_cursor.first << ","
                << m_cursor.second << (m_cursor_visible ? "" : " hidden");
        }
        return ::testing::AssertionSuccess();
    }

private:
    std::vector<e2e::Cell> m_cells;
    std::pair<int, int> m_cursor;
    bool m_cursor_visible;
    int m_columns { 0 };
    std::string m_text;
};

// A scratch directory for the files, a private runtime directory (mode 0700) for the machine, and
// one for what a sanitizer build has to say: its reports would otherwise land on the screen.
struct ZendaroSession {
    ScratchDirectory directory;
    ScratchDirectory runtime;
    ScratchDirectory sanitizer_logs;

    ZendaroSession() = default;
    ZendaroSession(ZendaroSession const&) = delete;
    ZendaroSession& operator=(ZendaroSession const&) = delete;
    // Only the warning that fibers are not fully supported is expected; any real report fails.
    ~ZendaroSession()
    {
        for (auto const& name : names_in(sanitizer_logs.path())) {
            auto report = file_bytes(sanitizer_logs.path() / name);
            std::string rest;
            size_t start = 0;
            while (start < report.size()) {
                auto end = report.find('\n', start);
                if (end == std::string::npos)
                    end = report.size();
                auto line = report.substr(start, end - start);
                if (line.find("doesn't fully support makecontext/swapcontext") == std::string::npos)
                    rest += line + "\n";
                start = end + 1;
            }
            if (!rest.empty())
                ADD_FAILURE() << "sanitizer report " << name << ":\n" << rest;
        }
    }

    std::string path(std::string_view name) const { return directory / name; }

    // /bin/sh with a plain prompt as the shell; the built programs on its PATH.
    e2e::Options options(std::vector<std::pair<std::string, std::string>> extra = {}) const
    {
        // The program inherits this process's environment; only overrides can be passed.
        unsetenv("ENV");
        unsetenv("PC_MACHINE");
        e2e::Options options;
        options.working_directory = directory.path().string();
        std::string path = std::filesystem::path(e2e::built_program("zendaro")).parent_path().string();
        if (char const* inherited = std::getenv("PATH"))
            path += std::string(":") + inherited;
        options.environment = { { "PC_SHELL", "/bin/sh" }, { "PS1", std::string(shell_prompt) },
            { "XDG_RUNTIME_DIR", runtime.path().string() }, { "PATH", path } };
        for (char const* sanitizer : { "ASAN_OPTIONS", "UBSAN_OPTIONS" }) {
            std::string settings = std::getenv(sanitizer) ? std::getenv(sanitizer) : "";
            settings += (settings.empty() ? "" : ":") + std::string("log_path=") + (sanitizer_logs.path() / "report").string();
            options.environment.emplace_back(sanitizer, settings);
        }
        for (auto& variable : extra)
            options.environment.push_back(std::move(variable));
        return options;
    }

    e2e::Terminal start(std::vector<std::string> arguments, e2e::Options options) const
    {
        arguments.insert(arguments.begin(), e2e::built_program("zendaro"));
        return e2e::Terminal(std::move(arguments), std::move(options));
    }
    e2e::Terminal start(std::vector<std::string> arguments) const { return start(std::move(arguments), options()); }

    // The machine files left in the runtime directory.
    std::vector<std::string> machines() const { return names_in(runtime.path()); }
};

// The shell waits at its prompt on `row` with nothing typed.
inline bool at_prompt(e2e::Terminal const& t, int row)
{
    return t.cursor_row() == row && t.cursor_column() == 3 && t.text(row, 1, 2) == shell_prompt;
}

// zendaro started on a book of one record (ACME CORP, SMITH), its shell's prompt on row 2.
inline e2e::Terminal start_on_one_record(ZendaroSession const& session)
{
    put_file(session.path("ADDRESS.DAT"), " 1 \r\nACME CORP\r\nSMITH\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
    auto t = session.start({ "ADDRESS.DAT" });
    EXPECT_TRUE(t.wait_for([](e2e::Terminal const& s) { return at_prompt(s, 2); })) << t.screen_text();
    return t;
}

// Types a command at the prompt and waits for the prompt that follows its output on `next_row`.
[[nodiscard]] inline bool run_command(e2e::Terminal& t, std::string_view command, int next_row)
{
    t.type(std::string(command) + "\r");
    return t.wait_for([next_row](e2e::Terminal const& s) { return at_prompt(s, next_row); });
}

// A program run with no terminal at all (its own session, no controlling terminal), its
// standard input empty and its outputs read apart.
struct PlainRun {
    int status { -1 };
    std::string output;
    std::string errors;
};

inline PlainRun run_without_terminal(std::vector<std::string> argv, std::string const& directory)
{
    int output[2];
    int errors[2];
    if (pipe2(output, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0)
        return {};
    std::vector<char*> arguments;
    for (auto& argument : argv)
        arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int nothing = ::open("/dev/null", O_RDONLY);
        dup2(nothing, STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        dup2(errors[1], STDERR_FILENO);
        if (chdir(directory.c_str()) == 0)
            execv(arguments[0], arguments.data());
        _exit(127);
    }
    ::close(output[1]);
    ::close(errors[1]);
    PlainRun run;
    pollfd fds[2] = { { output[0], POLLIN, 0 }, { errors[0], POLLIN, 0 } };
    int open_pipes = 2;
    while (open_pipes > 0 && poll(fds, 2, 5000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            auto count = ::read(fds[i].fd, buffer, sizeof buffer);
            if (count <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            } else {
                (i == 0 ? run.output : run.errors).append(buffer, static_cast<size_t>(count));
            }
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0)
            ::close(fd.fd);
    }
    int status = 0;
    if (open_pipes > 0)
        kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

} // namespace testing_support

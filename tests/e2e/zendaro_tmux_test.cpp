// The hosted shell against plain tmux: the same command run in a tmux pane of its own and in
// `zendaro` inside another pane must leave the same cells, rendition included, as tmux captures
// them (capture-pane -e). The window opened over them must put them back exactly.

#include "harness/terminal.h"
#include "support/scratch_directory.h"
#include "zendaro_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing_support::ScratchDirectory;

// Gives the text back as one single-quoted shell word. A quote inside ends the quoted part, stands
// escaped on its own and starts a new part, so it's becomes 'it'\''s'. The result can be quoted
// again, which the commands below rely on: a path inside a script inside `sh -c` inside the tmux
// command line.
std::string shell_quoted(std::string_view text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A tmux server of the test's own, with no configuration read.
class Tmux {
public:
    // Only names the socket. The server itself comes up with the first session that start()
    // creates; until then run() finds nothing to talk to and gives an empty string.
    Tmux()
        : m_socket((m_directory / "tmux.socket"))
    {
    }
    // Ends every session and what runs in it while the socket's directory still exists, since
    // members are destroyed after this body. Copies are forbidden because a copy's end would kill
    // the server under the other object.
    ~Tmux() { run("kill-server"); }
    Tmux(Tmux const&) = delete;
    Tmux& operator=(Tmux const&) = delete;

    static bool available() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

    // Runs one tmux command through the shell and returns what it printed. The arguments are
    // pasted in as they are, so the caller quotes whatever the shell must not split. Errors and
    // the exit status are dropped: a command that failed looks like one that printed nothing, and
    // callers notice by the text they miss.
    std::string run(std::string const& arguments) const
    {
        std::string command = "tmux -f /dev/null -S " + shell_quoted(m_socket) + " " + arguments + " 2>/dev/null";
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
                out.append(buffer, n);
            pclose(pipe);
        }
        return out;
    }

    // A detached 80x25 session running `command` under /bin/sh.
    void start(std::string const& name, std::string const& command) const
    {
        // The size is fixed so that both panes wrap and scroll at the same places; without it
        // their cells could not be compared. The name goes in unquoted and must stay a plain word.
        run("new-session -d -x 80 -y 25 -s " + name + " " + shell_quoted(command));
        // Needs a running server, hence after new-session. The panes' commands set TERM themselves
        // through env, so this does not decide what the compared programs see.
        run("set-option -t " + name + " -g default-terminal tmux-256color");
    }

    // With -e the capture holds the escape sequences of the rendition, and text() leaves them out.
    // Waiting is done on text(), where no sequence can split the words looked for.
    std::string capture(std::string const& name) const { return run("capture-pane -p -e -t " + name); }
    std::string text(std::string const& name) const { return run("capture-pane -p -t " + name); }
    // The screen's lines, or with `history` the scrollback's before them.
    std::vector<std::string> lines(std::string const& name, bool history = false) const
    {
        std::vector<std::string> out;
        // Blanks at the ends kept: tmux drops some it wrote and not others.
        std::string text = run(std::string("capture-pane -p -e -N ") + (history ? "-S - " : "") + "-t " + name);
        size_t start = 0;
        // A newline at the very end adds no empty line, while empty lines between others are kept:
        // "a\n\nb\n" gives "a", "" and "b". A last line without a newline runs to the end of the
        // text.
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            out.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }

    // Asks for the pane's plain text up to 200 times, 25 ms apart, so it gives up after five
    // seconds at the earliest; the time of the tmux calls comes on top. The predicate may ignore
    // the text and ask tmux something else.
    bool wait_for(std::string const& name, std::function<bool(std::string const&)> const& done) const
    {
        for (int i = 0; i < 200; ++i) {
            if (done(text(name)))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

private:
    // Must stay declared before m_socket, whose path is built from it in the constructor's
    // initializer.
    ScratchDirectory m_directory;
    std::string m_socket;
};

// A line as tmux captures it, each character with the full rendition in force there spelt out
// the same way, whatever sequences the capture used to get there; blanks at the end in the
// default rendition dropped. Two captures of the same cells give the same text.
std::string spelt_out(std::string_view line)
{
    // The rendition in force while a line is read. An empty string stands for the default, and the
    // styles are a sorted set, so the order in which a capture switched them on makes no
    // difference. Bold, underlined red is spelt {31|||4:1,1}.
    struct Pen {
        std::string foreground, background, underline_colour, underline;
        std::set<std::string> styles;
        std::string text() const
        {
            std::string out = "{" + foreground + "|" + background + "|" + underline_colour + "|" + underline;
            for (auto const& style : styles)
                out += "," + style;
            return out + "}";
        }
    } pen;
    // The default rendition, {|||}. Since `shown` starts out equal to it, a line that begins in
    // the default gets no mark in front.
    std::string const plain = pen.text();
    std::string out;
    std::string shown = plain;
    size_t kept = 0; // out's length up to the last character not a blank in the default rendition
    for (size_t at = 0; at < line.size();) {
        // Each sequence that starts with ESC [ is taken to run to the next m, as a rendition does.
        // One that never ends stops the reading, and the rest of the line is left out.
        if (line[at] == '\x1b' && at + 1 < line.size() && line[at + 1] == '[') {
            size_t end = line.find('m', at);
            if (end == std::string_view::npos)
                break;
            std::vector<std::string> parts;
            std::string_view body = line.substr(at + 2, end - at - 2);
            size_t start = 0;
            for (;;) {
                size_t semicolon = body.find(';', start);
                // On the last parameter `semicolon` is npos, and substr cuts the huge count down
                // to the end of the body. An empty body still gives one empty part, which counts
                // as 0 below, so ESC [ m resets like ESC [ 0 m.
                parts.emplace_back(body.substr(start, semicolon - start));
                if (semicolon == std::string_view::npos)
                    break;
                start = semicolon + 1;
            }
            // Counted by index because an extended colour takes up the parameters that follow it,
            // and the lambda moves `i` past them.
            for (size_t i = 0; i < parts.size(); ++i) {
                std::string const& p = parts[i];
                // Reads the colour after 38, 48 or 58 in either notation. With colons it is all in
                // this one part: 38:2::200:100:50 gives 2::200:100:50. With semicolons it is
                // spread over the next parts and joined with colons: 38;5;208 gives 5:208.
                auto colour = [&](std::string& into) {
                    if (p.find(':') != std::string::npos) {
                        into = p.substr(3);
                        return;
                    }
                    // An indexed colour has two more parameters, the 5 and its number; a direct
                    // one has four, the 2 and three components. A list cut short gives only what
                    // is there.
                    size_t count = i + 1 < parts.size() && parts[i + 1] == "5" ? 2 : 4;
                    into.clear();
                    for (size_t k = 1; k <= count && i + k < parts.size(); ++k)
                        into += (k > 1 ? ":" : "") + parts[i + k];
                    // Without this the 5 and the 208 of 38;5;208 would be read again as styles of
                    // their own.
                    i += count;
                };
                int const n = p.empty() ? 0 : std::atoi(p.c_str());
                // The order of the tests matters: atoi stops at a colon, so 4:3 also gives n == 4
                // and would lose its curl if the "4:" test came later. Codes that switch a style
                // off erase the one twenty lower, 27 erasing 7, except that 22 ends both 1 and 2,
                // and 55 ends 53. What no test names is kept as a style.
                if (p.rfind("38", 0) == 0)
                    colour(pen.foreground);
                else if (p.rfind("48", 0) == 0)
                    colour(pen.background);
                else if (p.rfind("58", 0) == 0)
                    colour(pen.underline_colour);
                else if (p.rfind("4:", 0) == 0)
                    pen.underline = p == "4:0" ? "" : p;
                else if (n == 0)
                    pen = {};
                else if (n == 4)
                    pen.underline = "4:1";
                else if (n == 21)
                    pen.underline = "4:2";
                else if (n == 24)
                    pen.underline.clear();
                else if (n == 22)
                    pen.styles.erase("1"), pen.styles.erase("2");
                else if ((n >= 23 && n <= 29) || n == 55)
                    pen.styles.erase(std::to_string(n == 55 ? 53 : n - 20));
                else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97))
                    pen.foreground = p;
                else if (n == 39)
                    pen.foreground.clear();
                else if ((n >= 40 && n <= 47) || (n >= 100 && n <= 107))
                    pen.background = p;
                else if (n == 49)
                    pen.background.clear();
                else if (n == 59)
                    pen.underline_colour.clear();
                else
                    pen.styles.insert(p);
            }
            at = end + 1;
            continue;
        }
        // Works byte by byte. The bytes of one UTF-8 character stay together because the rendition
        // changes only at a sequence, never between them.
        std::string const now = pen.text();
        if (now != shown) {
            out += now;
            shown = now;
        }
        out += line[at];
        // A blank counts as soon as its rendition is not the default, since a coloured background
        // or an underline shows on it.
        if (line[at] != ' ' || now != plain)
            kept = out.size();
        ++at;
    }
    // Cuts the blanks at the end together with a mark that stood only before them: red text, a
    // reset and two blanks become {31|||}red, without the trailing {|||}.
    out.resize(kept);
    return out;
}

// Each line is read from the default rendition; nothing is carried over from the line before. Both
// panes' captures are treated alike.
std::vector<std::string> spelt_out(std::vector<std::string> const& lines)
{
    std::vector<std::string> out;
    for (auto const& line : lines)
        out.push_back(spelt_out(line));
    return out;
}

// The lines from the one holding `marker` to the next one holding `end`.
std::vector<std::string> between(std::vector<std::string> const& lines, std::string const& marker, std::string const& end)
{
    std::vector<std::string> out;
    bool inside = false;
    for (auto const& line : lines) {
        // The line with the marker is skipped unexamined, so neither boundary is in the result. An
        // `end` before the marker does not count, which matters in the hosted pane: the command
        // typed there already holds ==done, above ==start. Without a marker the result is empty;
        // without an end it runs to the last line.
        if (!inside && line.find(marker) != std::string::npos) {
            inside = true;
            continue;
        }
        if (inside && line.find(end) != std::string::npos)
            break;
        if (inside)
            out.push_back(line);
    }
    return out;
}

// The server is declared last and so destroyed first: the programs in the panes are told to end
// before the session they use goes away.
struct Panes {
    testing_support::ZendaroSession session;
    Tmux tmux;

    // The same script run in a plain pane and in zendaro's shell; both given time to finish.
    void run_both(std::string const& script)
    {
        std::string const file = session.path("script.sh");
        testing_support::put_file(file, script);
        // Both panes get the same TERM, so a program writes the same sequences in each. The fixed
        // PS1 makes the hosted shell's prompt something to wait for.
        std::string const environment = "env -u TMUX TERM=xterm-256color PS1='$ ' PC_SHELL=/bin/sh XDG_RUNTIME_DIR="
            + shell_quoted(session.runtime.path().string());
        // The sleep keeps the pane alive, since tmux closes one whose command has ended and there
        // would be nothing left to capture.
        tmux.start("plain", environment + " sh -c " + shell_quoted("sh " + shell_quoted(file) + "; echo ==done; sleep 60"));
        tmux.start("hosted", "cd " + shell_quoted(session.directory.path().string()) + " && " + environment + " "
                + shell_quoted(e2e::built_program("zendaro")) + " BOOK.DAT");
        // Keys are sent only once a prompt stands at the start of a line. A failed ASSERT in this
        // helper leaves the helper alone: the failure is recorded, but the calling test goes on.
        ASSERT_TRUE(tmux.wait_for("hosted", [](std::string const& s) { return s.find("\n$") != std::string::npos; }))
            << tmux.capture("hosted");
        tmux.run("send-keys -t hosted " + shell_quoted("sh " + file + "; echo ==done") + " Enter");
        // The newline before ==done tells the printed line from the typed command, where the same
        // word stands further along the line.
        for (auto const* pane : { "plain", "hosted" })
            ASSERT_TRUE(tmux.wait_for(pane, [](std::string const& s) { return s.find("\n==done") != std::string::npos; }))
                << pane << ":\n" << tmux.capture(pane);
    }
};

TEST(ZendaroTmux, ShowsTheRenditionAsPlainTmuxDoesAndTheWindowPutsItBack)
{
    if (!Tmux::available())
        GTEST_SKIP() << "no tmux";
    Panes p;
    testing_support::put_file(p.session.path("BOOK.DAT"), " 0 \r\n");
    // The first three printf calls share one row, as only the third ends it, and the fourth fills
    // the second; hence the two lines expected between the markers.
    p.run_both("echo ==start\n"
               "printf 'A\\033[4mU\\033[24m \\033[3mI\\033[23m \\033[2mD\\033[22m \\033[38;5;208mO\\033[48;5;17mB\\033[0m '\n"
               "printf '\\033[38;2;10;200;30mT\\033[48;2;1;2;3mG\\033[0m \\033[39;49mdefault\\033[1;7mBI\\033[0m\\033[7mI\\033[0m '\n"
               "printf '\\033[4:3mC\\033[58;5;9mL\\033[0m \\033[21mW\\033[0m \\033[9mS\\033[53mO\\033[8mX\\033[0m \\033[5mK\\033[0m\\n'\n"
               "printf '\\033[1;31mbold red\\033[0m \\033[97;104mbright\\033[0m \\033[38:2::200:100:50mcolon\\033[0m \\033[1;38;5;1mnumbered\\033[0m\\n'\n");
    auto const plain = between(p.tmux.lines("plain"), "==start", "==done");
    auto const before = p.tmux.capture("hosted");
    auto const hosted = between(p.tmux.lines("hosted"), "==start", "==done");
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(spelt_out(hosted), spelt_out(plain));
    // Makes sure the plain pane really kept an indexed colour; two captures that had both lost it
    // would compare equal as well.
    EXPECT_NE(plain[0].find("\x1b[38;5;208m"), std::string::npos) << plain[0];
    // Colour 1 asked for by number must stay numbered and not come back as the basic red, 31.
    EXPECT_NE(hosted[1].find("38;5;1m"), std::string::npos) << hosted[1];

    // Escape and Ctrl+A arrive as the bytes 1Bh 01h, the hot key.
    p.tmux.run("send-keys -t hosted Escape C-a");
    ASSERT_TRUE(p.tmux.wait_for("hosted", [](std::string const& s) { return s.find("[C]o [L]ast") != std::string::npos; }));
    p.tmux.run("send-keys -t hosted E");
    ASSERT_TRUE(p.tmux.wait_for("hosted", [](std::string const& s) { return s.find("[C]o [L]ast") == std::string::npos; }));
    // The raw captures are compared here, without spelt_out: the same cells of the same pane must
    // give the same text, sequences included.
    EXPECT_EQ(p.tmux.capture("hosted"), before);
}

// A coloured flood's lines that pass through the screen between two frames reach the scrollback
// in their own colours, as plain tmux keeps them.
TEST(ZendaroTmux, AFloodsLinesReachTheScrollbackInTheirRenditions)
{
    if (!Tmux::available())
        GTEST_SKIP() << "no tmux";
    Panes p;
    testing_support::put_file(p.session.path("BOOK.DAT"), " 0 \r\n");
    std::string flood;
    for (int line = 1; line <= 300; ++line) {
        flood += "\033[31mred " + std::to_string(line) + "\033[0m plain \033[38;5;" + std::to_string(16 + line % 200)
            + "mc256\033[48;2;" + std::to_string(line % 256) + ";200;9m true\033[0m \033[4mend\033[0m\n";
    }
    testing_support::put_file(p.session.path("flood.txt"), flood);
    p.run_both("echo ==start\ncat " + shell_quoted(p.session.path("flood.txt")) + "\n");
    auto const plain = between(p.tmux.lines("plain", true), "==start", "==done");
    auto const hosted = between(p.tmux.lines("hosted", true), "==start", "==done");
    ASSERT_EQ(plain.size(), 300u);
    EXPECT_EQ(spelt_out(hosted), spelt_out(plain));
}

TEST(ZendaroTmux, VimsVisualSelectionKeepsTheDefaultColours)
{
    if (!Tmux::available() || std::system("command -v vim >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no tmux or vim";
    // Vim picks its highlight colours by this option, so each value is a case of its own, with new
    // panes.
    for (std::string background : { "light", "dark" }) {
        SCOPED_TRACE(background);
        Panes p;
        testing_support::put_file(p.session.path("BOOK.DAT"), " 0 \r\n");
        testing_support::put_file(p.session.path("text.txt"), "first line of plain text\nsecond line\n");
        std::string const vim = "vim -u NONE -i NONE -N -n -c 'set background=" + background
            + "' -c 'syntax off' " + p.session.path("text.txt");
        // In the plain pane vim is the pane's own command; in the hosted one only the shell starts
        // here, and vim is typed at its prompt below.
        for (auto const* pane : { "plain", "hosted" }) {
            if (std::string(pane) == "plain")
                p.tmux.start(pane, "env -u TMUX TERM=xterm-256color " + vim);
            else
                p.tmux.start(pane, "cd " + shell_quoted(p.session.directory.path().string())
                        + " && env -u TMUX TERM=xterm-256color PS1='$ ' PC_SHELL=/bin/sh XDG_RUNTIME_DIR="
                        + shell_quoted(p.session.runtime.path().string()) + " " + shell_quoted(e2e::built_program("zendaro")) + " BOOK.DAT");
        }
        ASSERT_TRUE(p.tmux.wait_for("hosted", [](std::string const& s) { return s.find("\n$") != std::string::npos; }));
        p.tmux.run("send-keys -t hosted " + shell_quoted(vim) + " Enter");
        for (auto const* pane : { "plain", "hosted" }) {
            ASSERT_TRUE(p.tmux.wait_for(pane, [](std::string const& s) { return s.find("first line") != std::string::npos; }))
                << pane << ":\n" << p.tmux.capture(pane);
            // The text can be on the screen before vim has settled down to reading commands.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // Selects from the first character of line one to the first of line two, so row one is
            // covered and row two only begins in the selection.
            p.tmux.run(std::string("send-keys -t ") + pane + " v j");
            ASSERT_TRUE(p.tmux.wait_for(pane, [](std::string const& s) { return s.find("VISUAL") != std::string::npos; }))
                << pane << ":\n" << p.tmux.capture(pane);
        }
        // The word VISUAL may be drawn before the selected rows are, so both panes get time to
        // finish.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto const plain = p.tmux.lines("plain");
        auto const hosted = p.tmux.lines("hosted");
        ASSERT_GE(plain.size(), 2u);
        ASSERT_GE(hosted.size(), 2u);
        // The selection: what vim asked for, with the text in the terminal's own foreground.
        EXPECT_EQ(spelt_out(hosted[0]), spelt_out(plain[0]));
        EXPECT_EQ(spelt_out(hosted[1]), spelt_out(plain[1]));
        // Text in the default foreground must not come back as an explicit white.
        EXPECT_EQ(hosted[0].find("\x1b[37m"), std::string::npos) << hosted[0];
        // To send-keys each word is one key: Escape leaves the selection, then :q! ends vim
        // without saving.
        for (auto const* pane : { "plain", "hosted" })
            p.tmux.run(std::string("send-keys -t ") + pane + " Escape : q ! Enter");
    }
}

} // namespace

// A book for the hosted pane, and the same shell command started in both panes: as it is in the
// plain one, typed at the prompt in the hosted one.
void start_both(Panes& p, std::string const& command)
{
    testing_support::put_file(p.session.path("BOOK.DAT"), " 0 \r\n");
    std::string const environment = "env -u TMUX TERM=xterm-256color PS1='$ ' PC_SHELL=/bin/sh XDG_RUNTIME_DIR="
        + shell_quoted(p.session.runtime.path().string());
    // As in run_both, the sleep holds the plain pane open; the hosted one stays because its shell
    // does. This helper returns without waiting for the command, so the caller must wait for
    // whatever it needs.
    p.tmux.start("plain", environment + " sh -c " + shell_quoted(command + "; sleep 60"));
    p.tmux.start("hosted", "cd " + shell_quoted(p.session.directory.path().string()) + " && " + environment + " "
            + shell_quoted(e2e::built_program("zendaro")) + " BOOK.DAT");
    ASSERT_TRUE(p.tmux.wait_for("hosted", [](std::string const& s) { return s.find("\n$") != std::string::npos; }))
        << p.tmux.capture("hosted");
    p.tmux.run("send-keys -t hosted " + shell_quoted(command) + " Enter");
}

// What `od -c` printed for what it read, its first line.
std::string od_line(std::string const& screen)
{
    // The offset of od's first line is the mark looked for. An empty result means od has printed
    // nothing yet, and the test below waits on that.
    auto at = screen.find("0000000");
    return at == std::string::npos ? std::string() : screen.substr(at, screen.find('\n', at) - at);
}

TEST(ZendaroTmux, ClipboardWritesAndMode47AsInPlainTmux)
{
    if (!Tmux::available())
        GTEST_SKIP() << "no tmux";
    Panes p;
    testing_support::put_file(p.session.path("BOOK.DAT"), " 0 \r\n");
    // Programs in panes may set tmux's buffers.
    p.tmux.start("keeper", "sleep 60");
    // A server option can be set only on a running server, which is what the keeper session is
    // for. It must come before the panes that write to the clipboard.
    p.tmux.run("set-option -s set-clipboard on");
    p.run_both("echo ==start\n"
               "printf '\\033]52;c;aGVsbG8gdG11eA==\\007'\n"
               "printf 'main line\\n\\033[?47h\\033[Aalternate\\033[?47l'\n"
               "echo ' after'\n");
    EXPECT_EQ(p.tmux.run("list-buffers -F '#{buffer_sample}'"), "hello tmux\nhello tmux\n") << "a buffer from each pane";
    auto const plain = between(p.tmux.lines("plain"), "==start", "==done");
    auto const hosted = between(p.tmux.lines("hosted"), "==start", "==done");
    EXPECT_EQ(spelt_out(hosted), spelt_out(plain));
    ASSERT_FALSE(plain.empty());
    // "alternate" is as long as "main line" and is written over the same cells, but on the other
    // screen. Had it reached the main one, this row would begin with it.
    EXPECT_EQ(plain[0].substr(0, 9), "main line");
}

TEST(ZendaroTmux, ShiftF3AndMouseReportsReachTheProgramAsInPlainTmux)
{
    if (!Tmux::available())
        GTEST_SKIP() << "no tmux";
    Panes p;
    start_both(p, "printf '\\033[?1002;1006h'; od -c");
    for (auto const* pane : { "plain", "hosted" }) {
        // The text is ignored; tmux itself is asked whether the pane has modes 1002 and 1006 on,
        // one flag for each, so "11" means both.
        ASSERT_TRUE(p.tmux.wait_for(pane, [&](std::string const&) {
            return p.tmux.run(std::string("display-message -p -t ") + pane + " '#{mouse_button_flag}#{mouse_sgr_flag}'") == "11\n";
        })) << pane << ": the program's mouse modes reach tmux";
    }
    // tmux sends Shift+F3 as xterm does; the report's bytes as a terminal sends them.
    for (auto const* pane : { "plain", "hosted" }) {
        p.tmux.run(std::string("send-keys -t ") + pane + " S-F3");
        // Sent as raw bytes: ESC [ < 0 ; 1 2 ; 4 M, a button press at column 12, row 4.
        p.tmux.run(std::string("send-keys -t ") + pane + " -H 1b 5b 3c 30 3b 31 32 3b 34 4d");
        // The terminal hands od its input by the line, so Enter is needed to release the bytes,
        // and Ctrl+D on the empty line after it ends the input.
        p.tmux.run(std::string("send-keys -t ") + pane + " Enter C-d");
    }
    for (auto const* pane : { "plain", "hosted" })
        ASSERT_TRUE(p.tmux.wait_for(pane, [](std::string const& s) { return !od_line(s).empty(); })) << p.tmux.capture(pane);
    EXPECT_EQ(od_line(p.tmux.text("hosted")), od_line(p.tmux.text("plain")));
    // Six bytes of the key and ten of the report make exactly the sixteen od puts on a line; the
    // newline from Enter falls on the next one.
    EXPECT_EQ(od_line(p.tmux.text("plain")), "0000000 033   [   1   ;   2   R 033   [   <   0   ;   1   2   ;   4   M");
}

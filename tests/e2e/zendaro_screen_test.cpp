// The resident lookup's window over what the shell's programs left on the screen: a cursor they
// hid, wide characters the window cuts in half.

#include "zendaro_session.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using e2e::Terminal;
using namespace testing_support;

TEST(ZendaroScreen, TheSearchFieldShowsItsCursorOverAProgramThatHidItsOwn)
{
    ZendaroSession session;
    auto t = start_on_one_record(session);
    t.type("printf '\\033[?25l'\r");
    // A hidden cursor is not moved on the terminal: the prompt is told by its text.
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.text(3, 1, 2) == "$ " && !s.cursor_visible(); }))
        << t.screen_text();

    t.type(hot_key);
    ASSERT_TRUE(t.wait_for(shows_initial_window)) << t.screen_text();
    EXPECT_FALSE(t.cursor_visible()) << "the window alone leaves the program's cursor as it was";
    t.type("c");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) {
        return s.cursor_visible() && s.cursor_row() == 6 && s.cursor_column() == 14;
    })) << "the search field's cursor shows";
    EXPECT_EQ(t.cursor_shape(), pc::CursorShape::Underline);
    t.type("a");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return s.cursor_visible() && s.cursor_column() == 15; }));
    t.type("cm\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return shown_value(s, 6) == "ACME CORP"; }))
        << t.screen_text();
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return !s.cursor_visible(); }))
        << "hidden again once the field is typed";
    t.type("e");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return !shows_window(s); })) << t.screen_text();
    EXPECT_FALSE(t.cursor_visible());

    t.type("printf '\\033[?25h'\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 4) && s.cursor_visible(); }))
        << t.screen_text();
}

// The window covers columns 2 to 48: a wide character in columns 1-2 or 48-49 loses half to it,
// and the half left over shows as a blank on either side until Exit brings the character back.
TEST(ZendaroScreen, HalfAWideCharacterBesideTheWindowShowsAsABlank)
{
    ZendaroSession session;
    auto t = start_on_one_record(session);
    t.type("printf '\\344\\270\\255x\\n%47s\\344\\270\\255y\\n' ''\r");
    ASSERT_TRUE(t.wait_for([](Terminal const& s) { return at_prompt(s, 5); })) << t.screen_text();
    ASSERT_EQ(t.text(3, 1, 3), "中x");
    ASSERT_EQ(t.text(4, 48, 3), "中y");
    Snapshot const before(t);

    t.type(hot_key);
    ASSERT_TRUE(t.wait_for(shows_initial_window)) << t.screen_text();
    EXPECT_EQ(t.text(3, 1, 2), " ╒") << "column 1";
    EXPECT_EQ(t.text(4, 48, 3), "│ y") << "column 49";
    EXPECT_EQ(t.screen_text().find('?'), std::string::npos) << t.screen_text();

    t.type("e");
    ASSERT_TRUE(t.wait_for([&before](Terminal const& s) { return static_cast<bool>(before.same_as(s)); }))
        << before.same_as(t);
    EXPECT_EQ(t.text(3, 1, 3), "中x");
    EXPECT_EQ(t.text(4, 48, 3), "中y");
}

} // namespace

// Release notes as plain text.

#include "harnwick/markdown.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Notes, PlainText) {
    struct Case {
        const char* markdown;
        const char* text;
    };
    const Case cases[] = {
        {"", ""},
        {"<!-- nothing -->\n\n---\n\n***\n", ""},
        {"## Fixes\n\nThe player no longer stops.", "Fixes\n\nThe player no longer stops."},
        {"- a\n- b\n", "- a\n- b"},
        {"- a\n\n- b\n", "- a\n- b"},
        {"3. x\n1. y\n9. z\n", "3. x\n4. y\n5. z"},
        {"- a\n  - b\n- c\n", "- a\n  - b\n- c"},
        {"1. one\n   - sub\n2. two\n", "1. one\n  - sub\n2. two"},
        {"one\ntwo", "one two"},
        {"one  \ntwo", "one\ntwo"},
        {"one\\\ntwo", "one\ntwo"},
        {"[the link](https://example.invalid/x) ![alt text](i.png) `a < b` *em* **strong**", "the link alt text a < b em strong"},
        {"```\nline 1\nline 2\n```\nafter", "line 1\nline 2\n\nafter"},
        {"    indented code\n\nnext", "indented code\n\nnext"},
        {"Para\n\n\n\n# Head\n\n> quoted\n\n<div>\nraw\n</div>\n\nText", "Para\n\nHead\n\nquoted\n\nText"},
        {"Intro\n- a\n- b\n\nOutro", "Intro\n\n- a\n- b\n\nOutro"},
        {"<b>bold</b> text", "bold text"},
        // No extensions: tables, strikethrough and task lists stay text.
        {"| a | b |\n|---|---|\n| 1 | 2 |", "| a | b | |---|---| | 1 | 2 |"},
        {"~~gone~~ - [ ] task", "~~gone~~ - [ ] task"},
        {"  \n\n  # Title  \n\n  ", "Title"},
    };
    for (const auto& c : cases) EXPECT_EQ(harnwick::render_notes(c.markdown), c.text) << c.markdown;
}

// Hostile notes cost their length: the parser's events and the text made grow with the input
// alone, also for deep nesting, whose indentation stops growing.
TEST(Notes, WorkAndTextGrowWithTheInputOnly) {
    std::string nested;
    for (int i = 0; i < 3000; ++i) nested += std::string(static_cast<std::size_t>(2 * i), ' ') + "- x\n";
    const std::string inputs[] = {
        std::string(20000, '-') + " x",
        [] {
            std::string s;
            for (int i = 0; i < 20000; ++i) s += "- ";
            return s + "x";
        }(),
        nested,
        std::string(100000, '['),
        [] {
            std::string s;
            for (int i = 0; i < 30000; ++i) s += "*a";
            return s;
        }(),
        std::string(50000, '>') + " deep",
        [] {
            std::string s;
            for (int i = 0; i < 10000; ++i) s += "1. x\n";
            return s;
        }(),
    };
    for (const auto& in : inputs) {
        harnwick::RenderStats stats;
        const std::string out = harnwick::render_notes(in, &stats);
        EXPECT_LE(stats.events, 4 * in.size() + 16) << in.substr(0, 40);
        EXPECT_LE(out.size(), (harnwick::max_list_indent + 3) * in.size() + 16) << in.substr(0, 40);
        EXPECT_FALSE(out.empty()) << in.substr(0, 40);
    }
    // Deep lists are indented at most so far.
    const std::string deep = harnwick::render_notes(nested);
    const auto last = deep.substr(deep.rfind('\n') + 1);
    EXPECT_EQ(last, std::string(2 * harnwick::max_list_indent, ' ') + "- x");
}

// A release answer may hold 4 MiB of notes, and nested list markers make far more text than
// they take: the notes read and the text handed to the dialog stop at their bound, at the end
// of a line, or of a whole character within one long line.
TEST(Notes, TextStopsAtItsBound) {
    constexpr std::size_t answer = std::size_t{4} << 20;
    auto repeat = [&](std::string_view piece) {
        std::string s;
        while (s.size() + piece.size() <= answer) s += piece;
        return s;
    };
    const std::string deep = "- - - - - - - - - - - - - - - - - - x\n";
    struct Case {
        const char* what;
        std::string markdown;
        bool fills;  // the text reaches the bound
    };
    const Case cases[] = {
        {"one list nested 2 million deep", repeat("- ") + "x", false},
        {"lines of lists nested 18 deep", repeat(deep), true},
        {"many items", repeat("- item\n"), true},
        {"one long line of two-byte letters", repeat("\xC3\xA9"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        harnwick::RenderStats stats;
        const std::string out = harnwick::render_notes(c.markdown, &stats);
        EXPECT_LE(stats.events, 4 * harnwick::max_notes_bytes);  // the parser saw no more
        EXPECT_LE(out.size(), harnwick::max_notes_bytes);
        if (!c.fills) continue;
        EXPECT_GE(out.size(), harnwick::max_notes_bytes / 2);
        const std::string last = out.substr(out.rfind('\n') + 1);
        if (c.markdown.starts_with("-")) {
            // A whole line: an item's marker, indented, with its text when it has one.
            const std::string item = last.substr(last.find_first_not_of(' '));
            EXPECT_TRUE(item == "-" || item == "- x" || item == "- item") << last;
        } else {
            EXPECT_EQ(out, c.markdown.substr(0, out.size() / 2 * 2));  // no half letter
        }
    }
    // Notes of an ordinary size come whole.
    const std::string many = repeat("- item\n").substr(0, 30000 * 7);
    EXPECT_EQ(harnwick::render_notes(many).size(), many.size() - 1);
}

}  // namespace

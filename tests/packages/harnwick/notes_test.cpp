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

}  // namespace

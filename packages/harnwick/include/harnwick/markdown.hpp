#pragma once
// Release notes (CommonMark) as plain text a screen reader reads line by line: blocks apart
// by one blank line, list items as "- " or their number, every markup, address and raw HTML
// gone.

#include <cstddef>
#include <string>
#include <string_view>

namespace harnwick {

struct RenderStats {
    std::size_t events = 0;  // parser events handled
};

// Lists deeper than this are indented no further.
inline constexpr std::size_t max_list_indent = 16;

// The most notes read (a release answer may hold megabytes) and the most text handed to the
// dialog (nested list markers make far more text than they take); either is cut at a line's end.
inline constexpr std::size_t max_notes_bytes = std::size_t{256} << 10;

std::string render_notes(std::string_view markdown, RenderStats* stats = nullptr);

}  // namespace harnwick

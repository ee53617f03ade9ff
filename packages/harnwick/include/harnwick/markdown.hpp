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

std::string render_notes(std::string_view markdown, RenderStats* stats = nullptr);

}  // namespace harnwick

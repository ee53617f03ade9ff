#pragma once
// Putting text on the system clipboard (X's CLIPBOARD selection, not the primary one).

#include <string>

namespace sm::clipboard {

// True only when the clipboard could be opened and reading it back gives the same text.
bool copy_text(const std::string& text);

}  // namespace sm::clipboard

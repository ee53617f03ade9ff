#pragma once
// Small text helpers for what wx shows.

#include <string>
#include <string_view>

namespace sm {

// Every "&" doubled, so that a label or menu item shows it instead of taking the next letter
// as its access key.
std::string escape_ampersands(std::string_view text);

}  // namespace sm

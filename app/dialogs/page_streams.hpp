#pragma once
// The Detect Audio Stream on Page dialog: the audio streams a web page leads to, listed as
// stations to play or handle through the station menu. GUI thread only.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/actions.hpp"

namespace sm {
class AppCell;
}

namespace sm::dialogs::page_streams {

// "1 stream found", "3 streams found".
std::string found_text(std::size_t count);

// Runs the dialog modally over the main window; gives the follow-up action a key in it asked
// for. Holds no borrow of the application object while it runs.
std::optional<Action> show(const std::shared_ptr<AppCell>& app);

}  // namespace sm::dialogs::page_streams

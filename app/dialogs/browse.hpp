#pragma once
// The Browse dialog: the directories, the networks and the user's collections as one tree,
// each folder listed on demand and paged. GUI thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/actions.hpp"
#include "app/main_window/context_menu.hpp"
#include "core/model/library.hpp"
#include "core/model/station.hpp"

class wxWindow;

namespace sm {
class AppCell;
}

namespace sm::dialogs::browse {

// Runs the dialog modally over the main window; gives the follow-up action a key in it asked
// for. Holds no borrow of the application object while it runs.
std::optional<Action> show(const std::shared_ptr<AppCell>& app);

// The modal questions the dialog asks: its item menu, a name, a yes or no, a playlist file.
// Each waits for a person, so tests answer them in their place.
struct Questions {
    std::function<std::optional<MenuChoice>(wxWindow*, const std::vector<MenuEntry>&)> popup;
    std::function<std::optional<std::string>(wxWindow*, const std::string& message, const std::string& caption)>
        prompt_text;
    std::function<bool(wxWindow*, const std::string& message, const std::string& title)> confirm;
    // The export's message, none when the user cancelled the file chooser.
    std::function<std::optional<std::string>(wxWindow*, const std::string& name, const std::vector<Station>&,
                                             const std::vector<Folder>&)>
        export_playlist;
};

// The real questions, unless a test put others in.
Questions& questions();

}  // namespace sm::dialogs::browse

#pragma once
// The program's one frame and its widgets. The record only refers to the widgets; wx owns
// them. An empty record (no frame) is a shell without a window, as the tests run it.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/actions.hpp"
#include "app/dial_tree.hpp"

namespace sm {

class AppCell;

struct MainWindow {
    wxFrame* frame = nullptr;
    wxPanel* panel = nullptr;
    wxBoxSizer* sizer = nullptr;  // the panel's: later widgets go in above the status line
    wxTextCtrl* status_line = nullptr;
    wxStaticText* message_line = nullptr;
    DialTree tree;  // the station tree; empty in a shell without a window

    // The frame titled "Sundermere" with its panel, the status line and the message line;
    // nothing is shown or bound.
    static MainWindow build();
    // Binds the frame's events to the application object and starts the 50 ms timer.
    static void bind_events(const std::shared_ptr<AppCell>& app);

    // Everything that comes from the window system ends here: opens the dialogs itself (no
    // borrow held while one runs, its follow-up action run after it) and hands every other
    // action to App::dispatch.
    static void run_action(const std::shared_ptr<AppCell>& app, const Action& action);

    // Shows the frame, brings it to the front and gives it the keyboard.
    void present() const;
};

}  // namespace sm

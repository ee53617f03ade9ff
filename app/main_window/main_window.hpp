#pragma once
// The program's one frame and its widgets. The record only refers to the widgets; wx owns
// them. An empty record (no frame) is a shell without a window, as the tests run it.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/actions.hpp"
#include "app/main_window/dial_tree.hpp"
#include "core/model/station.hpp"

namespace sm {

class AppCell;
struct Settings;

struct MainWindow {
    wxFrame* frame = nullptr;
    wxPanel* panel = nullptr;
    wxBoxSizer* sizer = nullptr;  // the panel's
    wxTextCtrl* filter = nullptr;
    DialTree tree;  // the station tree; empty in a shell without a window
    wxTextCtrl* status_line = nullptr;
    wxButton* play_button = nullptr;
    wxButton* stop_button = nullptr;
    wxButton* mute_button = nullptr;
    wxButton* favorite_button = nullptr;
    wxSlider* volume_slider = nullptr;
    wxStaticText* message_line = nullptr;

    // The frame titled "Sundermere" with every widget in tab order; nothing is shown or bound.
    static MainWindow build();
    // Drops every widget pointer: the frame is being destroyed, and code still running (a
    // dialog closing under it) must find no window rather than freed ones.
    void forget_widgets();
    // Binds the frame's events to the application object and starts the 50 ms timer.
    static void bind_events(const std::shared_ptr<AppCell>& app);

    // Everything that comes from the window system ends here: opens the dialogs itself (no
    // borrow held while one runs, its follow-up action run after it) and hands every other
    // action to App::dispatch.
    static void run_action(const std::shared_ptr<AppCell>& app, const Action& action);
    // An explicit play of the station, its recording question asked with nothing borrowed.
    static void play_asking(const std::shared_ptr<AppCell>& app, Station station);

    // Shows the frame, brings it to the front and gives it the keyboard.
    void present() const;

    // Closes the frame once no modal loop runs over it: each open dialog, question, prompt,
    // file chooser and pop-up menu ends first, innermost first, as Cancel would end it. At the
    // session's end (SIGTERM, SIGINT) no new dialog shows and nothing is asked: a recording is
    // finished as Stop finishes it and the close saves what it always saves. Otherwise the
    // close is the close box's, recording question and all.
    static void close_when_free(const std::shared_ptr<AppCell>& app, bool session_end);
};

// Where a key press lands, for the main window's key decision.
enum class KeyTarget : std::uint8_t { TextBox, Tree, Slider, Other };

namespace main_window {

// What the main window's char hook does with a chord: the action it runs, or none when the key
// goes on to the focused control.
std::optional<Action> key_decision(const Settings& settings, KeyTarget target, std::int32_t code, bool ctrl,
                                   bool alt, bool shift);

// The step a bare arrow or page key gives the volume slider; none for other keys.
std::optional<int> slider_step(std::int32_t code);

}  // namespace main_window
}  // namespace sm

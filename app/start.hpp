#pragma once
// The program's entry, run by the toolkit's initialisation hook.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/frame.h>

#include <optional>

#include "app/app.hpp"
#include "app/shell/single_instance.hpp"
#include "core/base/error.hpp"

namespace sm::main {

// One running copy, the main window, the application object, the window shown. Gives the
// application object's cell, which the bound handlers share; none when the start failed and
// the window is gone (the program then ends).
SharedApp start(AppPorts ports = {});

// The guard in the first copy; none when no lock can be made. A second copy raises the
// first and ends here with status 0.
std::optional<InstanceGuard> ensure_single_instance();

// SIGTERM and SIGINT from now on end the program in order, whenever they come: before the
// application object exists the start ends without it (main gives status 0), afterwards the
// window closes as the session's end closes it. Harmless twice.
void catch_signals();

// A SIGTERM or SIGINT asked the program to end.
bool ending_on_signal();

// "Failed: " and the error in a box titled "Sundermere", then the frame is closed.
void show_start_error(wxFrame* frame, const Error& error);

}  // namespace sm::main

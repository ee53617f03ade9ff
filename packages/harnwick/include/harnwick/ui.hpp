#pragma once
// The updater's face: the entry the program calls, the check and download threads, and every
// box and dialog of an update, up to the hand-over to the install script. GUI thread unless
// said otherwise; results come back through the toolkit's call-after queue.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <chrono>
#include <memory>
#include <string>

#include "harnwick/update.hpp"

class wxWindow;

namespace harnwick {

// Starts a check on a thread of its own and returns. While a check or an update runs, another
// request is dropped without a word. `manual`: also say when there is nothing newer or the
// check failed.
void start_check(std::shared_ptr<const UpdateConfig> config, wxWindow* window, bool manual);

// Whether a check or update flow is under way.
bool flow_running();

// The text and caption of the box for an error.
std::string error_text(const UpdateError& error);
std::string error_caption(const UpdateError& error);
// "No updates available. Latest version: %s", or without the version when it is blank.
std::string up_to_date_text(const std::string& latest);

void show_error(wxWindow* parent, const UpdateError& error);
void show_up_to_date(wxWindow* parent, const std::string& latest);
// "Update to %s" with the notes; true for Yes.
bool ask_update(wxWindow* parent, const std::string& version, const std::string& notes, const std::string& app_name);

// After a started script: ends the program by closing its window, and in any case after the
// delay (15 s; tests shorten it).
void set_exit_delay(std::chrono::milliseconds delay);
void close_app(wxWindow* window);

// Brings the frame to the front when this process was started by the install script.
bool focus_after_relaunch(wxWindow* frame);
// After the frame is shown: says in a box, once, that the last update could not be installed
// and this version was started again, or that this folder's file system cannot take it and
// where the verified release is kept.
void report_failed_install(const UpdateConfig& config, wxWindow* frame);
// That box's text, with the reason the install noted when there is one.
std::string failed_install_text(const std::string& reason);
// The refusal's text: the program's folder and the kept release file.
std::string refused_install_text(const std::string& folder, const std::string& release);
// Asks the window manager to activate the frame (as a pager would); false without a display.
bool bring_to_front(wxWindow* frame);

}  // namespace harnwick

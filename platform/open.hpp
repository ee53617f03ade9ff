#pragma once
// Opening a file, folder or web address in the user's default application: xdg-open, started
// from an argument vector, never through a shell.

#include <chrono>
#include <string>

#include "core/base/error.hpp"

namespace sm::desktop {

// Runs `xdg-open TARGET` and waits for it to end. Blocking: call it off the GUI thread. An error
// when it cannot start, ends with a non-zero status, or TARGET would read as an option. xdg-open
// can stay until the application it started ends: once `limit` passes it is left running and
// counted a success. What it starts outlives it.
Status open_in_default_app(const std::string& target,
                           std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace sm::desktop

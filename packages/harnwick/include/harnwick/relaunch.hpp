#pragma once
// The hand-over: a fixed POSIX sh script, started in a session of its own, waits for this
// process to end, copies the staged release over the program's folder and starts the program
// again with HARNWICK_RELAUNCHED=1. The new copy asks is_relaunched() once, at the top of main.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "harnwick/update.hpp"

namespace harnwick {

// Arguments: $1 the pid to wait for, $2 the program, $3 the staged folder, $4 the program's
// folder. Never built from them: they reach it as arguments only.
extern const std::string_view install_script;

// Starts `shell -c install_script sh PID PROGRAM STAGED FOLDER` in a new session with its
// standard streams on /dev/null, and lets it run on. The error text when it could not start.
std::optional<std::string> spawn_update_script(const std::filesystem::path& shell, pid_t pid,
                                               const std::filesystem::path& program,
                                               const std::filesystem::path& staged,
                                               const std::filesystem::path& folder);

// The script for this process and the configured program, through /bin/sh.
std::optional<std::string> launch_update_script(const UpdateConfig& config, const std::filesystem::path& staged);

// Whether HARNWICK_RELAUNCHED was present (whatever its value); read and removed on the first
// call, remembered after. Ask it before any thread starts.
bool is_relaunched();

// Ends the process with status 0 after the delay, whatever else still runs.
void exit_after(std::chrono::milliseconds delay);

}  // namespace harnwick

#pragma once
// The hand-over: a fixed POSIX sh script, started in a session of its own, waits for this
// process to end, builds the new program folder beside the old one, swaps the two in one step
// and starts the program again with HARNWICK_RELAUNCHED=1; when that cannot be done it keeps the
// old folder, notes why and starts the old program. The program's main runs at_start
// (start.hpp) first, for the script's swap, and asks is_relaunched() before any thread starts;
// once its window has shown it calls confirm_started().

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harnwick/update.hpp"

namespace harnwick {

// Arguments: $1 the pid to wait for, $2 the program, $3 the verified release file, $4 the staged
// folder (the release unpacked), $5 the program's folder, then the paths of install_paths. Never
// built from them: they reach it as arguments only.
extern const std::string_view install_script;

// What one install works on: the program (in its folder, which is replaced whole), the verified
// release file and the folder it was unpacked into.
struct InstallJob {
    std::filesystem::path program, release, staged;
    std::filesystem::path folder() const;
};

// The install's own paths: the new folder beside the program's folder (hidden, on its file
// system, so that the two swap in place), the old name an earlier release's install set the old
// folder aside under, and beside the staged folder the failure
// note, the refusal note and the marker the new program removes once its window has shown.
struct InstallPaths {
    std::filesystem::path fresh, old, note, refused, started;
};
InstallPaths install_paths(const std::filesystem::path& folder, const std::filesystem::path& staged);
inline constexpr const char* install_note_name = "install-failed";
inline constexpr const char* install_refused_name = "install-refused";
inline constexpr std::size_t max_install_note_bytes = 4096;
// The empty file the new copy carries into the swap: where it lies tells whether the swap happened.
inline constexpr const char* swap_tag_name = ".harnwick-new";

// The script's arguments ($1 on): the pid, the program, the release file, the staged folder,
// the program's folder and the paths of install_paths.
std::vector<std::string> install_script_args(pid_t pid, const InstallJob& job);

// Starts `shell -c install_script sh ARGS...` (install_script_args) in a new session with its
// standard streams on /dev/null, and lets it run on. The error text when it could not start.
std::optional<std::string> spawn_update_script(const std::filesystem::path& shell, pid_t pid, const InstallJob& job);

// The same start without the reaping: the script's pid, which leads its session, for a caller
// that waits for it itself; the error text when it could not start.
std::expected<pid_t, std::string> start_update_script(const std::filesystem::path& shell, pid_t pid,
                                                      const InstallJob& job);

// The script for this process and the configured program, through /bin/sh.
std::optional<std::string> launch_update_script(const UpdateConfig& config, const std::filesystem::path& release,
                                                const std::filesystem::path& staged);

// Whether HARNWICK_RELAUNCHED was present (whatever its value); read and removed on the first
// call, remembered after. Ask it before any thread starts. HARNWICK_STARTED, the install
// script's marker, is taken from the environment too and kept for confirm_started().
bool is_relaunched();

// The program's window has shown: the install script's marker is removed, so the script may
// let the old folder go. Once; nothing when no script started this program.
void confirm_started();

// Whether the last install failed (the old program was started again): the reason its note
// gives (possibly empty), read and removed. Nothing when no install failed.
std::optional<std::string> take_install_failure(const UpdateConfig& config);

// Whether the last install was refused because the folder's file system cannot swap two folders
// in one step (the old program was started again, the verified release kept); its note removed.
bool take_install_refusal(const UpdateConfig& config);

// Ends the process with status 0 after the delay, whatever else still runs.
void exit_after(std::chrono::milliseconds delay);

}  // namespace harnwick

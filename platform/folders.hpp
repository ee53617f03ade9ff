#pragma once
// The user's known folders on the Linux desktop (XDG base directories).
// Each answers nothing when it cannot be worked out; only the private folders are created here.

#include <filesystem>
#include <optional>

namespace sm::folders {

// Where per-user settings roam: $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> roaming_app_data();
// Per-user data kept on this machine: $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> local_app_data();
// The user's music folder: XDG_MUSIC_DIR of user-dirs.dirs, else nothing.
std::optional<std::filesystem::path> music();
// $HOME, else the password database's home.
std::optional<std::filesystem::path> home();
// $TMPDIR, else /tmp.
std::filesystem::path temp();

// Makes the folder (its parents as needed, itself 0700) and checks it: true only for a real
// folder, not a link, owned by this user, that no one else may enter (a looser mode of ours
// is tightened).
bool make_private(const std::filesystem::path& dir);
// The program's private folder for short-lived files: "sundermere" in $XDG_RUNTIME_DIR, else
// in $XDG_CACHE_HOME (~/.cache); made and checked as make_private does. Never a shared
// temporary folder.
std::optional<std::filesystem::path> private_runtime();

}  // namespace sm::folders

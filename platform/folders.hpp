#pragma once
// The user's known folders on the Linux desktop (XDG base directories).
// Each answers nothing when it cannot be worked out; none is created here.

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

}  // namespace sm::folders

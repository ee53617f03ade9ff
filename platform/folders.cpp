// The XDG folders worked out: home, configuration and data folders, the music folder from
// user-dirs.dirs, the temporary folder, and private (0700) folders created on demand.

#include "platform/folders.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <fstream>
#include <string>

namespace sm::folders {
namespace fs = std::filesystem;

namespace {

// XDG variables count only when they hold an absolute path.
std::optional<fs::path> absolute_env(const char* name) {
    // An empty or relative value counts as unset, so the caller moves on to its next fallback.
    const char* v = std::getenv(name);
    if (!v || !*v || v[0] != '/') return std::nullopt;
    return fs::path(v);
}

}  // namespace

std::optional<fs::path> home() {
    if (auto h = absolute_env("HOME")) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return fs::path(pw->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> roaming_app_data() {
    if (auto p = absolute_env("XDG_CONFIG_HOME")) return p;
    if (auto h = home()) return *h / ".config";
    return std::nullopt;
}

std::optional<fs::path> local_app_data() {
    if (auto p = absolute_env("XDG_DATA_HOME")) return p;
    if (auto h = home()) return *h / ".local" / "share";
    return std::nullopt;
}

// Both the config folder and home are needed. A missing file reads no lines and gives nullopt.
std::optional<fs::path> music() {
    auto cfg = roaming_app_data();
    auto h = home();
    if (!cfg || !h) return std::nullopt;
    std::ifstream in(*cfg / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        static constexpr std::string_view key = "XDG_MUSIC_DIR=\"";
        // Only a line beginning exactly with XDG_MUSIC_DIR=" and ending in a quote counts. The
        // first usable line wins.
        if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
        std::string v = line.substr(key.size(), line.size() - key.size() - 1);
        // "$HOME/Music" becomes the home path followed by "/Music". A value that is neither this
        // nor absolute is skipped and the scan goes on.
        if (v.rfind("$HOME", 0) == 0) return fs::path(h->string() + v.substr(5));
        if (!v.empty() && v[0] == '/') return fs::path(v);
    }
    return std::nullopt;
}

fs::path temp() {
    if (auto p = absolute_env("TMPDIR")) return *p;
    return "/tmp";
}

bool make_private(const fs::path& dir) {
    std::error_code ec;
    // Errors creating the parents are ignored here; if they matter, the mkdir below fails.
    fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st{};
    // lstat does not follow links, so a link to a folder fails the S_ISDIR check, as does a folder
    // owned by another user.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    // chmod runs only when group or other bits are set.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
    return true;
}

std::optional<fs::path> private_runtime() {
    std::optional<fs::path> base = absolute_env("XDG_RUNTIME_DIR");
    // The cache fallback is used only when XDG_RUNTIME_DIR is unset or relative.
    if (!base) base = absolute_env("XDG_CACHE_HOME");
    if (!base) {
        const auto h = home();
        if (!h) return std::nullopt;
        base = *h / ".cache";
    }
    fs::path dir = *base / "sundermere";
    if (!make_private(dir)) return std::nullopt;
    return dir;
}

}  // namespace sm::folders

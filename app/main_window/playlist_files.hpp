#pragma once
// Playlist files from the dialogs and menus: export of a list of stations and folders to M3U, and
// import of a playlist file into the library. GUI thread only.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/model/library.hpp"
#include "core/net/import.hpp"

class wxWindow;

namespace sm::playlist_files {

// Both file dialogs offer these.
inline constexpr const char* playlist_wildcard =
    "Playlists (*.m3u;*.m3u8;*.m3u_plus;*.pls)|*.m3u;*.m3u8;*.m3u_plus;*.pls";

// Writes the stations, then each folder's stations under its path as group title, to the file
// in M3U form whatever its extension; gives "Exported <count>", or "Not saved" after writing
// "export: <error>" to the standard error stream.
std::string export_to(const std::filesystem::path& path, const std::vector<Station>& stations,
                      const std::vector<Folder>& folders);

// Asks for the file ("<name>.m3u" proposed) and exports; none when the user cancelled.
std::optional<std::string> export_playlist(wxWindow* parent, const std::string& name,
                                           const std::vector<Station>& stations, const std::vector<Folder>& folders);

// Where a chosen file goes: a collection named after the file's stem, or the custom stations'
// folder of that name.
ImportTarget import_target(const std::filesystem::path& path, bool as_collection);

struct ImportOutcome {
    bool imported = false;  // the library changed and is to be saved
    std::string message;    // the summary, or "Not saved"
};

// Imports the file into the library; on failure the library is untouched and "import: <error>"
// goes to the standard error stream.
ImportOutcome import_file(Library& library, const std::filesystem::path& path, bool as_collection);

// What the application does around an import.
struct ImportHooks {
    std::function<void()> save_library;
    std::function<void()> rebuild_tree;
    std::function<void(const std::string&)> announce;
};

// Asks for a playlist file and imports it; after a successful import saves the library and
// rebuilds the tree, then announces the outcome. A cancelled dialog says nothing.
void import_playlist(wxWindow* parent, Library& library, bool as_collection, const ImportHooks& hooks);

}  // namespace sm::playlist_files

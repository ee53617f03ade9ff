// Playlist export to M3U and playlist import, with their file dialogs.

#include "app/main_window/playlist_files.hpp"

#include <wx/filedlg.h>

#include <iostream>

#include "core/base/unicode.hpp"
#include "core/net/playlist.hpp"

namespace sm::playlist_files {

// Counts before writing: the top-level stations plus each folder's all_stations(). For example, 3
// stations and one folder holding 4 give "Exported 7". The count is reported only if the write
// succeeds.
std::string export_to(const std::filesystem::path& path, const std::vector<Station>& stations,
                      const std::vector<Folder>& folders) {
    std::size_t count = stations.size();
    for (const Folder& f : folders) count += f.all_stations().size();
    if (auto written = playlist::export_m3u(stations, folders, path); !written) {
        std::cerr << "export: " << written.error().fmt() << '\n';
        return "Not saved";
    }
    return "Exported " + std::to_string(count);
}

std::optional<std::string> export_playlist(wxWindow* parent, const std::string& name,
                                           const std::vector<Station>& stations, const std::vector<Folder>& folders) {
    // The overwrite flag makes the dialog ask before replacing an existing file, so export_to may
    // write over whatever file the user confirms.
    wxFileDialog dialog(parent, wxString::FromUTF8("&Export\u2026"), wxString(), wxString::FromUTF8(name + ".m3u"),
                        playlist_wildcard, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    wxString chosen = dialog.GetPath();
    // An empty path counts as a cancel, and the caller gets none rather than a message.
    if (chosen.empty()) return std::nullopt;
    return export_to(std::filesystem::path(std::string(chosen.fn_str())), stations, folders);
}

ImportTarget import_target(const std::filesystem::path& path, bool as_collection) {
    if (!as_collection) return ImportTarget::custom_root();
    std::string stem = path.stem().string();
    // A stem that is not valid UTF-8 is not passed on; the named collection gets an empty string
    // instead.
    return ImportTarget::named_collection(unicode::is_valid_utf8(stem) ? stem : std::string());
}

ImportOutcome import_file(Library& library, const std::filesystem::path& path, bool as_collection) {
    auto summary = import::import_playlist_file(library, path, import_target(path, as_collection));
    if (!summary) {
        std::cerr << "import: " << summary.error().fmt() << '\n';
        return {false, "Not saved"};
    }
    return {true, summary->fmt()};
}

void import_playlist(wxWindow* parent, Library& library, bool as_collection, const ImportHooks& hooks) {
    wxFileDialog dialog(parent, "Import Playlist", wxString(), wxString(), playlist_wildcard,
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return;
    wxString chosen = dialog.GetPath();
    if (chosen.empty()) return;
    ImportOutcome outcome = import_file(library, std::filesystem::path(std::string(chosen.fn_str())), as_collection);
    // The library is saved and the tree rebuilt only after a successful import. Each hook is
    // optional and is skipped when unset.
    if (outcome.imported) {
        if (hooks.save_library) hooks.save_library();
        if (hooks.rebuild_tree) hooks.rebuild_tree();
    }
    // Runs for both outcomes, so a failed import announces "Not saved".
    if (hooks.announce) hooks.announce(outcome.message);
}

}  // namespace sm::playlist_files

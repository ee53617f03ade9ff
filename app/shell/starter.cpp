// The maker's starter station list: fetched on the engine's runtime through the bridge, filed
// into "Fenwarble" on the GUI thread, saved, and the station tree rebuilt.

#include <cstdio>

#include "app/app.hpp"
#include "app/shell/shortcuts.hpp"
#include "core/net/import.hpp"

namespace sm {

void App::load_starter_stations(bool quiet) {
    bridge.request<Result<std::string>>(
        AliveFlag::make(), [quiet](App& app, Result<std::string> fetched) { app.on_starter_list(quiet, std::move(fetched)); },
        import::fetch_starter_list(engine->context().client, starter_url));
}

namespace {

// Where a command is found: its chord, or its menu when it has none.
std::string reached_by(const Settings& settings, ActionKind kind, std::string_view label) {
    const std::string chord = shortcuts::menu_key_row(settings, Action(kind));
    return std::string(label) + (chord.empty() ? " in the Stations menu" : ", " + chord);
}

std::string failure_text(const Settings& settings, bool first_start, const Error& error) {
    if (!first_start) return "Starter stations not loaded: " + error.fmt();
    // The first start asked on its own, and the list is all there would be: say what to do.
    return "Starter stations could not be fetched: " + error.fmt() + ". Add a station with " +
           reached_by(settings, ActionKind::NewCustomStation, "Add Custom Station") + ", or find one with " +
           reached_by(settings, ActionKind::OpenSearch, "Search") + ".";
}

}  // namespace

void App::on_starter_list(bool quiet, Result<std::string> fetched) {
    if (!fetched) {
        std::fprintf(stderr, "starter: %s\n", fetched.error().fmt().c_str());
        announce(failure_text(settings, quiet, fetched.error()));
        return;
    }
    const ImportSummary summary = import::import_starter_stations(library, *fetched);
    save_library();
    rebuild_tree();
    if (!quiet) {
        announce(summary.fmt());
        return;
    }
    if (!modal_open && !tuner->current()) dial::focus_tree(*this, true);
}

}  // namespace sm

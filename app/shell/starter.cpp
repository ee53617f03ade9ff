// The maker's starter station list: fetched on the engine's runtime through the bridge, filed
// into "Fenwarble" on the GUI thread, saved, and the station tree rebuilt.

#include <cstdio>

#include "app/app.hpp"
#include "core/net/import.hpp"

namespace sm {

void App::load_starter_stations(bool quiet) {
    bridge.request<Result<std::string>>(
        AliveFlag::make(), [quiet](App& app, Result<std::string> fetched) { app.on_starter_list(quiet, std::move(fetched)); },
        import::fetch_starter_list(engine->context().client, starter_url));
}

void App::on_starter_list(bool quiet, Result<std::string> fetched) {
    if (!fetched) {
        std::fprintf(stderr, "starter: %s\n", fetched.error().fmt().c_str());
        // The first start asked on its own: a listener offline then hears nothing of it.
        if (!quiet) announce("Starter stations not loaded");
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

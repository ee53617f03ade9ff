// The station-list shell of a dialog, reaching the application object through its access.

#include "app/dialogs/common/app_access.hpp"

#include <string>
#include <vector>

#include "app/main_window/library_commands.hpp"

namespace sm::dialogs {

// Starts from the cell's own shell and keeps whatever it does not replace. With no live cell it
// gives an empty shell, so every callback is unset.
ListShell list_shell(const std::shared_ptr<AppAccess>& access) {
    auto cell = access->cell();
    if (!cell) return {};
    ListShell base = sm::list_shell(cell);
    std::weak_ptr<AppAccess> weak = access;
    ListShell s = base;
    // While a reply runs, the tick holds the application object, so the cell's getter cannot
    // borrow it. The library is read from the object the reply was given instead. At any other
    // time, or once the access is gone, the base getter answers.
    s.library = [weak, get = base.library]() -> const Library& {
        auto a = weak.lock();
        return a && a->replying() ? a->replying()->library : get();
    };
    s.settings = [weak, get = base.settings]() -> const Settings& {
        auto a = weak.lock();
        return a && a->replying() ? a->replying()->settings : get();
    };
    // During a reply, with_app uses the reply's object, and otherwise it borrows one. If the
    // access is gone, or the object is held elsewhere, nothing happens.
    s.play_station_at = [weak](const std::vector<Station>& stations, std::size_t row) {
        if (auto a = weak.lock()) a->with_app([&](App& app) { app.play_station_at(stations, row); });
    };
    s.set_current_station = [weak](const Station& station) {
        if (auto a = weak.lock()) a->with_app([&](App& app) { app.current_station = station; });
    };
    s.announce = [weak](const std::string& text) {
        if (auto a = weak.lock()) a->with_app([&](App& app) { app.announce(text); });
    };
    return s;
}

// The borrow ends when this returns. Only the frame pointer leaves it.
std::optional<wxWindow*> main_frame(const std::shared_ptr<AppCell>& cell) {
    auto a = cell->take();
    if (!a) return std::nullopt;
    return (*a)->main_window.frame;
}

}  // namespace sm::dialogs

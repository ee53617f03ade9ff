#pragma once
// The icon in the notification area: its menu plays or pauses, stops, plays a top-level
// favourite, brings the window back and exits; a click brings the window back; its tooltip,
// and the name a screen reader reads for it, follow the window title. The menu and the
// decision to rebuild it are data (tested without a display); the icon itself is wx's, behind
// `tray::IconPort`. GUI thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/actions.hpp"
#include "core/model/station.hpp"

namespace sm {

struct App;
class AppCell;

namespace tray {

inline constexpr int first_id = 15000;

enum class Kind : std::uint8_t { PlayPause = 0, Stop = 1, Favorite = 2, Show = 3, Exit = 4 };

// One row of the menu's id table: id 15000 + its place in the table.
struct TrayItem {
    int id = 0;
    Kind kind = Kind::PlayPause;
    std::size_t favorite = 0;  // for Favorite: its place in the favourites' root list
    bool operator==(const TrayItem&) const = default;
};

// A line of the menu: an item with its label, or a separator (no item).
struct MenuLine {
    std::optional<TrayItem> item;
    std::string label;
    bool operator==(const MenuLine&) const = default;
};

struct MenuModel {
    std::vector<TrayItem> ids;
    std::vector<MenuLine> lines;
};

// "Play" or "Pause" (a station is current, also when paused), "Stop", the top-level favourites
// after a separator ("&" doubled), a separator, "&Show Sundermere" and "E&xit".
MenuModel build_menu(bool playing, const std::vector<Station>& favorites);

// What a menu was built from: the play flag and the top-level favourites' ids in order.
struct Snapshot {
    bool playing = false;
    std::vector<std::string> favorite_ids;
    bool operator==(const Snapshot&) const = default;
};
Snapshot snapshot_of(bool playing, const std::vector<Station>& favorites);

// The item of a menu id; none for an id not in the table.
std::optional<TrayItem> find(const std::vector<TrayItem>& ids, int id);
// The action an item runs; none for Show, which brings the window back.
std::optional<Action> action_of(const TrayItem& item);

// The icon's picture, 32 x 32 user units, shown at 16 x 16.
std::string_view icon_svg();

// What the tray state needs of the icon.
class IconPort {
public:
    virtual ~IconPort() = default;
    // The menu the icon pops up from now on.
    virtual void set_menu(const MenuModel& menu) = 0;
    // Renders the picture again and sets it with the tooltip, which also names it for a screen
    // reader; false when it does not render.
    virtual bool set_icon(const std::string& tooltip) = 0;
    // The icon sits in a running tray host now.
    virtual bool embedded() const = 0;
};

}  // namespace tray

struct TrayState {
    std::unique_ptr<tray::IconPort> icon;
    // Shared with the menu handler, which looks the chosen id up in it.
    std::shared_ptr<std::vector<tray::TrayItem>> ids = std::make_shared<std::vector<tray::TrayItem>>();
    std::optional<tray::Snapshot> cached;
    std::string tooltip;

    // Rebuilds the menu only when the play flag or the top-level favourites' ids changed, and
    // sets the icon only when the title did.
    void refresh(bool playing, const std::vector<Station>& favorites, const std::string& title);
    void refresh(const App& app);
};

namespace tray {

// The icon with its menu and handlers, when the picture renders; none otherwise (the program
// runs on without one). It shows in any tray host that runs or starts later.
std::unique_ptr<TrayState> create(const std::shared_ptr<AppCell>& cell);

}  // namespace tray
}  // namespace sm

#pragma once
// The main window's menu bar: a fixed model of five menus, each item labelled with its current
// chord, turned into toolkit menus by one builder. Items carry no handlers, only ids: the item
// 6001 + i runs the action at position i of the state's list. GUI thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/shell/actions.hpp"

class wxFrame;
class wxMenu;
class wxMenuBar;

namespace sm {

struct Settings;

struct MenuBarEntry {
    struct Item {
        std::string chord;  // shown after the label; empty for none
        Action action;
        std::string label;  // with its "&" access key
    };
    struct AudioDevices {};
    struct Submenu {
        std::vector<MenuBarEntry> entries;
        std::string title;
    };
    struct Separator {};
    std::variant<Item, AudioDevices, Submenu, Separator> entry;
};

using MenuModel = std::vector<std::pair<std::string, std::vector<MenuBarEntry>>>;

struct MenuState {
    std::vector<Action> actions;
    std::int32_t favorite_item = -3;  // wxID_NONE until appended
    std::int32_t record_item = -3;
    // The check the record item shows, as last set; none: unknown (a menu click toggles it).
    std::optional<bool> record_shown;

    // The action of a menu event's id; none for ids that are not the menu bar's.
    std::optional<Action> action_for_id(int id) const;
};

namespace menu_bar {

inline constexpr int first_id = 6001;

MenuModel model(const Settings& settings);

wxMenu* append_entries(MenuState& state, const std::vector<MenuBarEntry>& entries, const Settings& settings,
                       const std::vector<std::string>& device_names);
// Appends to `menu` and gives it back.
wxMenu* append_entries(wxMenu* menu, MenuState& state, const std::vector<MenuBarEntry>& entries,
                       const Settings& settings, const std::vector<std::string>& device_names);

// Builds the bar, sets it on the frame (the old one goes) and gives the new state.
MenuState build(wxFrame* frame, const Settings& settings, const std::vector<std::string>& device_names);

// The bar with its menus' titles alone: what the window shows when it first appears. The items
// (some seventy toolkit widgets, and the output's device list) are not seen until a menu opens.
void build_titles(wxFrame* frame, const Settings& settings);

// Puts the items into the menus `build_titles` set up, as `build` would have made them, and gives
// their state; a bar that is not bare titles is built anew.
MenuState fill(wxFrame* frame, const Settings& settings, const std::vector<std::string>& device_names);

}  // namespace menu_bar
}  // namespace sm

// The tray's menu as data: its rows and ids, what each id runs, when the menu is rebuilt and
// when the icon is set again.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/main_window/tray.hpp"
#include "core/model/library.hpp"
#include "tests/support/stations.hpp"

namespace sm {
namespace {

using test::st;
using tray::Kind;
using tray::MenuLine;
using tray::TrayItem;

MenuLine line(int id, Kind kind, std::string label, std::size_t favorite = 0) {
    return {TrayItem{id, kind, favorite}, std::move(label)};
}
const MenuLine separator{std::nullopt, {}};

TEST(TrayMenu, RowsAndIds) {
    struct Case {
        const char* what;
        bool playing;
        std::vector<Station> favorites;
        std::vector<MenuLine> lines;
    };
    const std::vector<Case> cases{
        {"nothing current, no favourites", false, {},
         {line(15000, Kind::PlayPause, "Play"), line(15001, Kind::Stop, "Stop"), separator,
          line(15002, Kind::Show, "&Show Sundermere"), line(15003, Kind::Exit, "E&xit")}},
        // A paused station is still current.
        {"a station current", true, {},
         {line(15000, Kind::PlayPause, "Pause"), line(15001, Kind::Stop, "Stop"), separator,
          line(15002, Kind::Show, "&Show Sundermere"), line(15003, Kind::Exit, "E&xit")}},
        {"favourites after Stop", false, {st("a", "Rock & Roll"), st("b", "Jazz"), st("c", "Folk")},
         {line(15000, Kind::PlayPause, "Play"), line(15001, Kind::Stop, "Stop"), separator,
          line(15002, Kind::Favorite, "Rock && Roll", 0), line(15003, Kind::Favorite, "Jazz", 1),
          line(15004, Kind::Favorite, "Folk", 2), separator, line(15005, Kind::Show, "&Show Sundermere"),
          line(15006, Kind::Exit, "E&xit")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const tray::MenuModel menu = tray::build_menu(c.playing, c.favorites);
        EXPECT_EQ(menu.lines, c.lines);
        std::vector<TrayItem> items;
        for (const MenuLine& l : c.lines)
            if (l.item) items.push_back(*l.item);
        EXPECT_EQ(menu.ids, items);
    }
}

TEST(TrayMenu, WhatEachIdRuns) {
    const auto menu = tray::build_menu(true, {st("a", "A"), st("b", "B"), st("c", "C")});
    auto runs = [&](int id) -> std::optional<Action> {
        auto item = tray::find(menu.ids, id);
        if (!item) return Action(ActionKind::Close);  // marks "not in the table"
        return tray::action_of(*item);
    };
    EXPECT_EQ(runs(15000), Action(ActionKind::PlayPause));
    EXPECT_EQ(runs(15001), Action(ActionKind::Stop));
    EXPECT_EQ(runs(15004), Action::play_favorite(2));  // the third favourite
    EXPECT_EQ(runs(15005), std::nullopt);              // Show: the window, no action
    EXPECT_EQ(runs(15006), Action(ActionKind::Exit));  // the Exit action, with its recording question
    for (int unknown : {0, 14999, 15007, 16000, -1}) EXPECT_FALSE(tray::find(menu.ids, unknown)) << unknown;
}

TEST(TrayMenu, NamesFromDirectoriesCostTheirLengthOnly) {
    // A station name is outside input: its label grows at most twice, in one pass.
    const std::string name(1 << 20, '&');
    const auto menu = tray::build_menu(false, {st("x", name)});
    std::size_t bytes = 0;
    for (const MenuLine& l : menu.lines) bytes += l.label.size();
    EXPECT_EQ(menu.lines.at(3).label.size(), 2 * name.size());
    EXPECT_LE(bytes, 2 * name.size() + 64);  // the fixed rows, and no other copy of the name
}

// Counts what the state asks of the icon.
struct FakeIcon final : tray::IconPort {
    int menus = 0;
    std::vector<std::string> tooltips;
    tray::MenuModel last;
    bool renders = true;
    void set_menu(const tray::MenuModel& menu) override {
        ++menus;
        last = menu;
    }
    bool set_icon(const std::string& tooltip) override {
        if (!renders) return false;
        tooltips.push_back(tooltip);
        return true;
    }
    bool embedded() const override { return true; }
};

struct TrayRefresh : ::testing::Test {
    TrayState state;
    FakeIcon* icon = nullptr;
    Library library;
    void SetUp() override {
        auto fake = std::make_unique<FakeIcon>();
        icon = fake.get();
        state.icon = std::move(fake);
        library.favorites = {st("a", "Alpha"), st("b", "Beta")};
        library.fav_folders.push_back(Folder{});
        library.fav_folders.back().name = "Folder";
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const MenuLine& l : icon->last.lines)
            if (l.item) out.push_back(l.label);
        return out;
    }
};

TEST_F(TrayRefresh, MenuRebuiltOnlyWhenPlayFlagOrTopLevelIdsChange) {
    state.refresh(false, library.favorites, "Sundermere");
    ASSERT_EQ(icon->menus, 1);
    state.refresh(false, library.favorites, "Sundermere");
    EXPECT_EQ(icon->menus, 1);

    // Into a folder: the top level is as it was.
    library.fav_folders.back().stations.push_back(st("f", "In Folder"));
    state.refresh(false, library.favorites, "Sundermere");
    EXPECT_EQ(icon->menus, 1);

    // A new name, same id: the old label stays until something else changes.
    library.favorites[0].name = "Renamed";
    state.refresh(false, library.favorites, "Sundermere");
    EXPECT_EQ(icon->menus, 1);
    EXPECT_EQ(labels(), (std::vector<std::string>{"Play", "Stop", "Alpha", "Beta", "&Show Sundermere", "E&xit"}));
    state.refresh(true, library.favorites, "Sundermere");
    EXPECT_EQ(icon->menus, 2);
    EXPECT_EQ(labels(), (std::vector<std::string>{"Pause", "Stop", "Renamed", "Beta", "&Show Sundermere", "E&xit"}));

    // At the top level: rebuilt, ids from 15000 again, and the table the handler reads follows.
    library.favorites.push_back(st("c", "Gamma"));
    state.refresh(true, library.favorites, "Sundermere");
    EXPECT_EQ(icon->menus, 3);
    ASSERT_EQ(state.ids->size(), 7u);
    EXPECT_EQ(state.ids->front().id, 15000);
    EXPECT_EQ((*state.ids)[4], (TrayItem{15004, Kind::Favorite, 2}));
    // Same ids in another order count as a change.
    std::swap(library.favorites[0], library.favorites[1]);
    state.refresh(true, library.favorites, "Sundermere");
    EXPECT_EQ(icon->menus, 4);
}

TEST_F(TrayRefresh, TooltipSetOnlyWhenTheTitleChanges) {
    state.refresh(false, library.favorites, "Sundermere");
    state.refresh(false, library.favorites, "Sundermere");
    state.refresh(false, library.favorites, "Sundermere - Jazz");
    state.refresh(false, library.favorites, "Sundermere - Jazz");
    EXPECT_EQ(icon->tooltips, (std::vector<std::string>{"Sundermere", "Sundermere - Jazz"}));

    // A picture that does not render leaves icon and cache as they were: the next refresh tries again.
    icon->renders = false;
    state.refresh(false, library.favorites, "Sundermere - Folk");
    EXPECT_EQ(state.tooltip, "Sundermere - Jazz");
    icon->renders = true;
    state.refresh(false, library.favorites, "Sundermere - Folk");
    EXPECT_EQ(icon->tooltips.back(), "Sundermere - Folk");
}

}  // namespace
}  // namespace sm

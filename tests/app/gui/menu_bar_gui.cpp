// The menu bar under Xvfb: menus, labels with the user's chords, item ids, the audio-device
// submenu and check items; and a chord the main window's char hook takes never also runs the
// menu item whose accelerator shows it.

#include "app/main_window/dial_tree.hpp"
#include "app/main_window/menu_bar.hpp"
#include "app/shell/shortcuts.hpp"
#include "core/model/settings.hpp"

#include "tests/support/wx_env.hpp"

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::run_for;
using test::run_until;

const auto* const wx_env = ::testing::AddGlobalTestEnvironment(new test::WxEnvironment);

std::string label_of(wxMenuItem* item) { return item->GetItemLabel().utf8_string(); }

struct Frame {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "Menus");
    ~Frame() { frame->Destroy(); }
};

TEST(MenuBar, MenusItemsIdsAndChords) {
    Frame f;
    Settings settings;
    MenuState state = menu_bar::build(f.frame, settings, {"Speakers", "Rock & Roll Out"});
    wxMenuBar* bar = f.frame->GetMenuBar();
    ASSERT_TRUE(bar);
    ASSERT_EQ(bar->GetMenuCount(), 5u);
    const char* titles[] = {"&File", "&Stations", "&Playback", "&Recording", "&Help"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(bar->GetMenuLabel(i).utf8_string(), titles[i]);

    // The first item is 6001; every item has the next id, across menus and submenus.
    wxMenuItem* open_url = bar->FindItem(6001);
    ASSERT_TRUE(open_url);
    EXPECT_EQ(label_of(open_url), "&Open URL\u2026");
    EXPECT_EQ(state.action_for_id(6001), Action(ActionKind::OpenUrl));
    EXPECT_EQ(state.action_for_id(6000), std::nullopt);
    EXPECT_EQ(state.action_for_id(6001 + static_cast<int>(state.actions.size())), std::nullopt);

    struct Case {
        Action action;
        const char* label;
    };
    const Case cases[] = {
        {ActionKind::Import, "&Import Playlist\u2026\tCtrl+I"},
        {ActionKind::Exit, "E&xit"},
        {ActionKind::PlayPause, "&Play/Pause\tCtrl+P"},
        {ActionKind::SeekBack, "Skip &Back\tF6"},
        {ActionKind::GoLive, "Go to &Live\tF8"},
        {Action::sleep(60), "1 &Hour\tCtrl+4"},
        {ActionKind::SleepOff, "&Off\tCtrl+0"},
        {ActionKind::ToggleFavorite, "&Add to Favorites\tCtrl+D"},
        {ActionKind::Record, "&Record\tCtrl+R"},
        {ActionKind::About, "&About Sundermere"},
        {Action::audio_device(std::nullopt), "Default"},
        {Action::audio_device("Rock & Roll Out"), "Rock && Roll Out"},
    };
    for (const auto& c : cases) {
        auto at = std::find(state.actions.begin(), state.actions.end(), c.action);
        ASSERT_NE(at, state.actions.end()) << c.label;
        int id = 6001 + static_cast<int>(at - state.actions.begin());
        wxMenuItem* item = bar->FindItem(id);
        ASSERT_TRUE(item) << c.label;
        EXPECT_EQ(label_of(item), c.label);
    }
    // "Default" follows "&Equalizer…"; the bar holds 62 items (two devices listed).
    auto eq = std::find(state.actions.begin(), state.actions.end(), Action(ActionKind::Equalizer));
    EXPECT_EQ(*(eq + 1), Action::audio_device(std::nullopt));
    EXPECT_EQ(state.actions.size(), 11u + 13u + 13u + 7u + 3u + 10u + 5u);

    EXPECT_EQ(bar->FindItem(state.favorite_item)->GetItemLabelText().utf8_string(), "Add to Favorites");
    wxMenuItem* record = bar->FindItem(state.record_item);
    EXPECT_TRUE(record->IsCheckable());
    EXPECT_FALSE(record->IsChecked());

    // No configured device: "Default" is checked; the device named "&" keeps it literally.
    auto default_at = static_cast<int>(eq - state.actions.begin()) + 1 + 6001;
    EXPECT_TRUE(bar->FindItem(default_at)->IsChecked());
    EXPECT_EQ(state.action_for_id(default_at + 2), Action::audio_device("Rock & Roll Out"));
}

TEST(MenuBar, RebuildFollowsSettings) {
    Frame f;
    Settings settings;
    settings.keys["stop"] = "Ctrl+P";
    settings.keys["play_pause"] = "";
    settings.recording.split_songs = true;
    settings.audio_device = "Speakers";
    menu_bar::build(f.frame, settings, {"Headphones", "Speakers"});
    MenuState state = menu_bar::build(f.frame, settings, {"Headphones", "Speakers"});
    wxMenuBar* bar = f.frame->GetMenuBar();
    auto id_of = [&](const Action& a) {
        auto at = std::find(state.actions.begin(), state.actions.end(), a);
        return 6001 + static_cast<int>(at - state.actions.begin());
    };
    EXPECT_EQ(label_of(bar->FindItem(id_of(ActionKind::Stop))), "&Stop\tCtrl+P");
    EXPECT_EQ(label_of(bar->FindItem(id_of(ActionKind::PlayPause))), "&Play/Pause");
    EXPECT_TRUE(bar->FindItem(id_of(ActionKind::RecordSongs))->IsChecked());
    EXPECT_FALSE(bar->FindItem(id_of(ActionKind::Record))->IsChecked());
    EXPECT_TRUE(bar->FindItem(id_of(Action::audio_device("Speakers")))->IsChecked());
    EXPECT_FALSE(bar->FindItem(id_of(Action::audio_device(std::nullopt)))->IsChecked());

    // A device that is not listed checks nothing; "Default" keeps its check. No devices at all:
    // "Default" alone.
    settings.audio_device = "Gone";
    state = menu_bar::build(f.frame, settings, {});
    bar = f.frame->GetMenuBar();
    wxMenuItem* def = bar->FindItem(id_of(Action::audio_device(std::nullopt)));
    ASSERT_TRUE(def);
    EXPECT_TRUE(def->IsChecked());
    EXPECT_EQ(def->GetMenu()->GetMenuItemCount(), 1u);
    run_for(50ms);  // the replaced bars go at idle time
}

// Every item of a menu and its submenus as one line each: id, kind, check and label.
void describe(wxMenu* menu, std::vector<std::string>& out) {
    for (wxMenuItem* item : menu->GetMenuItems()) {
        // A submenu's own item takes a new id each time.
        const std::string id = item->IsSubMenu() ? "submenu" : std::to_string(item->GetId());
        out.push_back(id + " " + std::to_string(item->GetKind()) +
                      (item->IsCheckable() && item->IsChecked() ? " checked " : " ") + label_of(item));
        if (wxMenu* sub = item->GetSubMenu()) describe(sub, out);
    }
}

std::vector<std::string> describe(wxMenuBar* bar) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < bar->GetMenuCount(); ++i) {
        out.push_back(bar->GetMenuLabel(i).utf8_string());
        describe(bar->GetMenu(i), out);
    }
    return out;
}

// The window first shows the bare titles; the items put in later are the ones a whole build
// makes, ids and checks included, in the same bar. A bar that is not bare titles is built anew.
TEST(MenuBar, TitlesFilledLaterMatchAWholeBuild) {
    Frame whole, later;
    Settings settings;
    settings.keys["stop"] = "Ctrl+P";
    settings.recording.split_songs = true;
    settings.audio_device = "Speakers";
    const std::vector<std::string> devices{"Headphones", "Speakers"};
    const MenuState built = menu_bar::build(whole.frame, settings, devices);

    menu_bar::build_titles(later.frame, settings);
    wxMenuBar* bar = later.frame->GetMenuBar();
    ASSERT_TRUE(bar);
    EXPECT_EQ(describe(bar), (std::vector<std::string>{"&File", "&Stations", "&Playback", "&Recording", "&Help"}));
    const MenuState filled = menu_bar::fill(later.frame, settings, devices);
    EXPECT_EQ(later.frame->GetMenuBar(), bar);
    const auto got = describe(bar), want = describe(whole.frame->GetMenuBar());
    EXPECT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) EXPECT_EQ(got[i], want[i]) << i;
    EXPECT_EQ(filled.actions, built.actions);
    EXPECT_EQ(filled.favorite_item, built.favorite_item);
    EXPECT_EQ(filled.record_item, built.record_item);

    const MenuState again = menu_bar::fill(later.frame, settings, {});
    EXPECT_NE(later.frame->GetMenuBar(), bar);
    EXPECT_EQ(again.actions.size(), built.actions.size() - devices.size());
    run_for(50ms);  // the replaced bar goes at idle time
}

// The window's char hook runs every registry chord itself; the accelerators stay on the items
// (screen readers read them) and must not run the item a second time.
TEST(MenuBar, ChordTakenByTheCharHookDoesNotAlsoRunItsMenuItem) {
    Frame f;
    Settings settings;
    MenuState state = menu_bar::build(f.frame, settings, {});
    auto* panel = new wxPanel(f.frame);
    auto* text = new wxTextCtrl(panel, wxID_ANY);
    DialTree tree = DialTree::create(panel, "Stations");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(text, 0, wxEXPAND);
    sizer->Add(tree.label);
    sizer->Add(tree.tree, 1, wxEXPAND);
    panel->SetSizer(sizer);

    std::vector<Action> hooked, menued;
    f.frame->Bind(wxEVT_CHAR_HOOK, [&](wxKeyEvent& e) {
        auto action = shortcuts::action_for_key(settings, e.GetKeyCode(), e.ControlDown(), e.AltDown(),
                                                e.ShiftDown(), true);
        if (!action) return e.Skip();
        hooked.push_back(*action);
    });
    f.frame->Bind(wxEVT_MENU, [&](wxCommandEvent& e) {
        if (auto a = state.action_for_id(e.GetId())) menued.push_back(*a);
    });
    f.frame->Show();
    ASSERT_TRUE(run_until([&] { return f.frame->IsShownOnScreen(); }, 5s));
    run_for(200ms);
    auto xid = GDK_WINDOW_XID(gtk_widget_get_window(f.frame->GetHandle()));
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + std::to_string(xid)).c_str()), 0);

    for (wxWindow* focus : {static_cast<wxWindow*>(tree.tree), static_cast<wxWindow*>(text)}) {
        focus->SetFocus();
        run_for(100ms);
        hooked.clear();
        menued.clear();
        for (const char* chord : {"ctrl+p", "ctrl+m", "F8"})
            ASSERT_EQ(std::system((std::string("xdotool key --clearmodifiers ") + chord).c_str()), 0);
        ASSERT_TRUE(run_until([&] { return hooked.size() == 3; }, 5s));
        run_for(300ms);
        EXPECT_EQ(hooked, (std::vector<Action>{ActionKind::PlayPause, ActionKind::Mute, ActionKind::GoLive}));
        EXPECT_TRUE(menued.empty()) << menued.size() << " menu events";
    }
}

}  // namespace
}  // namespace sm

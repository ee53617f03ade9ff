// The notification-area icon: its picture, its menu and what the menu and a click do.

#include "app/main_window/tray.hpp"

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/bmpbndl.h>
#include <wx/menu.h>
#include <wx/taskbar.h>

#include <algorithm>

#include "app/app.hpp"
#include "app/main_window/main_window.hpp"
#include "app/shell/speech.hpp"
#include "app/controls/text.hpp"

// Last: X11's headers define names (Status, None) that the headers above use.
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

namespace sm {
namespace tray {
namespace {

constexpr char svg[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">)"
    R"(<rect x="1" y="1" width="30" height="30" rx="6" fill="#143454"/>)"
    R"(<circle cx="10" cy="16" r="5" fill="none" stroke="#ffffff" stroke-width="2"/>)"
    R"(<rect x="9" y="15" width="2" height="5" rx="1" fill="#ffffff"/>)"
    R"(<path d="M18 12l5-4v16l-5-4h-2v-8z" fill="#ffffff"/>)"
    R"(<path d="M25 12a6 6 0 0 1 0 8" fill="none" stroke="#ffffff" stroke-width="2" stroke-linecap="round"/>)"
    R"(</svg>)";

const wxSize shown_size(16, 16);

// The picture at 16 x 16; not ok when it does not render.
wxBitmapBundle render() {
    wxBitmapBundle bundle = wxBitmapBundle::FromSVG(svg, shown_size);
    if (!bundle.IsOk() || !bundle.GetBitmap(shown_size).IsOk()) return {};
    return bundle;
}

// GTK's status icon lives in a plug that a tray host embeds; it is the only plug we make. GTK
// watches for the host itself: the plug docks whenever one starts, also after the program, and
// again when a host went away and another comes.
GtkPlug* status_icon_plug() {
    GtkPlug* plug = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
        if (GTK_IS_PLUG(l->data)) plug = GTK_PLUG(l->data);
    g_list_free(tops);
    return plug;
}

bool status_icon_embedded() {
    GtkPlug* plug = status_icon_plug();
    return plug && gtk_plug_get_embedded(plug);
}

// The host shows the plug's image, which a screen reader reads as an icon with no name unless
// it is given one.
void name_status_icon(const std::string& name) {
    GtkPlug* plug = status_icon_plug();
    GtkWidget* image = plug ? gtk_bin_get_child(GTK_BIN(plug)) : nullptr;
    if (AtkObject* accessible = image ? gtk_widget_get_accessible(image) : nullptr)
        atk_object_set_name(accessible, name.c_str());
}

// wx deletes the menu it asks for once it closes, so each pop-up is made from the model kept
// since the last rebuild; a rebuild never frees a menu on screen.
class Icon final : public wxTaskBarIcon {
public:
    MenuModel menu;

protected:
    wxMenu* CreatePopupMenu() override {
        auto* m = new wxMenu;
        for (const MenuLine& line : menu.lines) {
            if (line.item)
                m->Append(line.item->id, wxString::FromUTF8(line.label));
            else
                m->AppendSeparator();
        }
        return m;
    }
};

class WxIconPort final : public IconPort {
public:
    explicit WxIconPort(Icon* icon) : icon_(icon) {}
    ~WxIconPort() override {
        icon_->RemoveIcon();
        icon_->Destroy();  // later: its own handler may be running (Exit from its menu)
    }
    WxIconPort(const WxIconPort&) = delete;
    WxIconPort& operator=(const WxIconPort&) = delete;

    void set_menu(const MenuModel& menu) override { icon_->menu = menu; }
    bool set_icon(const std::string& tooltip) override {
        const wxBitmapBundle picture = render();
        if (!picture.IsOk() || !icon_->SetIcon(picture, wxString::FromUTF8(tooltip))) return false;
        name_status_icon(tooltip);
        return true;
    }
    bool embedded() const override { return status_icon_embedded(); }

private:
    Icon* icon_;
};

void show_window(const std::shared_ptr<AppCell>& cell) {
    if (auto a = cell->take()) (*a)->main_window.present();
}

void on_click(const std::weak_ptr<AppCell>& weak) {
    if (auto cell = weak.lock()) show_window(cell);
}

void on_menu(const std::weak_ptr<AppCell>& weak, const std::vector<TrayItem>& ids, int id) {
    // What the command says waits until the reader has spoken the menu closing.
    speech::hold();
    auto cell = weak.lock();
    const auto item = find(ids, id);
    if (!cell || !item) return;
    if (auto action = action_of(*item))
        MainWindow::run_action(cell, *action);
    else
        show_window(cell);
}

}  // namespace

MenuModel build_menu(bool playing, const std::vector<Station>& favorites) {
    MenuModel m;
    auto add = [&m](Kind kind, std::string label, std::size_t favorite = 0) {
        const TrayItem item{first_id + static_cast<int>(m.ids.size()), kind, favorite};
        m.ids.push_back(item);
        m.lines.push_back({item, std::move(label)});
    };
    auto separator = [&m] { m.lines.push_back({std::nullopt, {}}); };
    add(Kind::PlayPause, playing ? "Pause" : "Play");
    add(Kind::Stop, "Stop");
    if (!favorites.empty()) {
        separator();
        for (std::size_t i = 0; i < favorites.size(); ++i)
            add(Kind::Favorite, escape_ampersands(favorites[i].name), i);
    }
    separator();
    add(Kind::Show, "&Show Sundermere");
    add(Kind::Exit, "E&xit");
    return m;
}

Snapshot snapshot_of(bool playing, const std::vector<Station>& favorites) {
    Snapshot s{playing, {}};
    s.favorite_ids.reserve(favorites.size());
    for (const Station& f : favorites) s.favorite_ids.push_back(f.id);
    return s;
}

std::optional<TrayItem> find(const std::vector<TrayItem>& ids, int id) {
    if (id < first_id) return std::nullopt;
    const auto i = static_cast<std::size_t>(id - first_id);
    if (i >= ids.size() || ids[i].id != id) return std::nullopt;
    return ids[i];
}

std::optional<Action> action_of(const TrayItem& item) {
    switch (item.kind) {
    case Kind::PlayPause: return Action(ActionKind::PlayPause);
    case Kind::Stop: return Action(ActionKind::Stop);
    case Kind::Favorite: return Action::play_favorite(item.favorite);
    case Kind::Exit: return Action(ActionKind::Exit);
    case Kind::Show: break;
    }
    return std::nullopt;
}

std::string_view icon_svg() { return {svg, sizeof svg - 1}; }

std::unique_ptr<TrayState> create(const std::shared_ptr<AppCell>& cell) {
    // Made with or without a tray host running: it shows once one starts.
    auto* icon = new Icon;
    auto port = std::make_unique<WxIconPort>(icon);
    if (!port->set_icon("Sundermere")) return nullptr;  // the picture does not render
    auto state = std::make_unique<TrayState>();
    state->icon = std::move(port);
    const std::weak_ptr<AppCell> weak = cell;  // the icon belongs to the object: no cycle
    for (auto type : {wxEVT_TASKBAR_LEFT_UP, wxEVT_TASKBAR_LEFT_DCLICK})
        icon->Bind(type, [weak](wxTaskBarIconEvent&) { on_click(weak); });
    icon->Bind(wxEVT_MENU, [weak, ids = state->ids](wxCommandEvent& e) {
        const std::vector<TrayItem> table = *ids;  // a command may rebuild the table
        on_menu(weak, table, e.GetId());
    });
    if (auto a = cell->take()) state->refresh(**a);
    return state;
}

}  // namespace tray

void TrayState::refresh(bool playing, const std::vector<Station>& favorites, const std::string& title) {
    // Compared in place: this runs after every command and every tick.
    const bool same = cached && cached->playing == playing && cached->favorite_ids.size() == favorites.size() &&
                      std::equal(favorites.begin(), favorites.end(), cached->favorite_ids.begin(),
                                 [](const Station& s, const std::string& id) { return s.id == id; });
    if (!same) {
        cached = tray::snapshot_of(playing, favorites);
        tray::MenuModel menu = tray::build_menu(playing, favorites);
        *ids = menu.ids;
        icon->set_menu(menu);
    }
    if (title != tooltip && icon->set_icon(title)) tooltip = title;
}

void TrayState::refresh(const App& app) {
    const std::string title =
        app.main_window.frame ? std::string(app.main_window.frame->GetTitle().utf8_str()) : std::string("Sundermere");
    refresh(app.tuner->current().has_value(), app.library.favorites, title);
}

}  // namespace sm

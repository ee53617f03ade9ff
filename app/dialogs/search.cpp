// The Search dialog's window: its fields, the results list, and the seams it gives the search
// session.

#include "app/dialogs/search.hpp"

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/controls/accessible.hpp"
#include "app/dialogs/common/dialog_host.hpp"
#include "app/dialogs/common/app_access.hpp"
#include "app/dialogs/common/runner.hpp"
#include "app/dialogs/search_model.hpp"
#include "app/main_window/main_window.hpp"
#include "app/main_window/station_list.hpp"

namespace sm::dialogs::search {

namespace {

// The dialog's controls and what its handlers and the session's replies share. The session's
// ports hold it weakly: the session lives on in replies still under way.
struct View : std::enable_shared_from_this<View> {
    std::shared_ptr<AppAccess> access;
    wxDialog* dialog = nullptr;
    wxTextCtrl* name = nullptr;
    wxComboBox* genre = nullptr;
    wxComboBox* country = nullptr;
    wxComboBox* language = nullptr;
    wxButton* favorite = nullptr;
    std::unique_ptr<StationList> results;
    std::shared_ptr<Session> session;

    template <class Step>
    void with_app(Step&& step) {
        access->with_app(std::forward<Step>(step));
    }

    void refresh_favorite_label() {
        with_app([&](App& app) {
            const wxString label = wxString::FromUTF8(results->favorite_label(app.library));
            if (favorite->GetLabel() == label) return;
            favorite->SetLabel(label);
            dialog->Layout();
        });
    }

    static void fill(wxComboBox* box, const std::vector<std::string>& list) {
        for (const std::string& entry : choice_entries(list)) box->Append(wxString::FromUTF8(entry));
    }

    void fill_choices(const FacetLists& facets) {
        fill(genre, facets.tags);
        fill(country, facets.countries);
        fill(language, facets.languages);
    }

    void show_results(std::vector<Station> stations) {
        results->set_stations(std::move(stations), 0);
        results->list()->SetFocus();
        // The first result is the list's choice, not the listener's: it never plays.
        results->adopt_selection();
        refresh_favorite_label();
    }

    Fields fields() const {
        return Fields{name->GetValue().utf8_string(), genre->GetValue().utf8_string(),
                      country->GetValue().utf8_string(), language->GetValue().utf8_string()};
    }

    void toggle_favorite() {
        // Only for a result: the current station may still be the main window's.
        if (!results->selected_row()) return;
        auto c = access->cell();
        if (!c) return;
        MainWindow::run_action(c, Action(ActionKind::ToggleFavorite));
        refresh_favorite_label();
    }

    Ports ports() {
        std::weak_ptr<View> weak = weak_from_this();
        Ports p;
        p.request = [weak](AliveFlag alive, rt::Async<Reply> work) {
            auto view = weak.lock();
            if (!view) return;
            view->with_app([&](App& app) {
                app.bridge.request<Reply>(
                    std::move(alive),
                    [weak](App& a, Reply reply) {
                        auto v = weak.lock();
                        if (!v || !reply) return;
                        v->access->in_reply(a, reply);
                    },
                    std::move(work));
            });
        };
        p.announce = [weak](std::string_view text) {
            if (auto v = weak.lock()) v->with_app([&](App& app) { app.announce(text); });
        };
        p.clear_status = [weak] {
            if (auto v = weak.lock()) v->with_app([](App& app) { app.show_message(""); });
        };
        p.fill_choices = [weak](const FacetLists& facets) {
            if (auto v = weak.lock()) v->fill_choices(facets);
        };
        p.show_results = [weak](std::vector<Station> stations) {
            if (auto v = weak.lock()) v->show_results(std::move(stations));
        };
        p.clear_results = [weak] {
            if (auto v = weak.lock()) {
                v->results->set_stations({}, 0);
                v->refresh_favorite_label();
            }
        };
        return p;
    }

    void bind(wxButton* search_button) {
        std::weak_ptr<View> weak = weak_from_this();
        search_button->Bind(wxEVT_BUTTON, [weak](wxCommandEvent&) {
            if (auto v = weak.lock()) v->session->search(v->fields());
        });
        favorite->Bind(wxEVT_BUTTON, [weak](wxCommandEvent&) {
            if (auto v = weak.lock()) v->toggle_favorite();
        });
        ListHandlers handlers;
        handlers.dialog = dialog;
        handlers.on_select = [weak](std::size_t) {
            if (auto v = weak.lock()) v->refresh_favorite_label();
        };
        results->bind(list_shell(access), std::move(handlers));
    }
};

// The label before a field does not name it for a screen reader on its own: the field gets
// the label's text.
void name_field(wxWindow* field, const char* name) {
    if (GtkWidget* widget = field->GetConnectWidget())
        if (AtkObject* accessible = gtk_widget_get_accessible(widget)) atk_object_set_name(accessible, name);
}

// The widget and every widget inside it, GTK's own parts included.
template <class Each>
void for_parts(GtkWidget* widget, Each& each) {
    each(widget);
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget), [](GtkWidget* child, gpointer data) { for_parts(child, *static_cast<Each*>(data)); },
            &each);
}

// Enter on a read-only box's button searches, as it does in every other field; the button
// itself would open the list, which Alt+Down and Space still do.
gboolean enter_presses_default(GtkWidget*, GdkEventKey* key, gpointer data) {
    const bool enter = key->keyval == GDK_KEY_Return || key->keyval == GDK_KEY_KP_Enter || key->keyval == GDK_KEY_ISO_Enter;
    if (!enter || (key->state & gtk_accelerator_get_default_mod_mask()) != 0) return FALSE;
    auto* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(static_cast<wxWindow*>(data)));
    auto* button = top ? dynamic_cast<wxButton*>(top->GetDefaultItem()) : nullptr;
    if (!button || !button->IsEnabled()) return FALSE;
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
    return TRUE;
}

// A reader says a combo box, then the part of it that has the focus: a named entry was read by
// the box's name twice, and a read-only one as "read only text" after the box. So the box alone
// carries the name and the role: an editable box's entry is its one Tab stop, unnamed and with no
// role of its own; a read-only box is a stop on its button, as a plain GTK choice is.
wxComboBox* combo(wxDialog* dialog, wxBoxSizer* sizer, const char* label, long style) {
    auto* text = accessible::unlinked_text(dialog, label);
    sizer->Add(text, 0, wxLEFT | wxRIGHT | wxTOP, 5);
    auto* box = new wxComboBox(dialog, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr, style);
    sizer->Add(box, 0, wxEXPAND | wxALL, 5);
    GtkWidget* widget = box->GetHandle();
    AtkObject* whole = gtk_widget_get_accessible(widget);
    AtkObject* shown = gtk_widget_get_accessible(text->GetHandle());
    atk_object_set_name(whole, label);
    atk_object_add_relationship(whole, ATK_RELATION_LABELLED_BY, shown);
    atk_object_add_relationship(shown, ATK_RELATION_LABEL_FOR, whole);
    const bool read_only = (style & wxCB_READONLY) != 0;
    auto part = [&](GtkWidget* w) {
        if (GTK_IS_TOGGLE_BUTTON(w)) {
            gtk_widget_set_can_focus(w, read_only);
            if (read_only) g_signal_connect(w, "key-press-event", G_CALLBACK(enter_presses_default), box);
        } else if (GTK_IS_ENTRY(w)) {
            if (read_only)
                gtk_widget_set_can_focus(w, FALSE);
            else
                atk_object_set_role(gtk_widget_get_accessible(w), ATK_ROLE_PARAGRAPH);
        }
    };
    for_parts(widget, part);
    return box;
}

}  // namespace

sources::SearchTimings& timings() {
    static sources::SearchTimings t;
    return t;
}

std::optional<Action> show(const std::shared_ptr<AppCell>& cell) {
    auto view = std::make_shared<View>();
    view->access = std::make_shared<AppAccess>(cell);
    wxWindow* parent = nullptr;
    SourcesHandle sources;
    std::optional<FacetLists>* facet_cache = nullptr;
    {
        auto a = cell->take();
        if (!a) return std::nullopt;
        parent = (*a)->main_window.frame;
        sources = (*a)->sources;
        // The application object outlives every reply: they die with its bridge.
        facet_cache = &(*a)->facet_cache;
    }

    auto* dialog = new wxDialog(parent, wxID_ANY, "Search");
    view->dialog = dialog;
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(dialog, wxID_ANY, "Name"), 0, wxLEFT | wxRIGHT | wxTOP, 5);
    view->name = new wxTextCtrl(dialog, wxID_ANY);
    name_field(view->name, "Name");
    sizer->Add(view->name, 0, wxEXPAND | wxALL, 5);
    view->genre = combo(dialog, sizer, "Genre", wxCB_DROPDOWN);
    view->country = combo(dialog, sizer, "Country", wxCB_DROPDOWN);
    view->language = combo(dialog, sizer, "Language", wxCB_READONLY);
    auto* search_button = new wxButton(dialog, wxID_ANY, "&Search");
    search_button->SetDefault();
    sizer->Add(search_button, 0, wxALL, 5);
    view->results = std::make_unique<StationList>(dialog, "Results");
    sizer->Add(view->results->label(), 0, wxLEFT | wxRIGHT | wxTOP, 5);
    sizer->Add(view->results->list(), 1, wxEXPAND | wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    view->favorite = new wxButton(dialog, wxID_ANY, "&Add to Favorites");
    buttons->Add(view->favorite, 0, wxALL, 5);
    buttons->Add(new wxButton(dialog, wxID_CANCEL, "Close"), 0, wxALL, 5);
    sizer->Add(buttons, 0, wxALL, 0);
    dialog->SetSizer(sizer);
    dialog->SetSize(640, 560);

    // No borrow here: the session asks the bridge through its ports.
    view->session = Session::open(std::move(sources), *facet_cache, view->ports(), timings());
    view->bind(search_button);

    // Name is also the first control GTK focuses when the dialog shows: nothing later takes
    // the focus back, which would undo a quick Tab.
    view->name->SetFocus();

    AppDialogHost host(cell);
    return run_modal<Action>(host, dialog, Action(ActionKind::OpenSearch), view->name, view->session->alive());
}

}  // namespace sm::dialogs::search

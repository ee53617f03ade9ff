// The watcher that sees every modal loop open and close, so that the program can end them all.

#include "app/shell/modal_loops.hpp"

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/stattext.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

namespace sm::modal_loops {
namespace {

struct State {
    std::vector<wxDialog*> open;  // innermost last; a dialog entered twice is here twice
    bool refusing = false;
};

State& state() {
    static State s;
    return s;
}

// The pop-up menus on screen: each GtkMenu sits alone in a popup window of its own.
std::vector<GtkMenuShell*> shown_menus() {
    std::vector<GtkMenuShell*> menus;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
        GtkWidget* top = GTK_WIDGET(l->data);
        if (!gtk_widget_get_visible(top) || !GTK_IS_BIN(top)) continue;
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(top));
        if (child && GTK_IS_MENU(child) && gtk_widget_get_visible(child)) menus.push_back(GTK_MENU_SHELL(child));
    }
    g_list_free(tops);
    return menus;
}

// A label's access key never leads to a window: wx gives a static text the next focusable
// window among its siblings as its mnemonic widget, new dialogs included, whenever it orders the
// parent's tab chain (on an idle pass, after the dialog is shown).
void on_mnemonic_widget(GObject* label, GParamSpec*, gpointer) {
    GtkWidget* target = gtk_label_get_mnemonic_widget(GTK_LABEL(label));
    if (target && GTK_IS_WINDOW(target)) gtk_label_set_mnemonic_widget(GTK_LABEL(label), nullptr);
}

constexpr const char* guarded_key = "sundermere-labels-no-window";

void guard_labels_of(wxWindow* parent) {
    if (!parent) return;
    for (wxWindow* child : parent->GetChildren()) {
        if (!dynamic_cast<wxStaticText*>(child)) continue;
        GtkWidget* label = child->GetHandle();
        if (!label || !GTK_IS_LABEL(label) || g_object_get_data(G_OBJECT(label), guarded_key)) continue;
        g_object_set_data(G_OBJECT(label), guarded_key, GINT_TO_POINTER(1));
        g_signal_connect(label, "notify::mnemonic-widget", G_CALLBACK(on_mnemonic_widget), nullptr);
        on_mnemonic_widget(G_OBJECT(label), nullptr, nullptr);
    }
}

class Watcher final : public wxModalDialogHook {
public:
    int Enter(wxDialog* dialog) override {
        if (state().refusing) return wxID_CANCEL;
        // Read by its own title, never by a label of the window under it.
        if (dialog) guard_labels_of(dialog->GetParent());
        state().open.push_back(dialog);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        auto& open = state().open;
        if (auto it = std::find(open.rbegin(), open.rend(), dialog); it != open.rend())
            open.erase(std::next(it).base());
    }
};

}  // namespace

void watch() {
    // Never freed: wx keeps the hook in a list of its own until the program ends.
    static Watcher* const watcher = [] {
        auto* w = new Watcher;
        w->Register();
        return w;
    }();
    (void)watcher;
}

bool any_open() { return !state().open.empty() || !shown_menus().empty(); }

void end_innermost() {
    if (auto menus = shown_menus(); !menus.empty()) {
        for (GtkMenuShell* menu : menus) gtk_menu_shell_cancel(menu);
        return;
    }
    auto& open = state().open;
    if (open.empty()) return;
    wxDialog* dialog = open.back();
    if (dialog->IsModal()) {
        dialog->EndModal(wxID_CANCEL);
    } else if (GtkWidget* widget = dialog->GetHandle(); widget && GTK_IS_DIALOG(widget)) {
        // A native box run by GTK itself (a message box): as its close box would.
        gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_DELETE_EVENT);
    }
}

void refuse_new(bool refuse) { state().refusing = refuse; }

}  // namespace sm::modal_loops

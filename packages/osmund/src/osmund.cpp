// Each attached window keeps a hidden label with the accessible role "notification".
// Showing the label with a text emits AT-SPI "showing" on it, which Orca speaks as a
// notification. The label stays up for a short dwell so the reader can read its name,
// then hides again, ready for the next text.

#include "osmund/osmund.hpp"

#include <wx/stattext.h>
#include <wx/timer.h>

#include <atk/atk.h>
#include <gtk/gtk.h>

#include <deque>
#include <memory>
#include <unordered_map>

namespace osmund {
namespace {

constexpr int dwell_ms = 400;
// Ordinary texts wait in line; a flood of them must not grow without end.
constexpr std::size_t max_pending = 64;

struct Speaker {
    wxWindow* window = nullptr;
    wxStaticText* label = nullptr;
    wxTimer timer;
    std::deque<std::string> pending;
    bool showing = false;
};

using Registry = std::unordered_map<const wxWindow*, std::unique_ptr<Speaker>>;

Registry& registry() {
    thread_local Registry r;
    return r;
}

AtkObject* accessible_of(wxWindow* w) {
    GtkWidget* widget = w->GetConnectWidget();
    return widget ? gtk_widget_get_accessible(widget) : nullptr;
}

void show_now(Speaker& s, const std::string& text) {
    if (s.label->IsShown()) s.label->Hide();
    s.label->SetLabelText(wxString::FromUTF8(text.data(), text.size()));
    if (AtkObject* acc = accessible_of(s.label)) atk_object_set_name(acc, text.c_str());
    s.label->Show();
    s.showing = true;
    s.timer.StartOnce(dwell_ms);
}

void on_dwell_over(Speaker& s) {
    s.label->Hide();
    s.showing = false;
    if (!s.pending.empty()) {
        std::string next = std::move(s.pending.front());
        s.pending.pop_front();
        show_now(s, next);
    }
}

}  // namespace

bool is_attached(const wxWindow* window) { return registry().contains(window); }

bool attach(wxWindow* window) {
    if (!window) return false;
    auto& reg = registry();
    if (reg.contains(window)) return true;
    if (!window->GetHandle()) return false;

    auto s = std::make_unique<Speaker>();
    s->window = window;
    if (auto* own = wxDynamicCast(window, wxStaticText)) {
        s->label = own;
    } else {
        // Created hidden and tiny: its accessible name carries the text, not its drawing.
        s->label = new wxStaticText();
        s->label->Hide();
        if (!s->label->Create(window, wxID_ANY, wxString(), wxPoint(0, 0), wxSize(1, 1), wxST_NO_AUTORESIZE)) {
            delete s->label;
            return false;
        }
    }
    AtkObject* acc = accessible_of(s->label);
    if (!acc) return false;
    atk_object_set_role(acc, ATK_ROLE_NOTIFICATION);

    Speaker* raw = s.get();
    s->timer.Bind(wxEVT_TIMER, [raw](wxTimerEvent&) { on_dwell_over(*raw); });
    window->Bind(wxEVT_DESTROY, [window](wxWindowDestroyEvent& e) {
        // Children send their own destroy events up here; only the window itself detaches.
        if (e.GetEventObject() == window) registry().erase(window);
        e.Skip();
    });
    reg.emplace(window, std::move(s));
    return true;
}

void announce(const wxWeakRef<wxWindow>& window, std::string_view text, std::uint8_t priority) {
    std::string prepared = prepare_text(text);
    if (prepared.empty()) return;
    wxWindow* w = window.get();
    if (!w || !w->GetHandle() || !attach(w)) return;
    auto it = registry().find(w);
    if (it == registry().end()) return;
    Speaker& s = *it->second;

    if (priority == 10) {
        if (!s.showing) show_now(s, prepared);
        else {
            if (s.pending.size() >= max_pending) s.pending.pop_front();
            s.pending.push_back(std::move(prepared));
        }
    } else if (priority == 50) {
        s.pending.clear();
        if (!s.showing) show_now(s, prepared);
        else s.pending.push_back(std::move(prepared));
    } else {
        s.pending.clear();
        show_now(s, prepared);
    }
}

void announce_urgent(const wxWeakRef<wxWindow>& window, std::string_view text) { announce(window, text, 90); }

}  // namespace osmund

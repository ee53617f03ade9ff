// Each attached window keeps two hidden labels with the accessible role "notification".
// Showing a label with a text emits AT-SPI "showing" on it, which Orca speaks as a
// notification. A label stays up for a short dwell, then hides again. The reader fetches
// the label's name after the event arrives, so consecutive texts alternate between the two
// labels: a label's name never changes while the reader may still be reading it.
// A label of a hidden window never shows: while the window's top-level window is hidden its
// texts go to speech-dispatcher instead, each text by one route only.

#include "osmund/osmund.hpp"

#include "dispatcher.hpp"

#include <wx/stattext.h>
#include <wx/timer.h>

#include <atk/atk.h>
#include <gtk/gtk.h>

#include <array>
#include <deque>
#include <memory>
#include <unordered_map>

namespace osmund {
namespace {

constexpr int dwell_ms = 400;
// Ordinary texts wait in line; a flood of them must not grow without end.
constexpr std::size_t max_pending = 64;

struct Speaker {
    // Weak: a window's children can be destroyed without the window (DestroyChildren).
    std::array<wxWeakRef<wxStaticText>, 2> labels;
    int current = 0;  // the label shown last
    wxTimer timer;
    std::deque<std::pair<std::string, std::uint8_t>> pending;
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

// wx on GTK makes a static text the mnemonic label of the next focusable sibling, and a dialog
// opened over the window counts as one: it would be read by this label instead of its title.
class NotificationLabel final : public wxStaticText {
protected:
    bool GTKWidgetNeedsMnemonic() const override { return false; }
};

// A hidden, tiny label: its accessible name carries the text, not its drawing.
wxStaticText* make_label(wxWindow* parent) {
    auto* label = new NotificationLabel();
    label->Hide();
    if (!label->Create(parent, wxID_ANY, wxString(), wxPoint(0, 0), wxSize(1, 1), wxST_NO_AUTORESIZE)) {
        delete label;
        return nullptr;
    }
    AtkObject* acc = accessible_of(label);
    if (!acc) {
        label->Destroy();
        return nullptr;
    }
    atk_object_set_role(acc, ATK_ROLE_NOTIFICATION);
    return label;
}

bool labels_alive(const Speaker& s) { return s.labels[0] && s.labels[1]; }

void show_now(Speaker& s, const std::string& text) {
    s.labels[s.current]->Hide();
    s.current = 1 - s.current;
    wxStaticText* label = s.labels[s.current];
    label->SetLabelText(wxString::FromUTF8(text.data(), text.size()));
    if (AtkObject* acc = accessible_of(label)) atk_object_set_name(acc, text.c_str());
    label->Show();
    s.showing = true;
    s.timer.StartOnce(dwell_ms);
}

void on_dwell_over(Speaker& s) {
    if (!labels_alive(s)) return;
    s.labels[s.current]->Hide();
    s.showing = false;
    if (!s.pending.empty()) {
        std::string next = std::move(s.pending.front().first);
        s.pending.pop_front();
        show_now(s, next);
    }
}

// The window hides: the text shown has reached the reader and ends its dwell; what waits has
// not, and goes to speech-dispatcher, in its order.
void on_hidden(Speaker& s) {
    s.timer.Stop();
    if (labels_alive(s)) s.labels[s.current]->Hide();
    s.showing = false;
    for (auto& [text, priority] : s.pending) dispatcher::say(std::move(text), priority);
    s.pending.clear();
}

bool top_hidden(const wxWindow* w) {
    const wxWindow* top = wxGetTopLevelParent(const_cast<wxWindow*>(w));
    return top && !top->IsShown();
}

}  // namespace

bool is_attached(const wxWindow* window) { return registry().contains(window); }

bool hidden(const wxWeakRef<wxWindow>& window) {
    const wxWindow* w = window.get();
    return w && top_hidden(w);
}

bool attach(wxWindow* window) {
    if (!window) return false;
    auto& reg = registry();
    bool known = false;
    if (auto it = reg.find(window); it != reg.end()) {
        if (labels_alive(*it->second)) return true;
        reg.erase(it);  // its labels were destroyed under it: make new ones
        known = true;
    }
    if (!window->GetHandle()) return false;

    // A label handed in (a dialog's own hidden label) gets its siblings to speak with.
    wxWindow* parent = dynamic_cast<wxStaticText*>(window) ? window->GetParent() : window;
    if (!parent) return false;
    auto s = std::make_unique<Speaker>();
    for (auto& label : s->labels) {
        wxStaticText* made = make_label(parent);
        if (!made) return false;
        label = made;
    }

    Speaker* raw = s.get();
    s->timer.Bind(wxEVT_TIMER, [raw](wxTimerEvent&) { on_dwell_over(*raw); });
    // A label still up when its window hides would be shown, and spoken, again when the window
    // comes back: the text has been given to the reader, so its dwell ends with the window.
    if (wxWindow* top = wxGetTopLevelParent(parent); top && !known) {
        // Weak: the window may go before the top-level window, and its address be used again.
        top->Bind(wxEVT_SHOW, [weak = wxWeakRef<wxWindow>(window)](wxShowEvent& e) {
            e.Skip();
            if (e.IsShown() || !weak) return;
            auto it = registry().find(weak.get());
            if (it == registry().end() || !it->second->showing) return;
            on_hidden(*it->second);
        });
    }
    window->Bind(wxEVT_DESTROY, [window](wxWindowDestroyEvent& e) {
        // Only the window's own destruction detaches it.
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
    if (!w) return;
    if (top_hidden(w)) {
        dispatcher::say(std::move(prepared), priority);
        return;
    }
    if (!w->GetHandle() || !attach(w)) return;
    auto it = registry().find(w);
    if (it == registry().end()) return;
    Speaker& s = *it->second;

    if (priority == 10) {
        if (!s.showing) show_now(s, prepared);
        else {
            if (s.pending.size() >= max_pending) s.pending.pop_front();
            s.pending.emplace_back(std::move(prepared), priority);
        }
    } else if (priority == 50) {
        s.pending.clear();
        if (!s.showing) show_now(s, prepared);
        else s.pending.emplace_back(std::move(prepared), priority);
    } else {
        s.pending.clear();
        show_now(s, prepared);
    }
}

void announce_urgent(const wxWeakRef<wxWindow>& window, std::string_view text) { announce(window, text, 90); }

}  // namespace osmund

// The main window: building the frame and its widgets, binding its events, its key decision, and
// closing.

#include "app/main_window/main_window.hpp"

#include <wx/dialog.h>
#include <wx/app.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

#include "app/controls/accessible.hpp"
#include "app/app.hpp"
#include "app/main_window/library_commands.hpp"
#include "app/shell/modal_loops.hpp"
#include "app/shell/shortcuts.hpp"
#include "app/shell/speech.hpp"
#include "app/start.hpp"
#include "app/shell/tick_pace.hpp"
#include "app/main_window/tray.hpp"
#include "brindle/dialogs.hpp"

namespace sm {
namespace {

void on_close(const SharedApp& cell, wxCloseEvent& event) {
    if (event.CanVeto() && (cell->taken() || modal_loops::any_open())) {
        // A modal loop runs over the window: it ends first, then the close comes again.
        event.Veto();
        MainWindow::close_when_free(cell, false);
        return;
    }
    bool recording = false;
    if (auto app = cell->take()) {
        App& a = **app;
        // Hidden with no icon in a running tray host, the program could not be reached again: the
        // close then goes on as with the setting off. A forced close (the session's end) never hides.
        if (a.settings.close_to_tray && event.CanVeto() && !main::ending_on_signal() && a.tray &&
            a.tray->icon->embedded()) {
            event.Veto();
            a.hide_main_window();
            return;
        }
        recording = a.tuner->is_recording();
    }
    // A forced close (the session's end, Exit after its own question) asks nothing.
    if (recording && event.CanVeto()) {
        auto* frame = dynamic_cast<wxFrame*>(event.GetEventObject());
        if (!brindle::confirm(frame,
                              "A recording is in progress. Closing Sundermere stops the recording; what has "
                              "been recorded so far is saved. Close anyway?",
                              "Recording in Progress")) {
            event.Veto();
            return;
        }
    }
    if (auto app = cell->take()) (*app)->quit();
    event.Skip();  // the toolkit destroys the frame
}

struct Closing {
    std::weak_ptr<AppCell> app;
    bool session_end = false;
    bool scheduled = false;
};

Closing& closing() {
    static Closing c;
    return c;
}

// One step of a close waiting for the modal loops: the innermost ends; once none runs and no
// handler holds the object, the frame closes.
gboolean close_step(gpointer) {
    Closing& c = closing();
    modal_loops::end_innermost();
    if (modal_loops::any_open()) return G_SOURCE_CONTINUE;
    wxFrame* frame = nullptr;
    if (auto cell = c.app.lock()) {
        auto app = cell->take();
        if (!app) return G_SOURCE_CONTINUE;  // a handler is still on its way out of a loop
        frame = (*app)->main_window.frame;
    }
    c.scheduled = false;
    const bool session_end = std::exchange(c.session_end, false);
    if (frame) frame->Close(session_end);
    modal_loops::refuse_new(false);
    return G_SOURCE_REMOVE;
}

KeyTarget target_of(const wxKeyEvent& e) {
    for (auto* w = dynamic_cast<wxWindow*>(e.GetEventObject()); w && !w->IsTopLevel(); w = w->GetParent()) {
        if (dynamic_cast<wxTextCtrl*>(w)) return KeyTarget::TextBox;
        if (dynamic_cast<wxDataViewCtrl*>(w)) return KeyTarget::Tree;
        if (dynamic_cast<wxSlider*>(w)) return KeyTarget::Slider;
    }
    return KeyTarget::Other;
}

// Every key pressed in the frame, before the focused control: a chord of the main window runs
// its action and goes no further (nor to its menu accelerator); any other key goes on.
void on_key(const SharedApp& cell, wxKeyEvent& e) {
    std::optional<Action> action;
    {
        auto a = cell->take();
        if (!a || (*a)->modal_open) {
            e.Skip();
            return;
        }
        action = main_window::key_decision((*a)->settings, target_of(e), e.GetKeyCode(), e.ControlDown(),
                                           e.AltDown(), e.ShiftDown());
    }
    if (!action) {
        e.Skip();
        return;
    }
    MainWindow::run_action(cell, *action);
}

// A move onto a station row plays it with play_on_move, else makes it the station commands
// act on; the recording question is asked with the object released.
void on_tree_select(const SharedApp& cell, const std::shared_ptr<DialTree::State>& state, std::size_t index) {
    std::optional<Station> station;
    {
        auto a = cell->take();
        if (!a || index >= state->stations.size()) return;
        if (!(*a)->settings.play_on_move) {
            (*a)->current_station = state->stations[index];
            (*a)->refresh_controls();
            return;
        }
        if ((*a)->guard_needed(state->stations[index])) station = state->stations[index];
    }
    if (station) {
        wxFrame* frame = nullptr;
        if (auto a = cell->take()) frame = (*a)->main_window.frame;
        if (!brindle::confirm(frame,
                              "A recording is in progress. Changing stations stops the recording; what has been "
                              "recorded so far is saved. Change stations anyway?",
                              "Recording in Progress")) {
            if (auto a = cell->take()) (*a)->keep_playing_after_no(index);
            return;
        }
    }
    auto a = cell->take();
    if (!a || index >= state->stations.size()) return;
    if (station) (*a)->guard_granted = station->id;
    const std::vector<Station> list = state->stations;  // a reveal may refill the tree's own list
    (*a)->play_station_at(list, index);
    (*a)->guard_granted.reset();
    (*a)->refresh_controls();
}

void bind_tree(const SharedApp& cell, const DialTree& tree) {
    auto state = tree.state;
    DialTree::Handlers h;
    h.on_select = [cell, state](std::size_t i) { on_tree_select(cell, state, i); };
    h.on_activate = [cell, state](std::size_t i) {
        {
            auto a = cell->take();
            if (!a || i >= state->stations.size()) return;
            (*a)->current_station = state->stations[i];
        }
        MainWindow::run_action(cell, Action(ActionKind::Play));
    };
    h.on_key = [cell](wxKeyEvent& e) { on_main_tree_key(cell, e); };
    h.on_context_menu = [cell](wxDataViewEvent&) { on_main_tree_menu(cell); };
    tree.bind(std::move(h));
}

// The frame keeps the accessible name "Sundermere" while its title follows the station and the
// song: a reader speaks every change of the active window's name, and the notification has
// said it already. The title text goes to the window system alone, so GTK's title property,
// whose change is the name-change event, stays as it was when the window appeared.
class MainFrame final : public wxFrame {
public:
    using wxFrame::wxFrame;

    void SetTitle(const wxString& title) override {
        GdkWindow* window = m_widget ? gtk_widget_get_window(m_widget) : nullptr;
        if (!window) {
            wxFrame::SetTitle(title);  // not on screen yet: nobody hears it
            return;
        }
        m_title = title;
        gdk_window_set_title(window, title.utf8_str());
    }

    // Under a window manager that tells frame extents, wx realizes a frame before its first show
    // at a 2x1 placeholder size and shows it once the extents come; GTK then lays the menu bar
    // out in two pixels, less than its minimum (a Gtk-CRITICAL warning). Realized at the size it
    // will have, the frame is never laid out smaller.
    bool Show(bool show = true) override {
        if (show && m_widget && !gtk_widget_get_realized(m_widget)) {
            GtkAllocation now;
            gtk_widget_get_allocation(m_widget, &now);
            int width = 0;
            int height = 0;
            gtk_window_get_default_size(GTK_WINDOW(m_widget), &width, &height);
            if (now.width <= 1 && width > 1 && height > 1) {
                GtkAllocation full{0, 0, width, height};
                gtk_widget_set_allocation(m_widget, &full);
            }
        }
        return wxFrame::Show(show);
    }
};

}  // namespace

namespace main_window {

std::optional<Action> key_decision(const Settings& settings, KeyTarget target, std::int32_t code, bool ctrl,
                                   bool alt, bool shift) {
    const bool plain = !ctrl && !alt && !shift;
    // Copy, paste and cut stay with a text box.
    if (target == KeyTarget::TextBox && ctrl && !alt && !shift && (code == 'C' || code == 'V' || code == 'X'))
        return std::nullopt;
    // Space types a space or presses a button; in the tree and on the slider it is a chord.
    if (plain && (code == WXK_SPACE || code == WXK_NUMPAD_SPACE) && target != KeyTarget::Tree &&
        target != KeyTarget::Slider)
        return std::nullopt;
    return shortcuts::action_for_key(settings, code == WXK_NUMPAD_SPACE ? WXK_SPACE : code, ctrl, alt, shift,
                                     true);
}

std::optional<int> slider_step(std::int32_t code) {
    switch (code) {
    case WXK_LEFT:
    case WXK_DOWN: return -5;
    case WXK_UP:
    case WXK_RIGHT: return 5;
    case WXK_PAGEUP: return 10;
    case WXK_PAGEDOWN: return -10;
    default: return std::nullopt;
    }
}

}  // namespace main_window

MainWindow MainWindow::build() {
    MainWindow w;
    w.frame = new MainFrame(nullptr, wxID_ANY, "Sundermere", wxDefaultPosition, wxSize(640, 520), wxDEFAULT_FRAME_STYLE);
    accessible::set_name(w.frame, "Sundermere");

    // Creation order is tab order.
    w.panel = new wxPanel(w.frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* filter_label = new wxStaticText(w.panel, wxID_ANY, "Filter", wxDefaultPosition, wxDefaultSize, 0);
    w.filter = new wxTextCtrl(w.panel, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0);
    accessible::set_name(w.filter, "Filter");
    w.tree = DialTree::create(w.panel, "Stations");
    w.status_line = new wxTextCtrl(w.panel, wxID_ANY, "Stopped", wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    accessible::set_name(w.status_line, "Status");
    auto button = [&](const char* label) {
        return new wxButton(w.panel, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0);
    };
    w.play_button = button("Play");
    w.stop_button = button("Stop");
    w.mute_button = button("Mute");
    w.favorite_button = button("Add to Favorites");
    auto* volume_label = new wxStaticText(w.panel, wxID_ANY, "&Volume", wxDefaultPosition, wxDefaultSize, 0);
    w.volume_slider = new wxSlider(w.panel, wxID_ANY, 0, 0, 100, wxDefaultPosition, wxDefaultSize, wxSL_HORIZONTAL);
    accessible::set_name(w.volume_slider, "Volume");
    w.message_line = new wxStaticText(w.panel, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    for (wxButton* b : {w.play_button, w.stop_button, w.mute_button, w.favorite_button}) buttons->Add(b, 0, wxALL, 5);
    w.sizer = new wxBoxSizer(wxVERTICAL);
    w.sizer->Add(filter_label, 0, wxLEFT | wxRIGHT | wxTOP, 5);
    w.sizer->Add(w.filter, 0, wxEXPAND | wxALL, 5);
    w.sizer->Add(w.tree.label, 0, wxLEFT | wxRIGHT | wxTOP, 5);
    w.sizer->Add(w.tree.tree, 1, wxEXPAND | wxALL, 5);
    w.sizer->Add(w.status_line, 0, wxEXPAND | wxALL, 5);
    w.sizer->Add(buttons, 0, wxALL, 0);
    w.sizer->Add(volume_label, 0, wxALL, 5);
    w.sizer->Add(w.volume_slider, 0, wxEXPAND | wxALL, 5);
    w.sizer->Add(w.message_line, 0, wxEXPAND | wxALL, 5);
    w.panel->SetSizer(w.sizer);

    // The speech window and the reader's labels sit beside the panel: with more than one
    // child the frame no longer sizes the panel by itself.
    auto* frame_sizer = new wxBoxSizer(wxVERTICAL);
    frame_sizer->Add(w.panel, 1, wxEXPAND);
    w.frame->SetSizer(frame_sizer);
    return w;
}

void MainWindow::bind_events(const SharedApp& cell) {
    auto app = cell->take();
    if (!app) return;
    MainWindow& w = (*app)->main_window;
    wxFrame* frame = w.frame;
    if (!frame) return;

    if (w.tree.tree) bind_tree(cell, w.tree);

    if (wxTextCtrl* filter = w.filter) {
        filter->Bind(wxEVT_TEXT, [cell, filter](wxCommandEvent& e) {
            e.Skip();
            if (auto a = cell->take()) (*a)->apply_filter(std::string(filter->GetValue().utf8_str()));
        });
        filter->Bind(wxEVT_KEY_DOWN, [filter](wxKeyEvent& e) {
            if (e.GetKeyCode() != WXK_ESCAPE) {
                e.Skip();
                return;
            }
            filter->SetValue(wxString());  // its text event applies the empty filter
        });
    }

    frame->Bind(wxEVT_MENU, [cell](wxCommandEvent& e) {
        std::optional<Action> action;
        if (auto a = cell->take()) {
            action = (*a)->menu.action_for_id(e.GetId());
            if (e.GetId() == (*a)->menu.record_item) (*a)->menu.record_shown.reset();  // GTK toggled it
        }
        if (!action) {
            e.Skip();
            return;
        }
        run_action(cell, *action);
    });

    const std::pair<wxButton*, ActionKind> buttons[] = {{w.play_button, ActionKind::PlayPause},
                                                         {w.stop_button, ActionKind::Stop},
                                                         {w.mute_button, ActionKind::Mute},
                                                         {w.favorite_button, ActionKind::ToggleFavorite}};
    for (const auto& [b, kind] : buttons)
        if (b) b->Bind(wxEVT_BUTTON, [cell, kind](wxCommandEvent&) { run_action(cell, Action(kind)); });

    if (wxSlider* slider = w.volume_slider) {
        slider->Bind(wxEVT_SLIDER, [cell](wxCommandEvent& e) {
            run_action(cell, Action::set_volume(static_cast<std::uint8_t>(std::clamp(e.GetInt(), 0, 100))));
        });
        slider->Bind(wxEVT_KEY_DOWN, [cell, slider](wxKeyEvent& e) {
            const auto step = main_window::slider_step(e.GetKeyCode());
            if (!step || e.ControlDown() || e.AltDown() || e.ShiftDown()) {
                e.Skip();
                return;
            }
            const int level = std::clamp(slider->GetValue() + *step, 0, 100);
            run_action(cell, Action::set_volume(static_cast<std::uint8_t>(level)));
        });
    }

    frame->Bind(wxEVT_CHAR_HOOK, [cell](wxKeyEvent& e) { on_key(cell, e); });
    frame->Bind(wxEVT_ACTIVATE, [cell](wxActivateEvent& e) {
        // The reader speaks the focus first; our texts wait for it.
        if (e.GetActive()) {
            speech::hold();
            if (auto a = cell->take(); a && !(*a)->modal_open)
                if (wxWindow* tree = (*a)->main_window.tree.tree) tree->SetFocus();
        }
        e.Skip();
    });
    frame->Bind(wxEVT_MENU_OPEN, [cell](wxMenuEvent& e) {
        if (auto a = cell->take()) (*a)->menu_open = true;
        e.Skip();
    });
    frame->Bind(wxEVT_MENU_CLOSE, [cell](wxMenuEvent& e) {
        if (auto a = cell->take()) (*a)->menu_open = false;
        speech::hold();
        e.Skip();
    });
    frame->Bind(wxEVT_CLOSE_WINDOW, [cell](wxCloseEvent& e) { on_close(cell, e); });
    frame->Bind(wxEVT_DESTROY, [cell, frame](wxWindowDestroyEvent& e) {
        if (e.GetEventObject() == frame)
            if (auto a = cell->take()) (*a)->main_window.forget_widgets();
        e.Skip();
    });

    if (wxTimer* timer = (*app)->timer.get()) {
        frame->Bind(
            wxEVT_TIMER,
            [cell](wxTimerEvent&) {
                std::vector<AskingStep> asking;
                if (auto a = cell->take()) {
                    (*a)->tick();
                    asking = std::exchange((*a)->asking_steps, {});
                    if (asking.empty()) tick_pace::wait_next(tick_pace::wait_after_tick(**a));
                }
                // Asked after this handler has returned, with the object let go: GLib does not
                // run the timer again while its handler runs, and the ticks must go on while a
                // question waits.
                if (!asking.empty())
                    wxTheApp->CallAfter([weak = std::weak_ptr<AppCell>(cell), asking = std::move(asking)]() mutable {
                        for (AskingStep& step : asking) {
                            const SharedApp app = weak.lock();
                            if (!app) return;
                            if (const Action* action = std::get_if<Action>(&step))
                                run_action(app, *action);
                            else
                                play_asking(app, std::move(std::get<Station>(step)));
                        }
                    });
            },
            timer->GetId());
        tick_pace::attach(timer);
    }
}

void MainWindow::forget_widgets() {
    frame = nullptr;
    panel = nullptr;
    sizer = nullptr;
    filter = nullptr;
    tree.label = nullptr;
    tree.tree = nullptr;
    tree.model = nullptr;
    status_line = nullptr;
    play_button = stop_button = mute_button = favorite_button = nullptr;
    volume_slider = nullptr;
    message_line = nullptr;
}

void MainWindow::close_when_free(const SharedApp& app, bool session_end) {
    Closing& c = closing();
    c.app = app;
    c.session_end = c.session_end || session_end;
    if (c.scheduled) return;
    c.scheduled = true;
    // Loops end one at a time, each once the one inside it has returned.
    g_timeout_add(20, close_step, nullptr);
}

void MainWindow::present() const {
    if (!frame) return;
    if (frame->IsIconized()) frame->Iconize(false);
    frame->Show();
    frame->Raise();
    frame->SetFocus();
    if (GtkWidget* widget = frame->GetHandle(); widget && GTK_IS_WINDOW(widget))
        gtk_window_present(GTK_WINDOW(widget));
}

}  // namespace sm

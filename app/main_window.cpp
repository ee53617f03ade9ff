#include "app/main_window.hpp"

#include <wx/app.h>

#include <atk/atk.h>
#include <gtk/gtk.h>

#include "app/app.hpp"
#include "app/speech.hpp"
#include "brindle/dialogs.hpp"

namespace sm {
namespace {

void set_accessible_name(wxWindow* w, const char* name) {
    if (GtkWidget* widget = w->GetConnectWidget())
        if (AtkObject* acc = gtk_widget_get_accessible(widget)) atk_object_set_name(acc, name);
}

void on_close(const SharedApp& cell, wxCloseEvent& event) {
    bool recording = false;
    {
        auto app = cell->take();
        if (!app) {  // another use of the object runs a modal loop: it must end first
            if (event.CanVeto()) {
                event.Veto();
                return;
            }
        } else {
            if ((*app)->settings.close_to_tray && event.CanVeto()) {
                event.Veto();
                (*app)->main_window.frame->Show(false);
                return;
            }
            recording = (*app)->tuner->is_recording();
        }
    }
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

}  // namespace

MainWindow MainWindow::build() {
    MainWindow w;
    w.frame = new wxFrame(nullptr, wxID_ANY, "Sundermere", wxDefaultPosition, wxSize(640, 520), wxDEFAULT_FRAME_STYLE);
    // The title carries the station and the song; as the frame's accessible name too, the
    // reader would speak each change twice.
    set_accessible_name(w.frame, "Sundermere");

    w.panel = new wxPanel(w.frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    w.status_line = new wxTextCtrl(w.panel, wxID_ANY, "Stopped", wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    set_accessible_name(w.status_line, "Status");
    w.message_line = new wxStaticText(w.panel, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0);

    w.sizer = new wxBoxSizer(wxVERTICAL);
    w.sizer->AddStretchSpacer(1);
    w.sizer->Add(w.status_line, 0, wxEXPAND | wxALL, 5);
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
    wxFrame* frame = (*app)->main_window.frame;
    if (!frame) return;

    frame->Bind(wxEVT_ACTIVATE, [](wxActivateEvent& e) {
        // The reader speaks the focus first; our texts wait for it.
        if (e.GetActive()) speech::hold();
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

    if (wxTimer* timer = (*app)->timer.get()) {
        frame->Bind(
            wxEVT_TIMER,
            [cell](wxTimerEvent&) {
                if (auto a = cell->take()) (*a)->tick();
            },
            timer->GetId());
        timer->Start(50, wxTIMER_CONTINUOUS);
    }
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

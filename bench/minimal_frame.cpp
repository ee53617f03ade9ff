// The toolkit's floor for the start-up bench: a wxWidgets program that shows one empty frame
// and nothing else. It links wx alone, as the smallest program of the same toolkit would.
// With --controls the frame holds what the program's main window shows at its first drawing
// (the menu bar's five titles, the labels, the filter, an empty station tree, the status line,
// the four buttons, the volume slider and the message line, in the same sizers), made with wx
// alone: what the toolkit itself costs for that window.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstring>

namespace {

void add_controls(wxFrame* frame) {
    auto* bar = new wxMenuBar;
    for (const char* title : {"&File", "&Stations", "&Playback", "&Recording", "&Help"}) bar->Append(new wxMenu, title);
    frame->SetMenuBar(bar);

    auto* panel = new wxPanel(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* filter_label = new wxStaticText(panel, wxID_ANY, "Filter");
    auto* filter = new wxTextCtrl(panel, wxID_ANY, wxString());
    auto* tree_label = new wxStaticText(panel, wxID_ANY, "Stations");
    auto* tree = new wxDataViewCtrl(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxDV_SINGLE | wxDV_NO_HEADER);
    auto* model = new wxDataViewTreeStore;
    tree->AssociateModel(model);
    model->DecRef();
    tree->AppendTextColumn("Stations", 0, wxDATAVIEW_CELL_INERT);
    auto* status_line = new wxTextCtrl(panel, wxID_ANY, "Stopped", wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    for (const char* label : {"Play", "Stop", "Mute", "Add to Favorites"})
        buttons->Add(new wxButton(panel, wxID_ANY, label), 0, wxALL, 5);
    auto* volume_label = new wxStaticText(panel, wxID_ANY, "&Volume");
    auto* volume = new wxSlider(panel, wxID_ANY, 0, 0, 100);
    auto* message_line = new wxStaticText(panel, wxID_ANY, wxString());

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(filter_label, 0, wxLEFT | wxRIGHT | wxTOP, 5);
    sizer->Add(filter, 0, wxEXPAND | wxALL, 5);
    sizer->Add(tree_label, 0, wxLEFT | wxRIGHT | wxTOP, 5);
    sizer->Add(tree, 1, wxEXPAND | wxALL, 5);
    sizer->Add(status_line, 0, wxEXPAND | wxALL, 5);
    sizer->Add(buttons, 0, wxALL, 0);
    sizer->Add(volume_label, 0, wxALL, 5);
    sizer->Add(volume, 0, wxEXPAND | wxALL, 5);
    sizer->Add(message_line, 0, wxEXPAND | wxALL, 5);
    panel->SetSizer(sizer);
    auto* frame_sizer = new wxBoxSizer(wxVERTICAL);
    frame_sizer->Add(panel, 1, wxEXPAND);
    frame->SetSizer(frame_sizer);
    tree->SetFocus();
}

class MinimalFrame final : public wxApp {
public:
    bool OnInit() override {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Minimal frame", wxDefaultPosition, wxSize(640, 520));
        if (argc > 1 && std::strcmp(argv[1].utf8_str(), "--controls") == 0) add_controls(frame);
        frame->Show();
        frame->Centre(wxBOTH);
        return true;
    }
};

}  // namespace

wxIMPLEMENT_APP(MinimalFrame);

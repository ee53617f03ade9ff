// The toolkit's floor for the start-up bench: a wxWidgets program that shows one empty frame
// and nothing else. It links wx alone, as the smallest program of the same toolkit would.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/app.h>
#include <wx/frame.h>

namespace {

class MinimalFrame final : public wxApp {
public:
    bool OnInit() override {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Minimal frame", wxDefaultPosition, wxSize(640, 520));
        frame->Show();
        frame->Centre(wxBOTH);
        return true;
    }
};

}  // namespace

wxIMPLEMENT_APP(MinimalFrame);

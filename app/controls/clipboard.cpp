// Text to the system clipboard, checked by reading it back.

#include "app/controls/clipboard.hpp"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>

namespace sm::clipboard {

bool copy_text(const std::string& text) {
    wxClipboard* clip = wxTheClipboard;
    if (!clip) return false;
    clip->UsePrimarySelection(false);
    if (!clip->Open()) return false;
    wxString wanted = wxString::FromUTF8(text);
    bool set = clip->SetData(new wxTextDataObject(wanted));
    wxTextDataObject back;
    bool same = set && clip->IsSupported(wxDF_UNICODETEXT) && clip->GetData(back) && back.GetText() == wanted;
    // Keeps the text after the program ends where a clipboard manager takes it; without one
    // there is nothing to hand it to, which is not a failure.
    clip->Flush();
    clip->Close();
    return same;
}

}  // namespace sm::clipboard

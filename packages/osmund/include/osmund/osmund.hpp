#pragma once
// Speaking from a window through the screen reader. On the Linux desktop each attached
// window keeps hidden labels whose accessible role is "notification"; showing one with a
// text makes the reader (Orca) speak that text. While the window's top-level window is
// hidden no label of it can show, and its texts go to speech-dispatcher, the server the
// reader speaks through: only while a screen reader runs, and when the server runs (it is never
// started from here).

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/window.h>
#include <wx/weakref.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace osmund {

// Control characters out (TAB, CR, LF become spaces), white space folded, at most 512
// characters. An empty result means there is nothing to say.
std::string prepare_text(std::string_view text);

// Gives the window the means to speak: hidden notification labels inside it (beside it, when
// the window is itself a label). True when attached (now or before).
bool attach(wxWindow* window);

// Speaks text from the window, which may already be gone. Priority 10 waits behind the
// text being shown; 50 replaces what waits; anything else replaces what waits and what is
// shown. Never fails visibly and never waits for speech-dispatcher. GUI thread only.
void announce(const wxWeakRef<wxWindow>& window, std::string_view text, std::uint8_t priority);
void announce_urgent(const wxWeakRef<wxWindow>& window, std::string_view text);

// Whether texts from the window now go to speech-dispatcher: the window is there, but its
// top-level window is hidden.
bool hidden(const wxWeakRef<wxWindow>& window);

// Whether the window has an entry in this thread's registry. The pointer is only compared,
// never followed, so it may point to a window that no longer exists.
bool is_attached(const wxWindow* window);

}  // namespace osmund

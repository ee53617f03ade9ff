#pragma once
// Speaking the program's texts, through the speech window (osmund): a notification Orca reads
// while the main window is shown, speech-dispatcher while it is hidden. A hold keeps texts back
// for 500 ms while the focus returns to the main window, so the reader's own words about the
// focus come first; with the main window hidden there is no such focus, and nothing waits.
// GUI thread only.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/weakref.h>
#include <wx/window.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sm::speech {

using Instant = std::chrono::steady_clock::time_point;

// Priorities: ordinary (confirmations, connection status), song titles, urgent (cuts in).
inline constexpr std::uint8_t ordinary = 10;
inline constexpr std::uint8_t title = 50;
inline constexpr std::uint8_t urgent = 90;

inline constexpr std::chrono::milliseconds hold_span{500};

struct Said {
    std::string text;
    std::uint8_t priority = ordinary;
    bool operator==(const Said&) const = default;
};

// The hold and the texts waiting behind it. A text joins the queue only while a hold is set
// or the queue is not empty, so no text overtakes an earlier one.
class Queue {
public:
    // The text to deliver now, or none when it waits.
    std::optional<Said> offer(Said said, Instant now);
    // Every waiting text once no hold is in force, in order.
    std::vector<Said> take_due(Instant now);
    // Every waiting text, hold or not; the hold ends.
    std::vector<Said> take_all();
    void hold(Instant now) { hold_until_ = now + hold_span; }

    bool holding() const { return hold_until_.has_value(); }
    std::size_t waiting() const { return queue_.size(); }

private:
    std::vector<Said> queue_;
    std::optional<Instant> hold_until_;
};

// Speaks now, or after the hold (never after it while the window is hidden).
void speak(const wxWeakRef<wxWindow>& window, std::string_view text, std::uint8_t priority);
// The tick's step: speaks what waited once the hold is over, or the window hidden.
void flush(const wxWeakRef<wxWindow>& window);
// Starts or renews a hold of 500 ms.
void hold();

// Where delivered texts go: osmund::announce on the window, unless a test put its own here
// (an empty function puts osmund back).
using Deliver = std::function<void(const wxWeakRef<wxWindow>&, std::string_view, std::uint8_t)>;
void set_deliver(Deliver deliver);
// The clock of this thread's hold (tests move it by hand; an empty function is the real clock).
void set_clock(std::function<Instant()> clock);

}  // namespace sm::speech

#pragma once
// The pace of the tick's timer. It beats every 50 ms while anything is under way; while the
// program rests it waits for the next deadline instead (at most a second), and whatever
// needs the tick sooner wakes it: a user's event, held speech, a global hotkey, a second copy.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/timer.h>

#include <chrono>

namespace sm::tick_pace {

inline constexpr std::chrono::milliseconds beat{50};

// The timer to drive, started at the beat. GUI thread only, as is everything here but
// wake_from_any_thread.
void attach(wxTimer* timer);
// The timer is going: nothing drives it any more (another timer attached since is kept).
void detach(const wxTimer* timer);
// After a tick: how long the timer waits for the next one.
void wait_next(std::chrono::milliseconds wait);
// The timer waits longer than the beat.
bool resting();
// Back to the beat: the next tick comes within 50 ms, as it always did.
void wake();
// From any thread: a value arrived for the tick. A resting tick runs at once on the GUI
// thread and the beat resumes; a beating one takes it as usual.
void wake_from_any_thread();

}  // namespace sm::tick_pace

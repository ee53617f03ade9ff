#pragma once
// The pace of the tick's timer. It beats every 50 ms while anything is under way; while the
// program rests it waits for the next deadline instead (a schedule's start, a delayed save,
// an update check), and whatever needs the tick sooner wakes it: the user's events, held
// speech, a global hotkey, a second copy asking to be raised, a change of audio devices. A
// jump of the wall clock brings one tick, not the beat.

#include <chrono>

class wxTimer;

namespace sm {

struct App;

namespace tick_pace {

inline constexpr std::chrono::milliseconds beat{50};
// After a wake the beat goes on at least this long, so that what a command started (a
// station's first title held back, a hold of speech) is stepped on time.
inline constexpr std::chrono::seconds linger{2};
// The longest rest. The tick rests on the steady clock while schedules run on the wall clock,
// which may be set, or the machine sleep: where the system tells of that, it wakes the tick and
// the rest is only a safety net; elsewhere a schedule starts at most a minute late.
std::chrono::milliseconds longest_rest();

// Drives the timer, started at the beat, and wakes it for the user's events. GUI thread
// only, as is everything here but wake_from_any_thread.
void attach(wxTimer* timer);
// The timer is going: nothing drives it any more (a timer attached since is kept).
void detach(const wxTimer* timer);
// After a tick: how long the timer waits for the next one (the beat while lingering).
void wait_next(std::chrono::milliseconds wait);
// The timer waits longer than the beat.
bool resting();
// Back to the beat: the next tick comes within 50 ms, as it always did.
void wake();
// The wall clock jumped (set, or the machine woke from sleep): the next tick looks at the
// schedules whenever the last look was, and a resting tick runs once now. It does not beat.
void clock_jumped();
// Whether the clock jumped since the last call; the tick asks once each time.
bool take_clock_jump();
// From any thread: something arrived for the tick. A resting tick runs at once on the GUI
// thread and the beat resumes; a beating one takes it as usual.
void wake_from_any_thread();

// Nothing under way that the tick must step: nothing playing, warming or recording, no file of
// a recording still being completed, no dialog or menu open, no engine request, report, hotkey
// or raise waiting.
bool may_rest(const App& app);
// How long the timer may wait after a tick: the beat, or while the program may rest until
// the next deadline (the next schedule's start, a device retry, the sleep timer, delayed saves
// and status, the update check), the longest rest at most.
std::chrono::milliseconds wait_after_tick(const App& app);

}  // namespace tick_pace
}  // namespace sm

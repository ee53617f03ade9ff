#pragma once
// Scheduled recordings and alarms, started and ended on time by the tick (at most once a
// second; nothing starts while a dialog is open). GUI thread only.

#include <cstdint>
#include <optional>

namespace sm {

struct App;

namespace schedule_runner {

// One check at the application's wall clock: ends the running scheduled recording when it has
// recorded its planned time (by the monotonic clock) or the user stopped it, and meanwhile
// skips, saying so, what falls due and cannot wait for its end; while a dialog is open, notes
// what falls due; otherwise says skipped what the dialog held back until its time passed, fires
// every due alarm and starts the first due recording. Each occurrence is started or skipped at
// most once a run.
void check(App& app);

// The wall-clock second (Unix) from which a check has something to do: the first start of an
// enabled schedule after the last check, or the next second while a scheduled recording runs or
// an occurrence is due that no check has started or skipped yet (it waited for a recording's
// end or a dialog); none when nothing is scheduled.
std::optional<std::uint64_t> next_check(const App& app);

}  // namespace schedule_runner
}  // namespace sm

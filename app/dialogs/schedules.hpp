#pragma once
// Scheduled Recordings: the list of scheduled recordings and alarms, and the editor that adds
// or changes one. Every change is saved at once. GUI thread only.
//
// Times are shown and typed in local time, each with the offset in force at that date and
// time, so a schedule on the other side of a daylight-saving change reads as it was typed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/actions.hpp"
#include "core/model/library.hpp"
#include "core/model/settings.hpp"
#include "core/model/station.hpp"

class wxListBox;
class wxWindow;

namespace sm {

struct App;
class AppCell;

namespace dialogs {

// Drops every station whose id equals the id of the station just before it: runs of adjacent
// copies shrink to their first member; the order is otherwise kept.
void dedup_stations_by_id(std::vector<Station>& stations);

namespace schedules {

// Runs the list dialog over the main window; gives the follow-up action a key asked for.
std::optional<Action> show(const std::shared_ptr<AppCell>& app);

// Runs the editor over `parent` for a copy of `schedule` (a new one when none); none when it
// is cancelled.
std::optional<ScheduledRecording> edit(const std::shared_ptr<AppCell>& app, wxWindow* parent,
                                       std::optional<ScheduledRecording> schedule, std::vector<Station> choices);

// ---------------------------------------------------------------- what the dialogs show and read

// Days from 1970-01-01 in the proleptic Gregorian calendar; a day past the month's end counts on
// into the next month. None when it does not fit.
std::optional<std::int64_t> days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day);
// Local time minus UTC at that moment, in seconds.
std::int64_t local_offset(std::uint64_t unix_seconds);
// "2026-03-05 09:07": the local date and time at that moment.
std::string local_time_text(std::uint64_t unix_seconds);
// A typed local start, "YYYY-MM-DD HH:MM" (no fixed widths), as Unix seconds; none when it does
// not read or lies before 1970.
std::optional<std::uint64_t> parse_start(std::string_view text);
// 1 to 1440 minutes, else none.
std::optional<std::uint32_t> parse_duration(std::string_view text);

// The start a row shows at the present second: a repeating schedule's next start not before
// it, any other schedule's own start (also a past one).
std::uint64_t listed_start(const ScheduledRecording& schedule, std::uint64_t present);
// "<station> - <time> - <length> - <repeat> - <on or off>".
std::string row_text(const ScheduledRecording& schedule, std::uint64_t present);
// One row a schedule, or the one row "No scheduled recordings".
std::vector<std::string> rows(const std::vector<ScheduledRecording>& schedules, std::uint64_t present);
// Writes the rows into the list box.
void fill_list(wxListBox* list, const std::vector<ScheduledRecording>& schedules, std::uint64_t present);

// What the editor's controls hold when OK is pressed.
struct EditorFields {
    int station = -1;  // the selected row of the station choices; -1 for none
    int kind = 0;      // 0 a recording, 1 an alarm
    std::string start;
    std::string duration;
    int repeat = 0;  // 0 once, 1 daily, 2 weekly
    bool enabled = true;
};

enum class OkOutcome { NoStation, BadStart, BadDuration, Done };

// The editor's OK on its working copy: the fields are taken in order, and the first check that
// fails ends it (what it took so far stays in the copy). An alarm keeps its duration.
OkOutcome apply_fields(ScheduledRecording& work, const std::vector<Station>& choices, const EditorFields& fields);

// Every station of the library (collections in order, then the favourites and their folders),
// sorted by name, each station once.
std::vector<Station> station_choices(const Library& library);

// "sched:" and the present second; the next free second when another schedule has that id.
std::string new_id(const std::vector<ScheduledRecording>& schedules, std::uint64_t present);

}  // namespace schedules
}  // namespace dialogs
}  // namespace sm

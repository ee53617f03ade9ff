// The Scheduled Recordings dialogs: the list, the editor, and the times and numbers they read and
// show.

#include "app/dialogs/schedules.hpp"

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>
#include <utility>

#include "app/controls/accessible.hpp"
#include "app/controls/tree_cursor.hpp"
#include "app/app.hpp"
#include "app/dialogs/common/dialog_host.hpp"
#include "app/dialogs/common/runner.hpp"
#include "app/dialogs/common/rows.hpp"
#include "app/shell/speech.hpp"
#include "brindle/dialogs.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"

namespace sm::dialogs {

void dedup_stations_by_id(std::vector<Station>& stations) {
    // std::unique only moves later members of each run of equal ids forward and returns the new
    // end; the vector's size is unchanged until the erase below.
    auto last = std::unique(stations.begin(), stations.end(),
                            [](const Station& a, const Station& b) { return a.id == b.id; });
    // Without this erase the vector would keep a tail of leftover elements past the returned end.
    stations.erase(last, stations.end());
}

namespace schedules {
namespace {

// 24 × 60 × 60; local_time_text and parse_start split and build times with it, and listed_start
// uses it as the daily period.
constexpr std::int64_t day_seconds = 86400;
// Seven days of seconds, the weekly period in listed_start.
constexpr std::uint64_t week_seconds = 604800;
// Spoken by Editor::on_ok when apply_fields reports BadStart, and the editor stays open.
constexpr std::string_view start_hint = "Use YYYY-MM-DD HH:MM for the start";
constexpr std::string_view duration_hint = "Duration must be 1 to 1440 minutes";

// ---------------------------------------------------------------- numbers in text

// Decimal digits with an optional "+" (and "-" when signed); nothing else, not empty.
template <class T>
std::optional<T> number(std::string_view text, bool allow_minus) {
    // A leading sign is taken off before the digit check, so "+" or "-" alone leaves an empty
    // string and is rejected.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || (allow_minus && text.front() == '-'))) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Spaces, a second sign or any other character fail here, before from_chars is reached.
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t magnitude = 0;
    // A magnitude too large for 64 bits makes from_chars report an error, which gives none.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative) {
        // 2^63 is still allowed, because it is the magnitude of the smallest int64.
        if (magnitude > std::uint64_t{1} << 63) return std::nullopt;
        // Negating magnitude − 1 and then subtracting 1 reaches the smallest int64 without
        // overflow; for example, "-9223372036854775808" becomes -(2^63 − 1) − 1.
        return static_cast<T>(-static_cast<std::int64_t>(magnitude - 1) - 1);
    }
    // A value that fits 64 bits but not T is rejected; "4294967296" as uint32_t gives none.
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(magnitude);
}

// There is always at least one part. A doubled or trailing separator yields an empty part: "a--b"
// split at '-' gives "a", "" and "b".
std::vector<std::string_view> split(std::string_view text, char at) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto i = text.find(at);
        parts.push_back(text.substr(0, i));
        if (i == std::string_view::npos) return parts;
        text.remove_prefix(i + 1);
    }
}

// ---------------------------------------------------------------- calendar

struct Civil {
    // The defaults are day zero of the day count that civil_from_days and days_from_civil use.
    std::int64_t year = 1970;
    unsigned month = 1;
    unsigned day = 1;
};

// The date of a day number (days since 1970-01-01), proleptic Gregorian.
Civil civil_from_days(std::int64_t z) {
    // Traced for z = 0: the shifted z is 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, so d
    // = 1, m = 1, and the year is 369 + 1600 + 1 = 1970.
    z += 719468;
    // Integer division truncates toward zero, so a negative z is lowered first to make era round
    // down.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, which puts February last; January and February therefore belong
    // to the next year, hence the +1 below when m <= 2.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

std::optional<std::int64_t> local_offset_of(std::int64_t t) {
    const auto as_time = static_cast<std::time_t>(t);
    std::tm tm{};
    // localtime_r returns null when the moment cannot be broken into a calendar time.
    if (!::localtime_r(&as_time, &tm)) return std::nullopt;
    // tm_gmtoff is the local offset east of UTC in seconds, so UTC−5 gives -18000.
    return static_cast<std::int64_t>(tm.tm_gmtoff);
}

std::int64_t offset_now() {
    // When even the present cannot be converted, the offset is 0.
    return local_offset_of(static_cast<std::int64_t>(std::time(nullptr))).value_or(0);
}

// The offset at a moment given as a signed count of seconds; far outside the calendar the
// system knows, the offset of now.
std::int64_t offset_at(std::int64_t t) { return local_offset_of(t).value_or(offset_now()); }

// The moment a local wall-clock reading (seconds since 1970 as if local were UTC) stands for,
// with the offset in force then. A reading that a change skips counts with the offset before it.
std::optional<std::int64_t> from_local(std::int64_t local) {
    // The first guess is the offset at the reading taken as a UTC moment. The second is the offset
    // at the moment that first guess yields. The first guess whose moment actually has that offset
    // wins.
    const std::int64_t first = offset_at(local);
    std::int64_t smallest = first;
    for (std::int64_t guess : {first, offset_at(local - first)}) {
        std::int64_t t = 0;
        // __builtin_sub_overflow returns true when the difference does not fit in int64, and then
        // nothing is returned.
        if (__builtin_sub_overflow(local, guess, &t)) return std::nullopt;
        if (offset_at(t) == guess) return t;
        // Example with a change from +3600 to +7200: a skipped reading of 02:30 gives guesses of
        // +7200 and +3600. Neither agrees with the offset at its moment, so the smaller one,
        // +3600, is used, and the reading lands at 03:30 local.
        smallest = std::min(smallest, guess);
    }
    std::int64_t t = 0;
    if (__builtin_sub_overflow(local, smallest, &t)) return std::nullopt;
    return t;
}

const char* repeat_text(Repeat r) {
    switch (r) {
    case Repeat::Daily: return "Daily";
    case Repeat::Weekly: return "Weekly";
    // Any other Repeat value reads as "Once".
    default: return "Once";
    }
}

// ---------------------------------------------------------------- the list dialog

struct ListView {
    // Weak, so a view whose application has gone does nothing in with_app.
    std::weak_ptr<AppCell> cell;
    // Weak: the editor runs a loop of its own, and nothing of a window gone meanwhile is touched.
    wxWeakRef<wxDialog> dialog;
    wxWeakRef<wxListBox> list;

    template <class Step>
    void with_app(Step&& step) {
        // The step runs only when the cell still exists and take() yields something. Otherwise
        // nothing happens, and callers check for that through flags they set inside the step.
        if (auto c = cell.lock())
            if (auto a = c->take()) step(**a);
    }

    // The schedule of the selected row: its position and a copy; none on the placeholder row.
    std::optional<std::pair<std::size_t, ScheduledRecording>> selected() {
        // A copy, so the editor works on its own ScheduledRecording and the settings change only
        // after OK.
        std::optional<std::pair<std::size_t, ScheduledRecording>> out;
        const int row = list ? list->GetSelection() : wxNOT_FOUND;
        if (row == wxNOT_FOUND) return out;
        with_app([&](App& app) {
            const auto i = static_cast<std::size_t>(row);
            // When there are no schedules, the placeholder row 0 fails this bound, so nothing is
            // selected.
            if (i < app.settings.schedules.size()) out.emplace(i, app.settings.schedules[i]);
        });
        return out;
    }

    void refill(App& app, std::optional<std::size_t> select) {
        if (!list) return;
        // fill_list replaces every row, so the selection is set again below.
        fill_list(list, app.settings.schedules, app.unix_now());
        // The placeholder row alone is selected too, so that it is read as the list's one row.
        if (app.settings.schedules.empty()) select = 0;
        if (select) tree_cursor::select_list_row(*list, static_cast<int>(*select));
    }

    void add() {
        std::vector<Station> choices;
        bool known = false;
        with_app([&](App& app) {
            // It stays false when the application cannot be reached, which ends add without
            // opening the editor.
            known = true;
            choices = station_choices(app.library);
            if (choices.empty()) app.announce("Nothing to play");
        });
        if (!known || choices.empty() || !dialog) return;
        // Returns none when the editor is cancelled.
        auto made = edit(cell.lock(), dialog, std::nullopt, std::move(choices));
        if (!made) return;
        with_app([&](App& app) {
            app.settings.schedules.push_back(std::move(*made));
            app.save_settings();
            // push_back put the new schedule last, so its position is the size minus one.
            const std::size_t added = app.settings.schedules.size() - 1;
            refill(app, added);
            // Said once the list has the focus back, after the reader's words about it.
            speech::hold();
            app.announce("Added " + row_text(app.settings.schedules[added], app.unix_now()));
        });
    }

    void edit_selected() {
        auto chosen = selected();
        if (!chosen || !dialog) return;
        std::vector<Station> choices;
        with_app([&](App& app) { choices = station_choices(app.library); });
        // The editor gets a copy whose id is unchanged, so the schedule keeps its id through the
        // edit.
        auto changed = edit(cell.lock(), dialog, std::move(chosen->second), std::move(choices));
        if (!changed) return;
        with_app([&](App& app) {
            // The schedules may have changed while the editor ran its own loop. A position now
            // past the end drops the change.
            if (chosen->first >= app.settings.schedules.size()) return;
            // The write goes by position, so it replaces whatever schedule now sits at that row.
            app.settings.schedules[chosen->first] = std::move(*changed);
            app.save_settings();
            refill(app, chosen->first);
        });
    }

    void remove() {
        auto chosen = selected();
        if (!chosen) return;
        with_app([&](App& app) {
            auto& list_of = app.settings.schedules;
            // The position was just checked by selected() against the current schedules, with no
            // loop run in between.
            list_of.erase(list_of.begin() + static_cast<std::ptrdiff_t>(chosen->first));
            app.save_settings();
            // With no position given, a selection is made only when the list is left empty, where
            // refill picks the placeholder.
            refill(app, std::nullopt);
        });
    }
};

// ---------------------------------------------------------------- the editor

struct Editor {
    std::weak_ptr<AppCell> cell;
    // Starts as the copy given to edit or the new defaults. apply_fields changes it in place, even
    // on a failed OK.
    ScheduledRecording work;
    std::vector<Station> choices;
    wxDialog* dialog = nullptr;
    wxChoice* kind = nullptr;
    wxListBox* station = nullptr;
    wxTextCtrl* start = nullptr;
    wxTextCtrl* duration = nullptr;
    wxChoice* repeat = nullptr;
    wxCheckBox* enabled = nullptr;
    // Set only when apply_fields returns Done; edit returns it after the modal loop.
    std::optional<ScheduledRecording> result;

    void announce(std::string_view text) {
        if (auto c = cell.lock())
            if (auto a = c->take()) (*a)->announce(text);
    }

    // Only the first check that fails speaks; the editor stays open.
    void on_ok() {
        EditorFields f;
        // GetSelection gives wxNOT_FOUND when no station is chosen, and apply_fields rejects that
        // as NoStation.
        f.station = station->GetSelection();
        f.kind = kind->GetSelection();
        f.start = start->GetValue().utf8_string();
        f.duration = duration->GetValue().utf8_string();
        f.repeat = repeat->GetSelection();
        f.enabled = enabled->GetValue();
        switch (apply_fields(work, choices, f)) {
        // Unlike the other failures, a missing station says nothing.
        case OkOutcome::NoStation: return;
        case OkOutcome::BadStart: return announce(start_hint);
        case OkOutcome::BadDuration: return announce(duration_hint);
        case OkOutcome::Done:
            result = work;
            // This ends the ShowModal call in edit, which then returns result.
            dialog->EndModal(wxID_OK);
            return;
        }
    }
};

}  // namespace

// ---------------------------------------------------------------- text

std::optional<std::int64_t> days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
    // Far beyond any Unix time in 64 bits; keeps the arithmetic below from overflowing.
    constexpr std::int64_t year_limit = 1'000'000'000'000;
    // day is not range-checked here; parse_start limits it to 1–31.
    if (year > year_limit || year < -year_limit || month < 1 || month > 12) return std::nullopt;
    const std::int64_t y = month <= 2 ? year - 1 : year;
    // Floors the division for negative years, as in civil_from_days.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<std::int64_t>(y - era * 400);
    // Traced for 1970-01-01: y = 1969, era 4, yoe 369, mp 10, doy 306, doe 135080, so 584388 +
    // 135080 − 719468 + 0 = 0.
    const std::int64_t mp = month > 2 ? month - 3 : month + 9;
    const std::int64_t doy = (153 * mp + 2) / 5;  // the month's first day
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + (static_cast<std::int64_t>(day) - 1);
}

std::int64_t local_offset(std::uint64_t unix_seconds) {
    // Seconds beyond int64 cannot be passed on as a signed moment, so the present offset stands
    // in.
    if (unix_seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return offset_now();
    return offset_at(static_cast<std::int64_t>(unix_seconds));
}

std::string local_time_text(std::uint64_t unix_seconds) {
    std::int64_t days = static_cast<std::int64_t>(unix_seconds / day_seconds);
    // The offset is added to the seconds within the UTC day, and any spill across midnight is
    // carried into days below.
    std::int64_t secs = static_cast<std::int64_t>(unix_seconds % day_seconds) + local_offset(unix_seconds);
    days += secs / day_seconds;
    secs %= day_seconds;
    // % keeps the sign of a negative sum. Example: unix 0 at UTC−5 gives secs -18000, which
    // becomes 68400 on day -1, so the text is 1969-12-31 19:00.
    if (secs < 0) {
        secs += day_seconds;
        --days;
    }
    const Civil c = civil_from_days(days);
    char text[64];
    // The year is padded to at least four digits. Month, day, hour and minute are two digits each.
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02d:%02d", static_cast<long long>(c.year), c.month, c.day,
                  static_cast<int>(secs / 3600), static_cast<int>(secs % 3600 / 60));
    return text;
}

std::optional<std::uint64_t> parse_start(std::string_view text) {
    text = unicode::trim(text);
    // Only the first space divides date from time, so a second space is left in the time part,
    // where number rejects it.
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto date = split(text.substr(0, space), '-');
    const auto time = split(text.substr(space + 1), ':');
    // Exactly three date parts and two time parts. Leading zeros are optional, so "2025-3-5 9:7"
    // reads.
    if (date.size() != 3 || time.size() != 2) return std::nullopt;
    const auto year = number<std::int64_t>(date[0], true);
    const auto month = number<std::uint32_t>(date[1], false);
    const auto day = number<std::uint32_t>(date[2], false);
    const auto hour = number<std::uint32_t>(time[0], false);
    const auto minute = number<std::uint32_t>(time[1], false);
    if (!year || !month || !day || !hour || !minute) return std::nullopt;
    // Day 31 is accepted for every month. days_from_civil then counts it on, so 2025-02-30 becomes
    // 2025-03-02.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59) return std::nullopt;
    const auto days = days_from_civil(*year, *month, *day);
    if (!days) return std::nullopt;
    std::int64_t local = 0;
    // The built-ins return true on overflow; a year too large for seconds in int64 gives none
    // here.
    if (__builtin_mul_overflow(*days, day_seconds, &local) ||
        __builtin_add_overflow(local, std::int64_t{*hour} * 3600 + std::int64_t{*minute} * 60, &local))
        return std::nullopt;
    // The local reading is turned into a UTC moment with the offset in force at that reading.
    const auto t = from_local(local);
    // The stored start counts from 1970.
    if (!t || *t < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*t);
}

std::optional<std::uint32_t> parse_duration(std::string_view text) {
    // number accepts a leading "+", so "+30" reads as 30.
    const auto minutes = number<std::uint32_t>(unicode::trim(text), false);
    if (!minutes || *minutes < 1 || *minutes > 1440) return std::nullopt;
    return minutes;
}

std::uint64_t listed_start(const ScheduledRecording& s, std::uint64_t present) {
    // A present of zero lists the stored start unchanged.
    if (s.repeat == Repeat::Once || present == 0) return s.start_unix;
    // Taking one second off keeps a start that falls exactly on the present. With start 1000,
    // daily: a present of 1000 lists 1000, 1001 lists 87400, and 87400 still lists 87400.
    const std::uint64_t now = present - 1;
    if (now < s.start_unix) return s.start_unix;
    const std::uint64_t period = s.repeat == Repeat::Daily ? static_cast<std::uint64_t>(day_seconds) : week_seconds;
    // The whole periods elapsed since the start, plus one, give the first repeat after now.
    return s.start_unix + period * ((now - s.start_unix) / period + 1);
}

std::string row_text(const ScheduledRecording& s, std::uint64_t present) {
    // An alarm shows "Alarm" where a recording shows its minutes.
    const std::string length = s.alarm ? "Alarm" : std::to_string(s.duration_minutes) + " min";
    return s.station.name + " - " + local_time_text(listed_start(s, present)) + " - " + length + " - " +
           repeat_text(s.repeat) + " - " + (s.enabled ? "on" : "off");
}

std::vector<std::string> rows(const std::vector<ScheduledRecording>& schedules, std::uint64_t present) {
    // A placeholder row, so the list always has a row to select and to read.
    if (schedules.empty()) return {"No scheduled recordings"};
    std::vector<std::string> out;
    for (const auto& s : schedules) out.push_back(row_text(s, present));
    return out;
}

void fill_list(wxListBox* list, const std::vector<ScheduledRecording>& schedules, std::uint64_t present) {
    wxArrayString items;
    for (const auto& row : rows(schedules, present)) items.Add(wxString::FromUTF8(row));
    // Set replaces every item the list held.
    list->Set(items);
}

OkOutcome apply_fields(ScheduledRecording& work, const std::vector<Station>& choices, const EditorFields& f) {
    // A negative index or one past the choices, including wxNOT_FOUND, counts as no station.
    if (f.station < 0 || static_cast<std::size_t>(f.station) >= choices.size()) return OkOutcome::NoStation;
    work.station = choices[static_cast<std::size_t>(f.station)];
    // Any kind other than 1 is a recording.
    work.alarm = f.kind == 1;
    const auto start = parse_start(f.start);
    if (!start) return OkOutcome::BadStart;
    work.start_unix = *start;
    // An alarm skips the duration check, so text in the duration field is not read at all.
    if (!work.alarm) {
        const auto minutes = parse_duration(f.duration);
        if (!minutes) return OkOutcome::BadDuration;
        work.duration_minutes = *minutes;
    }
    // Any repeat index other than 1 or 2 means Once.
    work.repeat = f.repeat == 1 ? Repeat::Daily : f.repeat == 2 ? Repeat::Weekly : Repeat::Once;
    work.enabled = f.enabled;
    return OkOutcome::Done;
}

std::vector<Station> station_choices(const Library& library) {
    std::vector<Station> out;
    auto append = [&](const std::vector<Station>& more) { out.insert(out.end(), more.begin(), more.end()); };
    for (const Collection& c : library.collections) append(c.all_stations());
    append(library.favorites);
    for (const Folder& f : library.fav_folders) append(f.all_stations());
    // The sort is stable, so among names equal without regard to case, the order of collections,
    // then favourites, then folders is kept. Where copies of a station meet, the dedup keeps the
    // one from the earliest source.
    std::ranges::stable_sort(out, [](const Station& a, const Station& b) { return text::name_less_ci(a.name, b.name); });
    dedup_stations_by_id(out);
    return out;
}

std::string new_id(const std::vector<ScheduledRecording>& schedules, std::uint64_t present) {
    // Two schedules made within one second must not share an id: the runner tells them apart by it.
    for (std::uint64_t t = present;; ++t) {
        std::string id = "sched:" + std::to_string(t);
        if (std::ranges::none_of(schedules, [&](const ScheduledRecording& s) { return s.id == id; })) return id;
    }
}

// ---------------------------------------------------------------- the windows

std::optional<ScheduledRecording> edit(const std::shared_ptr<AppCell>& cell, wxWindow* parent,
                                       std::optional<ScheduledRecording> schedule, std::vector<Station> choices) {
    // Without a cell there is no editor and no result.
    if (!cell) return std::nullopt;
    auto e = std::make_shared<Editor>();
    e->cell = cell;
    e->choices = std::move(choices);
    const bool existing = schedule.has_value();
    if (existing) {
        e->work = std::move(*schedule);
    } else {
        std::uint64_t present = 0;
        // Inside this block, existing names the copied schedules, not the flag.
        std::vector<ScheduledRecording> existing;
        // When take yields nothing, present stays 0, so the new id counts from 0 and the start is
        // 3600.
        if (auto a = cell->take()) {
            present = (*a)->unix_now();
            existing = (*a)->settings.schedules;
        }
        e->work.id = new_id(existing, present);
        // With no choices the station stays at its default, and OK then fails as NoStation.
        if (!e->choices.empty()) e->work.station = e->choices.front();
        // A new schedule starts one hour after the present and lasts 60 minutes.
        e->work.start_unix = present + 3600;
        e->work.duration_minutes = 60;
        e->work.repeat = Repeat::Once;
        e->work.enabled = true;
        e->work.alarm = false;
    }
    const ScheduledRecording& w = e->work;

    auto* dialog = new wxDialog(parent, wxID_ANY, "Scheduled Recordings");
    // The list's title again: what the window is for is said after it.
    accessible::set_description(dialog, existing ? "Change a scheduled recording or alarm."
                                                 : "Add a scheduled recording or alarm.");
    e->dialog = dialog;
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // Row 1 is Alarm, matching the kind index that apply_fields reads.
    e->kind = choice_row(dialog, sizer, "Kind", {"Recording", "Alarm"}, w.alarm ? 1 : 0);
    sizer->Add(new wxStaticText(dialog, wxID_ANY, "Station"), 0, wxLEFT | wxRIGHT | wxTOP, 5);
    e->station = new wxListBox(dialog, wxID_ANY, wxDefaultPosition, wxSize(-1, 160), 0, nullptr, wxLB_SINGLE);
    accessible::set_name(e->station, "Station");
    for (const Station& s : e->choices) e->station->Append(wxString::FromUTF8(s.name));
    if (!e->choices.empty()) {
        // An existing schedule's station, else the first choice (also when it left the library).
        auto it = std::ranges::find_if(e->choices, [&](const Station& s) { return s.id == w.station.id; });
        // A station that is no longer among the choices falls back to row 0.
        e->station->SetSelection(existing && it != e->choices.end() ? static_cast<int>(it - e->choices.begin()) : 0);
    }
    sizer->Add(e->station, 0, wxEXPAND | wxALL, 5);
    // The start is shown in the same form parse_start reads back, so an unchanged OK gives the
    // same moment.
    e->start = text_row(dialog, sizer, "Start (YYYY-MM-DD HH:MM, local)", local_time_text(w.start_unix));
    // A duration is shown for an alarm too, since an alarm keeps its stored minutes.
    e->duration = text_row(dialog, sizer, "Duration (minutes)", std::to_string(w.duration_minutes));
    // The same indices apply_fields maps back to Repeat.
    const int repeat_at = w.repeat == Repeat::Daily ? 1 : w.repeat == Repeat::Weekly ? 2 : 0;
    e->repeat = choice_row(dialog, sizer, "Repeat", {"Once", "Daily", "Weekly"}, repeat_at);
    e->enabled = new wxCheckBox(dialog, wxID_ANY, "&Enabled");
    e->enabled->SetValue(w.enabled);
    sizer->Add(e->enabled, 0, wxALL, 5);
    auto [ok, cancel] = brindle::ok_cancel_buttons(dialog, "OK");
    brindle::add_ok_cancel_buttons(sizer, ok, cancel);
    dialog->SetSizerAndFit(sizer);
    // The handler holds e, which keeps the Editor alive as long as the binding exists.
    ok->Bind(wxEVT_BUTTON, [e](wxCommandEvent&) { e->on_ok(); });

    brindle::report_as_dialog(*dialog);
    dialog->Centre(wxBOTH);
    e->station->SetFocus();
    // Its own loop: the program's chords do not reach into the editor.
    wxWeakRef<wxDialog> still_here(dialog);
    // A failed check in on_ok returns without EndModal, so the loop goes on.
    dialog->ShowModal();
    // Gone before the list is active again, or a screen reader speaks the list twice.
    if (still_here) delete still_here.get();
    // Empty unless on_ok reached Done.
    return std::move(e->result);
}

std::optional<Action> show(const std::shared_ptr<AppCell>& cell) {
    auto view = std::make_shared<ListView>();
    view->cell = cell;
    wxWindow* parent = nullptr;
    std::vector<ScheduledRecording> schedules;
    std::uint64_t present = 0;
    {
        // The handle from take lives only inside this block; everything needed later is copied
        // out.
        auto a = cell->take();
        if (!a) return std::nullopt;
        parent = (*a)->main_window.frame;
        // A copy, so the list is filled below without reaching the application again.
        schedules = (*a)->settings.schedules;
        present = (*a)->unix_now();
    }

    auto* dialog = new wxDialog(parent, wxID_ANY, "Scheduled Recordings");
    view->dialog = dialog;
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(dialog, wxID_ANY, "Scheduled recordings"), 0, wxLEFT | wxRIGHT | wxTOP, 5);
    auto* list = new wxListBox(dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE);
    view->list = list;
    accessible::set_name(list, "Scheduled recordings");
    sizer->Add(list, 1, wxEXPAND | wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* add = new wxButton(dialog, wxID_ANY, wxString::FromUTF8("&Add\u2026"));
    auto* edit_button = new wxButton(dialog, wxID_ANY, wxString::FromUTF8("&Edit\u2026"));
    auto* remove = new wxButton(dialog, wxID_ANY, "&Delete");
    // Close carries wxID_CANCEL, the standard identifier for dismissing a dialog.
    for (wxButton* b : {add, edit_button, remove, new wxButton(dialog, wxID_CANCEL, "Close")})
        buttons->Add(b, 0, wxALL, 5);
    sizer->Add(buttons, 0, wxALIGN_RIGHT, 0);
    dialog->SetSizer(sizer);
    dialog->SetSize(560, 380);

    fill_list(list, schedules, present);
    tree_cursor::select_list_row(*list, 0);  // the first schedule, or the placeholder that says there is none
    // Each handler holds view, which keeps the ListView alive while the handlers exist.
    add->Bind(wxEVT_BUTTON, [view](wxCommandEvent&) { view->add(); });
    edit_button->Bind(wxEVT_BUTTON, [view](wxCommandEvent&) { view->edit_selected(); });
    // A double-click edits the row, just as the Edit button does.
    list->Bind(wxEVT_LISTBOX_DCLICK, [view](wxCommandEvent&) { view->edit_selected(); });
    remove->Bind(wxEVT_BUTTON, [view](wxCommandEvent&) { view->remove(); });
    list->SetFocus();

    AppDialogHost host(cell);
    return run_modal<Action>(host, dialog, Action(ActionKind::ScheduledRecordings), list, AliveFlag::make());
}

}  // namespace schedules
}  // namespace sm::dialogs

// What the Scheduled Recordings dialogs show and read, without a window: the time a row lists,
// the start and duration typed, local times on both sides of a daylight-saving change, the
// editor's OK on its working copy, the station choices and their de-duplication.

#include "app/dialogs/schedules.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/stations.hpp"

namespace sm {
namespace {

using namespace dialogs::schedules;
using test::st;

// Local time is the zone's: each test sets the one it reads in.
void use_zone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
}

constexpr std::uint64_t jan_5_0705 = 1736060700;  // 2025-01-05 07:05 UTC

// Builds a one-hour schedule for one station with a fixed id; enabled keeps its default, which the
// rows test shows listed as "on".
ScheduledRecording schedule(Repeat repeat, std::uint64_t start, bool alarm = false) {
    ScheduledRecording s;
    s.id = "sched:1";
    s.station = st("amber", "Amber FM");
    s.start_unix = start;
    s.duration_minutes = 60;
    s.repeat = repeat;
    s.alarm = alarm;
    return s;
}

// For Daily and Weekly schedules the row lists the next occurrence at or after the present, and an
// occurrence exactly at the present still counts. A daily start from yesterday 08:00 lists
// tomorrow at 09:30 but today at 08:00:00. A weekly start from yesterday lists six days on, and
// Once keeps its own time even when past. An alarm shows "Alarm" in place of its duration.
TEST(ScheduleRows, ListedTime) {
    use_zone("UTC");
    constexpr std::uint64_t day = 86400;
    // Adding 55 minutes to 07:05 gives 08:00 the same day.
    const std::uint64_t today_0800 = jan_5_0705 + 55 * 60;  // 2025-01-05 08:00
    const std::uint64_t yesterday_0800 = today_0800 - day;
    struct Case {
        const char* name;
        ScheduledRecording s;
        std::uint64_t present;
        std::string row;
    };
    const Case cases[] = {
        {"daily from yesterday, listed at 09:30: tomorrow", schedule(Repeat::Daily, yesterday_0800),
         today_0800 + 90 * 60, "Amber FM - 2025-01-06 08:00 - 60 min - Daily - on"},
        {"daily from yesterday, listed at 08:00:00: today", schedule(Repeat::Daily, yesterday_0800), today_0800,
         "Amber FM - 2025-01-05 08:00 - 60 min - Daily - on"},
        {"daily starting later: its own start", schedule(Repeat::Daily, today_0800 + day), today_0800,
         "Amber FM - 2025-01-06 08:00 - 60 min - Daily - on"},
        {"weekly from yesterday: in six days", schedule(Repeat::Weekly, yesterday_0800), today_0800,
         "Amber FM - 2025-01-11 08:00 - 60 min - Weekly - on"},
        {"once in the past: its past time", schedule(Repeat::Once, yesterday_0800), today_0800 + 10 * day,
         "Amber FM - 2025-01-04 08:00 - 60 min - Once - on"},
        {"an alarm, switched off", [&] {
             auto s = schedule(Repeat::Once, today_0800, true);
             s.enabled = false;
             return s;
         }(),
         today_0800, "Amber FM - 2025-01-05 08:00 - Alarm - Once - off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(row_text(c.s, c.present), c.row);
    }
    // An empty list still yields one row, the placeholder text.
    EXPECT_EQ(rows({}, today_0800), std::vector<std::string>{"No scheduled recordings"});
}

// parse_start takes "year-month-day hour:minute" with one space between date and time. Numbers may
// drop leading zeros or carry a plus, and surrounding whitespace is trimmed. A day past the
// month's end rolls into the next month, but day 0 or 32, month 0 or 13, hour 24, minute 60, extra
// fields, other separators and a time before 1970 are refused.
TEST(ScheduleText, StartAndDurationAsTyped) {
    use_zone("UTC");
    struct Case {
        const char* text;
        std::optional<std::string> reads_as;  // the start shown again; none: refused
    };
    const Case starts[] = {
        {"2025-01-05 07:05", "2025-01-05 07:05"},
        {"2025-1-5 7:5", "2025-01-05 07:05"},
        {"  2025-01-05 07:05\t", "2025-01-05 07:05"},
        {"+2025-+1-+5 +7:+5", "2025-01-05 07:05"},
        {"2025-02-30 10:00", "2025-03-02 10:00"},  // a day past the month's end counts on
        {"2024-02-29 23:59", "2024-02-29 23:59"},
        {"2025-01-05T07:05", std::nullopt},
        {"2025-01-05", std::nullopt},
        {"2025-01-05 07:05:00", std::nullopt},
        {"2025-01-05 07", std::nullopt},
        {"2025/01/05 07:05", std::nullopt},
        {"2025-01-05-01 07:05", std::nullopt},
        {"2025-00-05 07:05", std::nullopt},
        {"2025-13-05 07:05", std::nullopt},
        {"2025-01-00 07:05", std::nullopt},
        {"2025-01-32 07:05", std::nullopt},
        {"2025-01-05 24:00", std::nullopt},
        {"2025-01-05 07:60", std::nullopt},
        {"2025-01-05 -7:05", std::nullopt},
        {"2025-01-05 07:0x", std::nullopt},
        {"2025- 1-05 07:05", std::nullopt},
        {"1969-12-31 23:59", std::nullopt},  // before the stored start can count
        {"99999999999999-01-01 00:00", std::nullopt},
        {"-2025-01-05 07:05", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : starts) {
        SCOPED_TRACE(c.text);
        const auto t = parse_start(c.text);
        // ASSERT stops the case when the presence differs, so *c.reads_as is only read when it
        // holds a value.
        ASSERT_EQ(t.has_value(), c.reads_as.has_value());
        if (t) {
            EXPECT_EQ(local_time_text(*t), *c.reads_as);
        }
    }
    // In UTC the typed time equals the constant exactly, and the first minute of 1970 reads as 0.
    EXPECT_EQ(parse_start("2025-01-05 07:05"), jan_5_0705);
    EXPECT_EQ(parse_start("1970-01-01 00:00"), 0u);

    struct Minutes {
        const char* text;
        std::optional<std::uint32_t> minutes;
    };
    // Durations run from 1 to 1440 minutes. Zero, 1441, a minus sign, the letter O in place of a
    // zero, empty text and a number past the uint32_t range are refused.
    const Minutes durations[] = {{"60", 60u},         {"1", 1u},           {"1440", 1440u},      {" +90 ", 90u},
                                 {"0", std::nullopt}, {"1441", std::nullopt}, {"-5", std::nullopt}, {"", std::nullopt},
                                 {"6O", std::nullopt}, {"4294967356", std::nullopt}};
    for (const auto& c : durations) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_duration(c.text), c.minutes);
    }
}

// Each date with the offset in force then: summer and winter are an hour apart in UTC and both
// read back as typed.
TEST(ScheduleText, DaylightSavingBothWays) {
    // In this zone the offset is 7200 s in July and 3600 s in January, so the same 08:00 is 06:00
    // and 07:00 UTC.
    use_zone("Europe/Berlin");
    const auto july = parse_start("2025-07-01 08:00");
    const auto january = parse_start("2025-01-01 08:00");
    ASSERT_TRUE(july && january);
    EXPECT_EQ(*july, 1751349600u);     // 2025-07-01 06:00 UTC
    EXPECT_EQ(*january, 1735714800u);  // 2025-01-01 07:00 UTC
    EXPECT_EQ(local_time_text(*july), "2025-07-01 08:00");
    EXPECT_EQ(local_time_text(*january), "2025-01-01 08:00");
    EXPECT_EQ(local_offset(*july), 7200);
    EXPECT_EQ(local_offset(*january), 3600);
    // A time the spring change skips still reads, an hour on.
    const auto skipped = parse_start("2025-03-30 02:30");
    ASSERT_TRUE(skipped);
    EXPECT_EQ(local_time_text(*skipped), "2025-03-30 03:30");
    // UTC is put back so a later test that does not call use_zone does not read local times in
    // this zone.
    use_zone("UTC");
}

// Each failing case expects the working copy untouched: duration stays 45 and alarm stays false.
// For an alarm the duration text is never read, so empty text or "0" is accepted and the old 45 is
// kept.
TEST(ScheduleEditor, OkTakesTheFieldsInOrder) {
    use_zone("UTC");
    const std::vector<Station> choices = {st("amber", "Amber FM"), st("cobalt", "Cobalt Radio")};
    struct Case {
        const char* name;
        EditorFields fields;
        OkOutcome outcome;
        std::uint32_t duration;  // what the copy holds afterwards
        bool alarm;
    };
    const Case cases[] = {
        {"a recording", {1, 0, "2025-1-5 7:5", "90", 1, false}, OkOutcome::Done, 90, false},
        {"no station selected", {-1, 1, "2025-1-5 7:5", "90", 0, true}, OkOutcome::NoStation, 45, false},
        {"a row past the choices", {2, 0, "2025-1-5 7:5", "90", 0, true}, OkOutcome::NoStation, 45, false},
        {"a bad start", {0, 0, "2025-01-05T07:05", "90", 0, true}, OkOutcome::BadStart, 45, false},
        {"a recording of 0 minutes", {0, 0, "2025-1-5 7:5", "0", 0, true}, OkOutcome::BadDuration, 45, false},
        {"a recording of 1441 minutes", {0, 0, "2025-1-5 7:5", "1441", 0, true}, OkOutcome::BadDuration, 45, false},
        {"an alarm keeps its duration", {0, 1, "2025-1-5 7:5", "", 2, true}, OkOutcome::Done, 45, true},
        {"an alarm with 0", {0, 1, "2025-1-5 7:5", "0", 0, true}, OkOutcome::Done, 45, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting at 0 means a Done case proves the typed start was written to the copy.
        ScheduledRecording work = schedule(Repeat::Once, 0);
        work.duration_minutes = 45;
        work.enabled = true;
        EXPECT_EQ(apply_fields(work, choices, c.fields), c.outcome);
        EXPECT_EQ(work.duration_minutes, c.duration);
        EXPECT_EQ(work.alarm, c.alarm);
        if (c.outcome == OkOutcome::Done) {
            EXPECT_EQ(work.start_unix, jan_5_0705);
            // The station index is only used for Done cases, where it is known to be within
            // choices.
            EXPECT_EQ(work.station.id, choices[static_cast<std::size_t>(c.fields.station)].id);
            EXPECT_EQ(work.repeat, c.fields.repeat == 1 ? Repeat::Daily : c.fields.repeat == 2 ? Repeat::Weekly
                                                                                              : Repeat::Once);
            EXPECT_EQ(work.enabled, c.fields.enabled);
            EXPECT_EQ(work.id, "sched:1");
        }
    }
}

TEST(ScheduleChoices, EveryLibraryStationOnceByName) {
    struct Case {
        const char* name;
        std::vector<Station> in;
        std::vector<std::string> out;
    };
    // Only neighbouring copies are merged, keeping the first of each run, so a later copy of "a"
    // after "b" survives.
    const Case dedup[] = {
        {"empty", {}, {}},
        {"adjacent copies shrink to the first", {st("a", "A1"), st("a", "A2"), st("b"), st("a", "A3")},
         {"A1", "b", "A3"}},
        {"no copies", {st("a"), st("b"), st("c")}, {"a", "b", "c"}},
        {"a run of three", {st("x", "1"), st("x", "2"), st("x", "3")}, {"1"}},
    };
    for (const auto& c : dedup) {
        SCOPED_TRACE(c.name);
        auto stations = c.in;
        dialogs::dedup_stations_by_id(stations);
        std::vector<std::string> names;
        for (const auto& s : stations) names.push_back(s.name);
        EXPECT_EQ(names, c.out);
    }

    // Stations come from the collection, its inner folder, the favourites and a favourite folder;
    // "a" and "b" each appear twice across them.
    Library lib;
    lib.collections.clear();
    Collection custom;
    custom.id = "custom";
    custom.name = "Custom Stations";
    custom.stations = {st("z", "zulu"), st("b", "Bravo")};
    Folder inner;
    inner.name = "Inner";
    inner.stations = {st("a", "alpha")};
    custom.folders = {inner};
    lib.collections.push_back(custom);
    lib.favorites = {st("b", "Bravo"), st("c", "Charlie")};
    Folder fav;
    fav.name = "Evening";
    fav.stations = {st("a", "alpha"), st("d", "Delta")};
    lib.fav_folders = {fav};
    lib.recent = {st("r", "Recent only")};
    std::vector<std::string> ids;
    for (const auto& s : station_choices(lib)) ids.push_back(s.id);
    // Each id appears once, and the recent-only station is absent. Here sorting by name or by id
    // gives the same order.
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "d", "z"}));
}

TEST(ScheduleIds, TwoMadeInOneSecondDiffer) {
    std::vector<ScheduledRecording> list;
    EXPECT_EQ(new_id(list, 1736060700), "sched:1736060700");
    list.push_back(schedule(Repeat::Once, 0));
    list.back().id = "sched:1736060700";
    // The id from the time is taken, so new_id moves on to the next number rather than repeating
    // it.
    EXPECT_EQ(new_id(list, 1736060700), "sched:1736060701");
}

}  // namespace
}  // namespace sm

// The schedule runner on the application object with streams that never connect (the
// recordings are WAV files that hold nothing): what it says when it skips an occurrence, what
// a dialog held back, a schedule that waits for a running recording's end however it ends, and
// the length of a scheduled recording when the wall clock is set. Both clocks are the test's:
// they go on together, as a machine's do, unless a test sets the wall clock apart.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/tick_pace.hpp"
#include "core/model/settings.hpp"
#include "tests/support/headless_app.hpp"
#include "tests/support/schedules.hpp"
#include "tests/support/stations.hpp"
#include "tests/support/temp_dir.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using K = ActionKind;
using test::scheduled;
using Texts = std::vector<std::string>;

constexpr std::int64_t w = 1736114400;  // 2025-01-05 22:00 UTC

const Station tone = test::st("ice:tone", "Tone One");
const Station wake = test::st("ice:wake", "Wake Up");

struct Runner : ::testing::Test {
    static void SetUpTestSuite() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void SetUp() override {
        AppPorts ports;
        ports.unix_clock = [this] { return wall_ms / 1000; };
        f.emplace(std::move(ports));
        ASSERT_TRUE(f->h.app);
        app().settings.recording.dir = rec.path().string();
        app().settings.recording.format = RecordFormat::Wav;
        app().settings.announce_status = false;
        app().save_settings();
        // An audio layer that tells of device changes, as PulseAudio's does: a resting tick
        // does not wake to ask for them.
        app().devices_changed = std::make_shared<std::atomic<bool>>(false);
    }
    App& app() { return f->app(); }
    // Nothing playing, scheduled or said, no file still being completed: the next case's start.
    void reset() {
        app().settings.schedules.clear();
        app().stop(false);
        app().active_schedule.reset();
        app().fired_schedules.clear();
        record::wait_for_writers();
        pass(50ms);  // the ends of the files are told
        take();
    }
    void use(std::vector<ScheduledRecording> list) {
        app().settings.schedules = std::move(list);
        app().save_settings();
    }
    // Both clocks on by that much, then a tick.
    void pass(std::chrono::milliseconds d) {
        f->h.advance(d);
        wall_ms += d.count();
        app().tick();
    }
    // Whole seconds on both clocks until the wall clock reads that second, a tick (and so a
    // schedule check) at each.
    void until(std::int64_t unix_seconds) {
        while (wall_ms / 1000 < unix_seconds) pass(1s);
    }
    Texts take() {
        Texts out;
        for (const auto& s : f->h.take_said()) out.push_back(s.text);
        return out;
    }
    bool said(std::string_view prefix) const {
        for (const auto& s : f->h.said)
            if (s.text.starts_with(prefix)) return true;
        return false;
    }
    // Ticks until a text with the prefix is said: where a recording went is said once its
    // writer has completed the file.
    bool wait_said(std::string_view prefix) {
        for (int i = 0; i < 400 && !said(prefix); ++i) {
            std::this_thread::sleep_for(25ms);
            pass(50ms);
        }
        return said(prefix);
    }

    test::TempDir rec;
    std::int64_t wall_ms = (w - 10) * 1000;
    std::optional<test::FakeStreamApp> f;
};

// What is skipped is said once, naming its station, and its start in local time when other
// schedules of the list are of the same station.
TEST_F(Runner, ASkippedOccurrenceIsNamed) {
    const struct {
        const char* name;
        std::vector<ScheduledRecording> schedules;
        bool by_hand;  // a recording by hand runs; else the first schedule is a scheduled recording
        Texts said;
    } cases[] = {
        {"a recording while one runs by hand",
         {scheduled("rec", tone, w, Repeat::Daily, 30)},
         true,
         {"Scheduled recording skipped: already recording - Tone One"}},
        {"two schedules of the station",
         {scheduled("rec", tone, w, Repeat::Daily, 30), scheduled("other", tone, w + 3600, Repeat::Daily, 30)},
         true,
         {"Scheduled recording skipped: already recording - Tone One, 22:00"}},
        {"an alarm that cannot wait for a scheduled recording",
         {scheduled("long", wake, w - 5, Repeat::Once, 30), scheduled("alarm", tone, w + 2, Repeat::Once, 1, true)},
         false,
         {"Scheduled recording started: Wake Up", "Alarm skipped: already recording - Tone One"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        if (c.by_hand) {
            app().play_station(wake);
            app().dispatch(Action(K::Record));
            ASSERT_TRUE(app().tuner->is_recording());
        }
        wall_ms = (w - 1) * 1000;
        use(c.schedules);
        take();
        until(w + 5);
        EXPECT_EQ(take(), c.said);
        until(w + 10);
        EXPECT_EQ(take(), Texts{}) << "said once";
    }
}

// A dialog open holds back what falls due. Once it closes, each occurrence whose time has
// passed meanwhile is said skipped, once; what can still start starts; a schedule the dialog
// changed meanwhile is not spoken of.
TEST_F(Runner, WhatADialogHeldBackIsSaidSkippedWhenItCloses) {
    use({scheduled("a-alarm", wake, w + 10, Repeat::Once, 1, true), scheduled("b-rec", tone, w + 20, Repeat::Once, 1),
         scheduled("c-edited", tone, w + 30, Repeat::Daily, 1, true), scheduled("d-long", tone, w + 40, Repeat::Once, 30)});
    app().modal_open = true;
    until(w + 400);
    app().settings.schedules[2].start_unix = w + 7200;  // changed in the dialog
    app().save_settings();
    EXPECT_EQ(take(), Texts{});
    EXPECT_FALSE(app().tuner->current()) << "nothing started under the dialog";

    app().modal_open = false;
    pass(1s);
    EXPECT_EQ(take(), (Texts{"Alarm skipped: a dialog was open - Wake Up",
                             "Scheduled recording skipped: a dialog was open - Tone One, 22:00",
                             "Scheduled recording started: Tone One"}));
    EXPECT_EQ(app().active_schedule, "d-long");
    app().modal_open = true;
    until(w + 410);
    app().modal_open = false;
    until(w + 420);
    EXPECT_EQ(take(), Texts{}) << "said once";
}

// A recording that falls due while a scheduled recording runs waits for its end, and starts
// at the check after it, however it ends; with nothing else under way the tick rests, and the
// runner's next check is not left to a tick that wakes for something else.
TEST_F(Runner, AWaitingScheduleStartsWhenTheRunningOneEndsHoweverItEnds) {
    const struct {
        const char* name;
        std::function<void(App&)> end;  // none: it ends at its own time
    } cases[] = {
        {"its own time", {}},
        {"the Record command", [](App& a) { a.dispatch(Action(K::Record)); }},
        {"Stop", [](App& a) { a.dispatch(Action(K::Stop)); }},
        {"the sleep timer", [](App& a) { a.sleep_due = a.now(); }},
        {"another station", [](App& a) { a.tune(test::st("rb:other", "Other"), true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        wall_ms = w * 1000;
        use({scheduled("first", tone, w, Repeat::Once, 2), scheduled("second", wake, w + 30, Repeat::Once, 10)});
        pass(1s);
        ASSERT_EQ(app().active_schedule, "first");
        until(w + 40);
        EXPECT_EQ(app().active_schedule, "first") << "the second waits";
        std::int64_t ended = w + 120;
        if (c.end) {
            c.end(app());
            ended = wall_ms / 1000;
        }
        // The timer as it paces itself: after each tick it waits what wait_after_tick says.
        for (int i = 0; i < 10000 && app().active_schedule != "second" && wall_ms / 1000 < ended + 600; ++i)
            pass(std::max(tick_pace::wait_after_tick(app()), tick_pace::beat));
        EXPECT_EQ(app().active_schedule, "second");
        EXPECT_LE(wall_ms / 1000, ended + 3) << "started late";
        EXPECT_EQ(app().active_schedule_start, static_cast<std::uint64_t>(w + 30));
    }
}

// A scheduled recording records the time its occurrence had left when it began, by the
// monotonic clock: the wall clock set back does not lengthen it, nor set on cut it short.
TEST_F(Runner, AScheduledRecordingRecordsItsPlannedLengthWhateverTheWallClockDoes) {
    for (const std::int64_t jump : {-3600, 3600, 0}) {
        SCOPED_TRACE(jump);
        reset();
        wall_ms = (w + 29) * 1000;  // the check at w + 30, half a minute late: 90 s of it are left
        use({scheduled("rec", tone, w, Repeat::Daily, 2)});
        pass(1s);
        ASSERT_EQ(app().active_schedule, "rec");
        for (int s = 1; s < 90; ++s) {
            if (s == 10) wall_ms += jump * 1000;
            pass(1s);
            ASSERT_TRUE(app().tuner->is_recording()) << "ended after " << s << " s";
        }
        pass(1s);
        EXPECT_FALSE(app().tuner->is_recording()) << "still recording after 90 s";
        EXPECT_FALSE(app().active_schedule);
        EXPECT_TRUE(wait_said("Scheduled recording saved to "));
    }
}

}  // namespace
}  // namespace sm

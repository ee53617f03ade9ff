// The real start routine under Xvfb, with PulseAudio's null sink and icecast2: the window and
// the decoders, the resampler and libcurl loaded behind it, a start that finds no audio output,
// what tuning a mount shows and speaks (station, title, lost and restored connection, a dead
// mount), and SIGTERM with a station playing and its neighbours warm.

#include <gtest/gtest.h>

#include <wx/menu.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/main_window/main_window.hpp"
#include "app/shell/speech.hpp"
#include "app/shell/single_instance.hpp"
#include "app/shell/status.hpp"
#include "app/shell/tick_pace.hpp"
#include "core/net/curl.hpp"
#include "tests/support/fake_audio_host.hpp"
#include "tests/support/find_window.hpp"
#include "tests/support/schedules.hpp"
#include "tests/support/sound_peers.hpp"
#include "tests/support/stations.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wx_env.hpp"

#include <algorithm>

// Last: X11 defines names that the headers above use.
#include "tests/support/program.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using speech::Said;
using test::st;

const auto* const wx_env = ::testing::AddGlobalTestEnvironment(new test::WxEnvironment);

struct ShellGui : ::testing::Test, test::SoundPeers, test::Program {
    void SetUp() override {
        ASSERT_TRUE(start_peers());
        ASSERT_TRUE(test::own_runtime_dir(dir / "run"));
        if (saved_library) {
            std::filesystem::create_directories(dir / "data");
            ASSERT_TRUE(Library{}.save(dir / "data"));
        }
        note_speech();
        AppPorts ports;
        ports.data_dir = dir / "data";
        ASSERT_TRUE(start(ports));
    }
    // A later start: no starter list is fetched behind the window.
    bool saved_library = false;
    void TearDown() override { close(); }

    bool heard(const Said& s) const { return std::find(said.begin(), said.end(), s) != said.end(); }
    bool wait_heard(const Said& s, std::chrono::milliseconds limit = 20s) {
        return test::run_until([&] { return heard(s); }, limit);
    }
    std::string message() { return app()->message_text; }
    void play(const Station& s) {
        auto a = app();
        a->tuner->play(s, {}, false, a->now());
        status::set_station_text(*a, s.name);
    }
    // An alarm for "Wake Up" at that second.
    ScheduledRecording wake_up_at(std::int64_t due) {
        return test::scheduled("sched:alarm", st("ice:alarm", "Wake Up", ice.url(test::Tone::Mp3)), due, Repeat::Once,
                               60, true);
    }
};

// Whether a library is mapped into this process: FFmpeg's and libsoxr, once opened, are.
bool mapped(std::string_view library) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(library) != std::string::npos) return true;
    return false;
}

struct LaterStartGui : ShellGui {
    LaterStartGui() { saved_library = true; }
};

// First in this program, so nothing has decoded or fetched yet: on a later start (a first one
// fetches the starter list at once) the decoders' libraries, the resampler's and libcurl are not
// opened before the window shows, though the engine's HTTP client is made before it, and open
// behind it without anything being played.
TEST_F(LaterStartGui, DecodersResamplerAndLibcurlLoadBehindTheShownWindow) {
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_FALSE(mapped("/libavformat.so"));
    EXPECT_FALSE(mapped("/libsoxr.so"));
    EXPECT_FALSE(curl::loaded());
    EXPECT_TRUE(test::run_until(
        [] { return mapped("/libavformat.so") && mapped("/libsoxr.so") && curl::loaded(); }, 10s));
}

// The window shows with its menu bar's titles; their items, unseen until a menu opens, are put
// into the same bar once the window has been drawn. Put in, they show what the controls show.
TEST_F(LaterStartGui, MenuItemsArePutInBehindTheShownWindow) {
    ASSERT_TRUE(frame);
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_TRUE(bar);
    ASSERT_EQ(bar->GetMenuCount(), 5u);
    EXPECT_EQ(bar->GetMenu(1)->GetMenuItemCount(), 0u);
    ASSERT_TRUE(test::run_until([&] { return bar->GetMenu(1)->GetMenuItemCount() > 0; }, 5s));
    EXPECT_EQ(frame->GetMenuBar(), bar);
    EXPECT_EQ(app()->menu.action_for_id(bar->FindMenuItem("Stations", "Get Fenwarble Stations")),
              Action(ActionKind::GetStarter));
}

TEST_F(LaterStartGui, MenuItemsPutInLaterShowWhatTheButtonsSay) {
    ASSERT_TRUE(frame);
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_TRUE(bar);
    auto a = app();
    ASSERT_TRUE(a->menu.actions.empty()) << "the items are in before the window was drawn";
    const Station favorite = st("ice:fav", "Fav", "http://127.0.0.1:9/fav.mp3");
    a->library.favorites.push_back(favorite);
    a->current_station = favorite;
    a->refresh_controls();
    EXPECT_EQ(a->main_window.favorite_button->GetLabel(), "Remove from Favorites");
    a->fill_menus();
    EXPECT_EQ(frame->GetMenuBar(), bar);
    const int id = bar->FindMenuItem("Stations", "Remove from Favorites");
    EXPECT_NE(id, wxNOT_FOUND);
    EXPECT_EQ(a->menu.favorite_item, id);
}

// While a handler holds the application object (a modal loop may run under it) the items wait
// for it without keeping the loop busy, and go in once it is let go.
TEST_F(LaterStartGui, MenuItemsWaitForAHeldObjectWithoutSpinning) {
    ASSERT_TRUE(frame);
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_TRUE(bar);
    {
        auto held = app();
        // Drawn (the window's first drawing would count as asking, and a loaded machine may draw
        // it late), and the items asked for at the loop's turns after it.
        const auto painted = std::make_shared<bool>(false);
        held->main_window.panel->Bind(wxEVT_PAINT, [painted](wxPaintEvent& e) {
            e.Skip();
            *painted = true;
        });
        ASSERT_TRUE(test::run_until([&] { return *painted; }, 60s));
        test::run_for(300ms);
        ASSERT_EQ(bar->GetMenu(1)->GetMenuItemCount(), 0u);
        const auto thread_cpu = [] {
            timespec t{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
        };
        const auto before = thread_cpu();
        test::run_for(500ms);
        EXPECT_LT(thread_cpu() - before, 150ms) << "the loop kept asking while the object was held";
        EXPECT_EQ(bar->GetMenu(1)->GetMenuItemCount(), 0u);
    }
    EXPECT_TRUE(test::run_until([&] { return bar->GetMenu(1)->GetMenuItemCount() > 0; }, 5s));
}

// What the start's failure box showed, and whether the main window was on screen beside it.
struct FailureBox {
    bool seen = false;
    std::string text;
    bool window_shown = false;
};

// Answers the failure box once it shows (its modal loop runs GLib's sources).
gboolean answer_failure_box(gpointer data) {
    auto* box = static_cast<FailureBox*>(data);
    GtkWidget* dialog = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        auto* window = GTK_WIDGET(w->data);
        if (!gtk_widget_get_visible(window)) continue;
        if (GTK_IS_MESSAGE_DIALOG(window))
            dialog = window;
        else
            box->window_shown = true;
    }
    g_list_free(windows);
    if (!dialog) return G_SOURCE_CONTINUE;
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    box->text = text ? text : "";
    g_free(text);
    box->seen = true;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    return G_SOURCE_REMOVE;
}

// No audio output opens: the start ends with "Failed: " and the error, and the main window never
// shows.
TEST(FailedStartGui, NoAudioOutputIsToldBeforeTheWindowEverShows) {
    test::TempDir dir;
    auto host = std::make_shared<test::FakeHost>();
    host->default_index = std::nullopt;
    AppPorts ports;
    ports.audio = host;
    ports.data_dir = dir / "data";
    FailureBox box;
    const guint source = g_timeout_add(20, answer_failure_box, &box);
    const SharedApp cell = main::start(std::move(ports));
    if (!box.seen) g_source_remove(source);
    EXPECT_FALSE(cell);
    EXPECT_TRUE(box.seen);
    EXPECT_TRUE(box.text.starts_with("Failed: ")) << box.text;
    EXPECT_FALSE(box.window_shown);
}

TEST_F(ShellGui, WindowAndStatusLine) {
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(frame->GetTitle(), "Sundermere");
    EXPECT_EQ(app()->main_window.status_line->GetValue(), "Stopped");
    EXPECT_TRUE(app()->instance);
}

TEST_F(ShellGui, TuningAMountSpeaksStationTitleAndConnection) {
    play(st("ice:tone", "Tone & Co", ice.url(test::Tone::Mp3)));
    ASSERT_TRUE(wait_heard({"Tone & Co", 10})) << message();
    ASSERT_TRUE(ice.set_title("/tone.mp3", "Artist - Song One"));
    ASSERT_TRUE(wait_heard({"Artist - Song One", 50})) << message();
    ASSERT_TRUE(test::run_until([&] { return frame->GetTitle() == "Sundermere - Tone & Co - Artist - Song One"; }, 5s))
        << frame->GetTitle();
    // The status line gets its details once a second.
    ASSERT_TRUE(test::run_until(
        [&] { return app()->main_window.status_line->GetValue().StartsWith("Tone & Co - Artist - Song One - 0:"); },
        5s))
        << app()->main_window.status_line->GetValue();

    ASSERT_TRUE(ice.kill_source("/tone.mp3"));
    ASSERT_TRUE(wait_heard({"Connection lost. Reconnecting.", 90})) << message();
    ASSERT_TRUE(ice.start_source(test::Tone::Mp3));
    ASSERT_TRUE(wait_heard({"Reconnected", 10})) << message();

}

TEST_F(ShellGui, WithoutActionAnnouncementsReconnectedIsOnlyShown) {
    app()->settings.announce_actions = false;
    play(st("ice:quiet", "Quiet", ice.url(test::Tone::Mp3)));
    ASSERT_TRUE(wait_heard({"Quiet", 10})) << message();
    ASSERT_TRUE(ice.kill_source("/tone.mp3"));
    ASSERT_TRUE(wait_heard({"Connection lost. Reconnecting.", 90})) << message();
    ASSERT_TRUE(ice.start_source(test::Tone::Mp3));
    ASSERT_TRUE(test::run_until([&] { return message() == "Reconnected"; }, 20s)) << message();
    test::run_for(600ms);  // past a hold, had there been one
    EXPECT_FALSE(heard({"Reconnected", 10}));
}

TEST_F(ShellGui, DeadMountFailsWithTheStationsNote) {
    Station dead = st("ice:dead", "Dead", ice.url("/missing.mp3"));
    dead.details.edit().unavailable = "Moved to DAB";
    play(dead);
    // Among what is said: the offline starter list may speak of itself at any moment.
    ASSERT_TRUE(test::run_until(
        [&] {
            return std::ranges::any_of(said, [](const auto& s) {
                return s.text.starts_with("Failed: ") && s.text.ends_with(" - Moved to DAB") && s.priority == 90;
            });
        },
        30s))
        << message();
}

TEST_F(ShellGui, SigtermWhilePlayingWithWarmNeighboursSavesTheLastStation) {
    std::vector<Station> list;
    for (const char* id : {"ice:a", "ice:b", "ice:c"}) list.push_back(st(id, id, ice.url(test::Tone::Mp3)));
    {
        auto a = app();
        a->tuner->play_index(list, 1, a->now());
    }
    ASSERT_TRUE(wait_heard({"ice:b", 10}));
    ASSERT_TRUE(test::run_until([&] { return app()->tuner->slots().size() == 3; }, 10s));
    const auto began = std::chrono::steady_clock::now();
    std::raise(SIGTERM);
    ASSERT_TRUE(test::run_until([&] { return !frame; }, 30s));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);  // a quit waiting on its streams would never end
    cell.reset();  // the object goes with the window's handlers
    auto saved = Settings::load(dir / "data");
    ASSERT_TRUE(saved.last_station);
    EXPECT_EQ(saved.last_station->id, "ice:b");
}

// Waits until the tick rests, then stretches the rest so that nothing but a wake can bring the
// next tick.
bool rest_long() {
    if (!test::run_until([] { return tick_pace::resting(); }, 20s)) return false;
    tick_pace::wait_next(std::chrono::minutes(10));
    return true;
}

// With nothing playing the tick rests; a global hotkey, held speech and a second copy each
// wake it.
TEST_F(ShellGui, ARestingTickWakesForAHotkeyHeldSpeechAndASecondCopy) {
    std::vector<std::string> steps;
    wxWeakRef<wxWindow> speech_window;
    {
        auto a = app();
        a->on_tick_step = [&](std::string_view s) { steps.emplace_back(s); };
        speech_window = a->speech_window.get();
    }

    // Hidden, as in the tray: no key reaches a window of ours, only the hotkey's grab.
    frame->Hide();
    ASSERT_TRUE(rest_long());
    ASSERT_EQ(std::system("xdotool key --clearmodifiers ctrl+alt+shift+n"), 0);  // say what plays
    EXPECT_TRUE(wait_heard({"Stopped", 10}, 10s));

    // Held speech waits only while the window shows.
    frame->Show();
    ASSERT_TRUE(rest_long());
    speech::hold();
    speech::speak(speech_window, "Held back", 10);
    EXPECT_FALSE(heard({"Held back", 10}));
    EXPECT_TRUE(wait_heard({"Held back", 10}, 10s));

    ASSERT_TRUE(rest_long());
    steps.clear();
    ASSERT_TRUE(SingleInstance::send_raise(*SingleInstance::folder(), SingleInstance::instance_name()));
    EXPECT_TRUE(test::run_until([&] { return std::ranges::count(steps, "raise") == 1; }, 10s));
}

// With the window hidden the reader speaks no focus of it, so nothing is held back: a text is
// given at once, after what waited.
TEST_F(ShellGui, TextsOfAHiddenWindowAreNotHeld) {
    wxWeakRef<wxWindow> speech_window = app()->speech_window.get();
    speech::hold();
    speech::speak(speech_window, "Waited", 10);
    EXPECT_FALSE(heard({"Waited", 10}));
    frame->Hide();
    speech::speak(speech_window, "At once", 50);
    ASSERT_GE(said.size(), 2u);  // after whatever the start left waiting
    EXPECT_EQ(std::vector<Said>(said.end() - 2, said.end()), (std::vector<Said>{{"Waited", 10}, {"At once", 50}}));
    speech::hold();
    speech::speak(speech_window, "Hold ignored", 10);
    EXPECT_EQ(said.back(), (Said{"Hold ignored", 10}));
}

// A resting tick still notices a lost device: the audio server tells of it, and the tick wakes.
TEST_F(ShellGui, ARestingTickNoticesALostDevice) {
    auto module = pulse->load_null_sink("radio_usb", 48000);
    ASSERT_TRUE(module);
    {
        auto a = app();
        a->settings.audio_device = "radio_usb";
        ASSERT_TRUE(a->player->set_device("radio_usb"));
    }
    ASSERT_TRUE(rest_long());
    ASSERT_TRUE(pulse->unload_module(*module));
    EXPECT_TRUE(wait_heard({"Device lost. Using default.", 10}, 10s)) << message();
}

// With nothing due a resting tick sleeps on: the system tells of a jump of the wall clock, so
// the schedules need no look at the clock meanwhile.
TEST_F(ShellGui, ARestingTickWithNothingDueSleepsPastAMinute) {
    app()->update_due.reset();  // the day's update check, 10 s after the start
    ASSERT_TRUE(test::run_until([] { return tick_pace::resting(); }, 20s));
    EXPECT_GT(tick_pace::wait_after_tick(*app()), std::chrono::minutes(1));
}

// A resting tick sleeps until an alarm's second (not once a second) and starts it then, never
// before.
TEST_F(ShellGui, ARestingTickWakesForAnAlarmInItsSecond) {
    const std::int64_t due = std::time(nullptr) + 5;
    int ticks = 0;
    std::optional<std::int64_t> fired_at;
    {
        auto a = app();
        a->settings.schedules = {wake_up_at(due)};
        a->on_tick_step = [&](std::string_view step) {
            if (step == "speech") ++ticks;
            if (step == "schedules" && !fired_at && heard({"Alarm: Wake Up", 10})) fired_at = std::time(nullptr);
        };
    }
    ASSERT_TRUE(test::run_until([] { return tick_pace::resting(); }, 20s));
    ticks = 0;
    ASSERT_TRUE(test::run_until([&] { return fired_at.has_value(); }, 30s));
    EXPECT_GE(*fired_at, due);
    EXPECT_LE(ticks, 2) << "the resting tick came back before the alarm was due";
}

// The wall clock set on an hour, an alarm three seconds ahead of it now: the jump brings one
// tick that looks at the schedules again, and the tick rests on until the alarm's second
// instead of beating meanwhile.
TEST_F(ShellGui, AClockJumpIsOneScheduleCheckNotABeat) {
    std::atomic<std::int64_t> offset{0};
    int ticks = 0, checks = 0;
    std::optional<int> ticks_at_alarm;
    {
        auto a = app();
        a->update_due.reset();  // the day's update check, 10 s after the start
        a->unix_clock = [&offset] { return std::time(nullptr) + offset.load(); };
        a->on_tick_step = [&](std::string_view step) {
            if (step == "speech") ++ticks;
            if (step != "schedules") return;
            ++checks;
            if (!ticks_at_alarm && heard({"Alarm: Wake Up", 10})) ticks_at_alarm = ticks;
        };
    }
    ASSERT_TRUE(test::run_until([] { return tick_pace::resting(); }, 20s));
    const std::int64_t due = std::time(nullptr) + 3600 + 3;
    {
        auto a = app();
        a->settings.schedules = {wake_up_at(due)};
        ASSERT_GT(tick_pace::wait_after_tick(*a), 10min) << "the alarm is an hour away";
    }
    ticks = checks = 0;
    offset = 3600;
    tick_pace::clock_jumped();
    ASSERT_TRUE(test::run_until([&] { return ticks_at_alarm.has_value(); }, 30s)) << message();
    EXPECT_LE(*ticks_at_alarm, 3) << "the tick beat after the jump";
    EXPECT_GE(checks, 2) << "the jump's own check, then the alarm's";
    EXPECT_GE(std::time(nullptr) + offset.load(), due);
}

// A scheduled recording ends at its time with Settings left open over the window, and says
// where it went once its file is complete; the dialog stays.
TEST_F(ShellGui, AScheduledRecordingEndsOnTimeUnderAnOpenDialog) {
    const std::int64_t start = 1736114400;  // 2025-01-05 22:00 UTC
    std::atomic<std::int64_t> wall{start};
    // Its minute is measured on the monotonic clock: the test moves that on with the wall clock.
    std::atomic<std::chrono::steady_clock::rep> ahead{0};
    {
        auto a = app();
        a->settings.recording.dir = (dir / "rec").string();
        a->unix_clock = [&wall] { return wall.load(); };
        a->clock = [&ahead] {
            return std::chrono::steady_clock::now() + std::chrono::steady_clock::duration(ahead.load());
        };
        a->settings.schedules = {
            test::scheduled("sched:rec", st("ice:tone", "Tone", ice.url(test::Tone::Mp3)), start, Repeat::Once, 1)};
    }
    ASSERT_TRUE(test::run_until(
        [&] {
            auto a = cell->take();
            return a && (*a)->active_schedule && (*a)->tuner->is_recording();
        },
        20s))
        << message();
    test::run_for(1s);  // some audio in the file

    auto saved = [&] {
        return std::ranges::any_of(said, [](const Said& s) { return s.text.starts_with("Scheduled recording saved to "); });
    };
    std::optional<int> checks_to_end;
    bool open_at_end = false;
    bool open_when_said = false;
    int checks = 0;
    app()->on_tick_step = [&](std::string_view step) {
        if (step == "schedules" && wall.load() > start) ++checks;
    };
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    wxTimer poll;
    poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        wxDialog* d = test::modal_titled("Settings");
        if (!d || !d->IsShownOnScreen()) return;
        if (wall.load() == start) {
            wall = start + 60;  // the minute is up, on both clocks
            ahead = std::chrono::steady_clock::duration(60s).count();
        }
        auto a = cell->take();
        if (!a) return;
        if (!(*a)->tuner->is_recording() && !checks_to_end) {
            checks_to_end = checks;
            open_at_end = (*a)->modal_open && test::modal_titled("Settings") == d;
        }
        if (checks_to_end && saved()) open_when_said = (*a)->modal_open && test::modal_titled("Settings") == d;
        if ((checks_to_end && saved()) || std::chrono::steady_clock::now() > give_up) {
            poll.Stop();
            d->EndModal(wxID_CANCEL);
        }
    });
    poll.Start(20);
    MainWindow::run_action(cell, Action(ActionKind::FeatureSettings));
    ASSERT_TRUE(checks_to_end) << "the recording went on under the dialog";
    EXPECT_LE(*checks_to_end, 1) << "not at the first check past its time";
    EXPECT_TRUE(open_at_end);
    EXPECT_TRUE(saved()) << "where it went was not said";
    EXPECT_TRUE(open_when_said);
    EXPECT_FALSE(app()->tuner->is_recording());
    EXPECT_FALSE(app()->active_schedule);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "rec"), {}), 1);
}

// An alarm due while a recording by hand of another station runs asks the recording question
// after the tick, with the application object let go: the ticks go on while it waits, and Yes
// switches to the alarm's station.
TEST_F(ShellGui, AnAlarmsQuestionWaitsWithoutHoldingTheTick) {
    const Station tone = st("ice:tone", "Tone", ice.url(test::Tone::Mp3));
    const Station wake = st("ice:wake", "Wake Up", ice.url(test::Tone::Mp3));
    std::int64_t wall = 1736114400;  // 2025-01-05 22:00 UTC
    int ticks = 0;
    {
        auto a = app();
        a->settings.recording.dir = (dir / "rec").string();
        a->unix_clock = [&wall] { return wall; };
        a->on_tick_step = [&ticks](std::string_view step) {
            if (step == "speech") ++ticks;
        };
        a->play_station(tone);
    }
    ASSERT_TRUE(wait_heard({"Tone", 10})) << message();
    app()->dispatch(Action(ActionKind::Record));
    ASSERT_TRUE(test::run_until([&] { return app()->tuner->is_recording(); }, 10s)) << message();
    {
        auto a = app();
        a->settings.schedules = {test::scheduled("sched:wake", wake, wall + 1, Repeat::Once, 60, true)};
    }
    wall += 1;

    // Answered from inside the question's own loop, once the ticks have run on beside it for
    // a while (or, when they do not, after a long while).
    std::optional<int> ticks_when_asked;
    int ticks_while_asked = 0;
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    wxTimer answer;
    answer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        wxDialog* d = test::modal_titled("Recording in Progress");
        if (!d || !d->IsShownOnScreen()) return;
        if (!ticks_when_asked) ticks_when_asked = ticks;
        ticks_while_asked = ticks - *ticks_when_asked;
        if (ticks_while_asked >= 10 || std::chrono::steady_clock::now() > give_up) {
            answer.Stop();
            d->EndModal(wxID_YES);
        }
    });
    answer.Start(20);
    ASSERT_TRUE(test::run_until([&] { return !answer.IsRunning(); }, 90s)) << "the question never came";
    EXPECT_GE(ticks_while_asked, 10) << "the tick stood still while the question waited";
    ASSERT_TRUE(test::run_until(
        [&] {
            auto a = cell->take();  // none while a handler has it
            return a && (*a)->tuner->current() && (*a)->tuner->current()->id == "ice:wake";
        },
        10s));
    EXPECT_FALSE(app()->tuner->is_recording());
    // Said once the writer has completed the file.
    EXPECT_TRUE(test::run_until(
        [&] {
            return std::ranges::any_of(said, [](const Said& s) { return s.text.starts_with("Recording saved to "); });
        },
        10s));
    EXPECT_TRUE(heard({"Alarm: Wake Up", 10}));
}

}  // namespace
}  // namespace sm

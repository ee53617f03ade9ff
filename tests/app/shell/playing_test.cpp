// Playing and switching stations without a window: the station history, selection moves, the
// recent list and last station, per-station volume, the equalizer in force, the seek texts and
// the commands' refusals, and the main window's filter.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/playback.hpp"
#include "app/shell/tick_pace.hpp"
#include "core/model/settings.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/headless_app.hpp"
#include "tests/support/held_writer.hpp"
#include "tests/support/stations.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tuner_doubles.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using K = ActionKind;
using test::st;

struct Playing : ::testing::Test, test::FakeStreamApp {
    std::string playing() {
        const auto& current = app().tuner->current();
        return current ? current->id : std::string();
    }
    std::vector<std::string> history() { return test::ids(app().station_history); }
};

// Each case runs on an app of its own, built on fresh fake streams, so no history carries from one
// case into the next. Back and forward are dispatched as PreviousStation and NextStation, and a
// play goes through play_station. For example, in "a play from the middle", a, b and c leave the
// position at 2. Two backs bring it to 0, playing a. Playing d then cuts everything after position
// 0 and appends d, which gives {a, d} at position 1.
TEST_F(Playing, StationHistoryLikeABrowser) {
    struct Step {
        enum Op { Play, Back, Forward } op;
        const char* id = "";
    };
    using S = Step;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> history;
        std::optional<std::size_t> pos;
        std::string playing;
        // An empty message means the case leaves message_text unchecked, as the test below shows,
        // rather than expecting it to be empty.
        std::string message;  // the last refusal, when one is expected
    };
    const Case cases[] = {
        {"plays append", {{S::Play, "a"}, {S::Play, "b"}, {S::Play, "c"}}, {"a", "b", "c"}, 2, "c", ""},
        {"a play from the middle drops the later entries",
         {{S::Play, "a"}, {S::Play, "b"}, {S::Play, "c"}, {S::Back}, {S::Back}, {S::Play, "d"}},
         {"a", "d"},
         1,
         "d",
         ""},
        {"back and forward move only the position",
         {{S::Play, "a"}, {S::Play, "b"}, {S::Play, "c"}, {S::Back}, {S::Back}, {S::Forward}},
         {"a", "b", "c"},
         1,
         "b",
         ""},
        {"the same station twice adds nothing", {{S::Play, "a"}, {S::Play, "a"}}, {"a"}, 0, "a", ""},
        {"replaying the station at the position keeps the later entries",
         {{S::Play, "a"}, {S::Play, "b"}, {S::Back}, {S::Play, "a"}},
         {"a", "b"},
         0,
         "a",
         ""},
        {"back at the first entry", {{S::Play, "a"}, {S::Back}}, {"a"}, 0, "a", "No earlier station"},
        {"forward at the last entry", {{S::Play, "a"}, {S::Play, "b"}, {S::Forward}}, {"a", "b"}, 1, "b",
         "No later station"},
        {"back with no history", {{S::Back}}, {}, std::nullopt, "", "No earlier station"},
        {"forward with no history", {{S::Forward}}, {}, std::nullopt, "", "No later station"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // FakeStreams hands out the starter that the tuner uses to open a stream, so stations
        // "play" without a network and tuner->current() reports them at once.
        test::FakeStreams fresh;
        AppPorts p;
        p.start_stream = fresh.starter();
        test::HeadlessApp one(p);
        App& a = *one.app;
        for (const Step& s : c.steps) {
            if (s.op == S::Play) a.play_station(st(s.id));
            if (s.op == S::Back) a.dispatch(K::PreviousStation);
            if (s.op == S::Forward) a.dispatch(K::NextStation);
        }
        EXPECT_EQ(test::ids(a.station_history), c.history);
        // history_pos is optional: it stays nullopt while the history is empty, even after a
        // refused back or forward.
        EXPECT_EQ(a.history_pos, c.pos);
        EXPECT_EQ(a.tuner->current() ? a.tuner->current()->id : "", c.playing);
        if (!c.message.empty()) {
            EXPECT_EQ(a.message_text, c.message);
        }
    }
}

// Plays s0 through s50, which is 51 stations. The cap of 50 drops s0, so s1 is the oldest entry
// and the position rests on the last index, 49. One step back from there lands on s49.
TEST_F(Playing, TheFiftyFirstStationDropsTheOldest) {
    for (std::uint64_t i = 0; i <= 50; ++i) app().play_station(st(test::numbered_id("s", i)));
    ASSERT_EQ(app().station_history.size(), 50u);
    EXPECT_EQ(app().station_history.front().id, "s1");
    EXPECT_EQ(app().station_history.back().id, "s50");
    EXPECT_EQ(app().history_pos, 49u);
    app().dispatch(K::PreviousStation);
    EXPECT_EQ(playing(), "s49");
}

// The test reads recent and the last station back from the data directory, not from memory, so it
// checks what was written, not only what changed. An explicit play also clears resume_station.
TEST_F(Playing, AnExplicitPlayIsSavedAsRecentAndLastStation) {
    app().play_station(st("a", "Alpha"));
    app().play_station(st("b", "Beta"));
    EXPECT_EQ(playing(), "b");
    EXPECT_EQ(app().current_station->id, "b");
    EXPECT_FALSE(app().resume_station);
    const Library lib = Library::load(h.dir.path());
    // Recent lists the newest first: b was played after a.
    EXPECT_EQ(test::ids(lib.recent), (std::vector<std::string>{"b", "a"}));
    const Settings saved = Settings::load(h.dir.path());
    ASSERT_TRUE(saved.last_station);
    EXPECT_EQ(*saved.last_station, st("b", "Beta"));

    // Back through the history tunes explicitly as well: recent and last station follow.
    app().dispatch(K::PreviousStation);
    // Going back rewrites recent and the last station but not the history: the position moves and
    // the entries stay a, b.
    EXPECT_EQ(Library::load(h.dir.path()).recent.front().id, "a");
    EXPECT_EQ(Settings::load(h.dir.path()).last_station->id, "a");
    EXPECT_EQ(history(), (std::vector<std::string>{"a", "b"}));
}

// play_station_at plays the station at an index of a list. It sets current_station and
// resume_station and marks tuned_by_move. It never touches recent or the saved last station. With
// play_on_move off it leaves the history alone; with it on, the move adds a history entry.
TEST_F(Playing, SelectionMovesTouchNeitherRecentNorLastStation) {
    const std::vector<Station> list{st("a"), st("b"), st("c")};
    app().settings.play_on_move = false;
    app().play_station_at(list, 1);
    EXPECT_EQ(playing(), "b");
    EXPECT_EQ(app().current_station->id, "b");
    EXPECT_EQ(app().resume_station->id, "b");
    EXPECT_TRUE(app().tuned_by_move);
    EXPECT_TRUE(app().station_history.empty());  // a caller's play without play_on_move

    app().settings.play_on_move = true;
    app().play_station_at(list, 2);
    // Index 3 in a list of three is out of range: nothing is tuned, so c keeps playing and the
    // history keeps one entry.
    app().play_station_at(list, 3);  // past the end: nothing
    EXPECT_EQ(playing(), "c");
    EXPECT_EQ(history(), (std::vector<std::string>{"c"}));
    EXPECT_TRUE(app().library.recent.empty());
    EXPECT_TRUE(Library::load(h.dir.path()).recent.empty());
    EXPECT_FALSE(Settings::load(h.dir.path()).last_station);
}

TEST_F(Playing, VolumeBelongsToTheStationThatPlays) {
    struct Case {
        float volume;
        Action action;
        float expected;
    };
    const Case cases[] = {
        {0.98f, K::VolumeUp, 1.0f},          {0.03f, K::VolumeDown, 0.0f},
        {0.5f, K::VolumeUp, 0.55f},          {0.5f, Action::set_volume(100), 1.0f},
        {std::nanf(""), K::VolumeUp, 0.05f},  // an undefined volume counts as 0
    };
    for (const auto& c : cases) {
        app().settings.volume = c.volume;
        app().dispatch(c.action);
        EXPECT_FLOAT_EQ(app().settings.volume, c.expected) << c.volume;
    }
    EXPECT_TRUE(app().settings.station_overrides.empty());  // nothing played: no override

    app().settings.volume = 0.8f;
    // Once a station plays, a volume change goes into that station's override: 0.8 down one step
    // is 0.75 for "a". The save is put off until one second after h.now instead of being written
    // at once.
    app().play_station(st("a"));
    app().dispatch(K::VolumeDown);
    ASSERT_TRUE(app().settings.station_overrides.contains("a"));
    EXPECT_FLOAT_EQ(*app().settings.station_overrides["a"].volume, 0.75f);
    EXPECT_EQ(app().save_due, h.now + 1s);

    // A move saves nothing at once: the station's volume is written a second later.
    app().settings.station_overrides["b"].volume = 0.3f;
    // Five seconds pass without a tick, so the save pending since the volume change has not run.
    // The disk therefore still holds 0.8 after the move below.
    h.advance(5s);
    app().play_station_at({st("b")}, 0);
    EXPECT_FLOAT_EQ(app().settings.volume, 0.3f);
    EXPECT_EQ(app().save_due, h.now + 1s);
    EXPECT_FLOAT_EQ(Settings::load(h.dir.path()).volume, 0.8f);
    // Only a tick at or past save_due writes the pending settings: one second on, the moved-to
    // station's 0.3 reaches the disk.
    h.advance(1s);
    app().tick();
    EXPECT_FLOAT_EQ(Settings::load(h.dir.path()).volume, 0.3f);

    app().play_station(st("c"));  // no override: the volume last applied
    EXPECT_FLOAT_EQ(app().settings.volume, 0.3f);
    // Returning to "a" applies its stored override of 0.75. Because this is an explicit play, the
    // volume is saved at once with the last station, not a second later.
    app().play_station(st("a"));
    EXPECT_FLOAT_EQ(app().settings.volume, 0.75f);
    EXPECT_FLOAT_EQ(Settings::load(h.dir.path()).volume, 0.75f);  // saved with the last station
}

// Every field differs from its default and from the others, so any field that effective_eq changes
// or leaves alone shows in the comparison. The global equalizer is off, so an override that
// switches it on is visible. The two saved presets share the name "Night" so the cases can tell
// which one wins.
EqSettings global_eq() {
    EqSettings e;
    e.enabled = false;
    e.preset = EqPreset::Flat;
    e.bands = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    e.custom_bands = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    e.preamp_db = 3;
    e.preamp_enabled = false;
    e.custom_preamp_db = -4;
    e.custom_preamp_enabled = true;
    e.saved_name = "Old";
    e.saved = {SavedEqPreset{"Night", {5, 4, 3, 2, 1, 0, -1, -2, -3, -4}, -2, true},
               SavedEqPreset{"Night", {9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 9, false}};
    return e;
}

// Each case expects the global settings with only the listed changes applied, so any field the
// override should keep is checked to stay unchanged. A missing override and a saved name that no
// longer exists both give the global settings as they are.
TEST_F(Playing, EffectiveEqualizerOfAStationOverride) {
    app().settings.eq = global_eq();
    struct Case {
        const char* name;
        bool global_enabled;
        std::optional<StationEq> eq;
        std::function<void(EqSettings&)> change;  // from the global settings
    };
    const Case cases[] = {
        {"none", false, std::nullopt, [](EqSettings&) {}},
        {"off", true, StationEq{StationEq::Off{}}, [](EqSettings& e) { e.enabled = false; }},
        {"a built-in preset", false, StationEq{EqPreset::Classical},
         [](EqSettings& e) {
             e.bands = {0, 0, 0, 0, 0, 0, -7, -7, -7, -10};
             e.preamp_db = 12;
             e.preset = EqPreset::Classical;
             e.saved_name.reset();
             e.enabled = true;
         }},
        {"custom", false, StationEq{EqPreset::Custom},
         [](EqSettings& e) {
             e.bands = e.custom_bands;
             e.preamp_db = -4;
             e.preamp_enabled = true;
             e.preset = EqPreset::Custom;
             e.enabled = true;
         }},
        {"a saved preset: the first of that name", false, StationEq{StationEq::Saved{"Night"}},
         [](EqSettings& e) {
             // Only the first "Night" entry is used: its bands and preamp go into both the live
             // and the custom fields, and the all-9 entry is ignored.
             e.bands = e.custom_bands = {5, 4, 3, 2, 1, 0, -1, -2, -3, -4};
             e.preamp_db = e.custom_preamp_db = -2;
             e.preamp_enabled = e.custom_preamp_enabled = true;
             e.preset = EqPreset::Custom;
             e.saved_name = "Night";
             e.enabled = true;
         }},
        {"a saved preset that is gone", false, StationEq{StationEq::Saved{"Gone"}}, [](EqSettings&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app().settings.eq.enabled = c.global_enabled;
        // The expected value is copied after the global enabled flag is set for the case, since
        // effective_eq starts from the current global settings.
        EqSettings expected = app().settings.eq;
        c.change(expected);
        EXPECT_EQ(app().effective_eq(c.eq), expected);
    }

    // Tuning applies the station's equalizer; a station without an override gets the global one.
    app().settings.eq.enabled = true;
    // Overrides are stored by station id. last_eq holds the equalizer that tuning applied, so it
    // can differ from settings.eq.
    app().settings.station_overrides["quiet"].eq = StationEq{StationEq::Off{}};
    app().play_station(st("quiet"));
    EXPECT_FALSE(app().last_eq.enabled);
    EXPECT_TRUE(app().settings.eq.enabled);  // the override is never stored as the global one
    app().play_station(st("plain"));
    // "plain" has no override, so the equalizer applied is exactly the global one, which the
    // "quiet" override left enabled.
    EXPECT_EQ(app().last_eq, app().settings.eq);
}

// seek_seconds gives the new distance behind live, clamped to [0, span]. behind_live_text turns
// that distance into text, truncated to whole seconds. For example, span 10, behind 0 and step -15
// clamp to 10, giving "0:10". Behind 15.5 with step +15 leaves 0.5 s, which is under a second and
// reads as "Live". Span 7200 with behind 3725 gives 1 hour, 2 minutes and 5 seconds: "1:02:05". A
// negative span clamps everything to live.
TEST(SeekTexts, BehindLiveFromValuesReadBeforeTheSeek) {
    struct Case {
        float span, behind;
        std::int32_t step;
        const char* text;
    };
    const Case cases[] = {
        {1800, 0, -15, "0:15 behind live"},       // one step back from live
        {1800, 15, -15, "0:30 behind live"},      //
        {10, 0, -15, "0:10 behind live"},         // never more than the buffer holds
        {1800, 1795, -15, "30:00 behind live"},   // past the oldest audio: a full 30 minutes
        {3600, 3600, -15, "1:00:00 behind live"}, // a full hour
        {1800, 10, 15, "Live"},                   // forward past live
        {1800, 15, 15, "Live"},                   // forward to live
        {1800, 15.5f, 15, "Live"},                // under a second behind
        {1800, 40, 15, "0:25 behind live"},       //
        {1800, 3725, 0, "30:00 behind live"},     //
        {-5, 0, -15, "Live"},                     // an empty buffer
        {7200, 3725, 0, "1:02:05 behind live"},   //
    };
    for (const auto& c : cases)
        EXPECT_EQ(playback::behind_live_text(playback::seek_seconds(c.span, c.behind, c.step)), c.text)
            << c.span << " " << c.behind << " " << c.step;

    // NaN and negative values read as "Live". Infinity still gets the "behind live" form, and only
    // its ending is checked here.
    EXPECT_EQ(playback::behind_live_text(std::nanf("")), "Live");
    EXPECT_EQ(playback::behind_live_text(-3), "Live");
    // 59.99 s is truncated, not rounded, so it shows as 0:59.
    EXPECT_EQ(playback::behind_live_text(59.99f), "0:59 behind live");
    EXPECT_TRUE(playback::behind_live_text(std::numeric_limits<float>::infinity()).ends_with(" behind live"));
}

// The filter searches station names only, ignoring case, and that includes the non-ASCII letter in
// "Äther". It covers stations in folders of the main list's collection. With the default main list
// that collection is "fen" alone, as the counts show. The current station moves to the first match
// and is kept when nothing matches.
TEST_F(Playing, FilterMatchesNamesOnlyIgnoringCase) {
    Station genre_only = st("g", "Smooth FM");
    genre_only.info = "rock and soul";
    genre_only.details.edit().genre = "rock";
    Collection fen;
    fen.id = "fen";
    fen.name = "Fenwarble";
    fen.stations = {st("r1", "Rock 1"), genre_only};
    fen.folders.push_back(Folder{"More", {st("r2", "Hard ROCK 2"), st("ae", "\u00c4ther Radio")}, {}});
    Collection other;
    other.id = "other";
    other.name = "Other";
    other.stations = {st("r3", "Rock 3")};
    app().library.collections = {fen, other};

    struct Case {
        const char* text;
        const char* message;
        const char* current;  // the first match, or the station kept from before
    };
    // "rock" matches "Rock 1" and "Hard ROCK 2". It does not match "Smooth FM", whose genre and
    // info say rock, or "Rock 3" in the other collection. An empty filter clears the message and
    // keeps the current station.
    const Case cases[] = {
        {"rock", "Filter: rock - 2 matching stations", "r1"},
        {"ROCK", "Filter: ROCK - 2 matching stations", "r1"},  // the main list only, not "Other"
        {"ck 2", "Filter: ck 2 - 1 matching station", "r2"},
        {"soul", "Filter: soul - No matching stations", "r2"},  // info and tags are not searched
        {"\u00e4ther", "Filter: \u00e4ther - 1 matching station", "ae"},
        {"", "", "ae"},
    };
    for (const auto& c : cases) {
        app().apply_filter(c.text);
        EXPECT_EQ(app().filter_text, c.text);
        EXPECT_EQ(app().message_text, c.message) << c.text;
        EXPECT_EQ(app().current_station->id, c.current) << c.text;
    }

    // The same text again does nothing.
    app().apply_filter("rock");
    app().show_message("Something else");
    app().current_station = st("x");
    app().apply_filter("rock");
    EXPECT_EQ(app().message_text, "Something else");
    EXPECT_EQ(app().current_station->id, "x");

    // Every collection at once with "all-playlists".
    app().settings.main_list = "all-playlists";
    app().apply_filter("rock 3");
    EXPECT_EQ(app().message_text, "Filter: rock 3 - 1 matching station");
    EXPECT_EQ(app().current_station->id, "r3");
}

// The message line is no Tab stop: the count is said once typing pauses, and only the last
// one; a resting tick wakes for it.
TEST_F(Playing, TheFilterCountIsSaidOnceTypingPauses) {
    Collection fen;
    fen.id = "fen";
    fen.name = "Fenwarble";
    fen.stations = {st("r1", "Rock 1"), st("r2", "Rock 2"), st("j", "Jazz")};
    app().library.collections = {fen};
    // take_said returns the texts spoken since the last call and clears them, so each check sees
    // only what is new.
    auto said = [&] {
        std::vector<std::string> out;
        for (const auto& s : h.take_said()) out.push_back(s.text);
        return out;
    };
    // Each letter is followed by a tick, 200 ms and another tick, so the letters come 200 ms
    // apart, well inside the pause.
    auto type = [&](const char* text) {
        app().apply_filter(text);
        app().tick();
        h.advance(200ms);
        app().tick();
    };
    app().tick();  // the schedule check is a second away now
    type("r");
    type("ro");
    // Resting, the tick comes back for the count (due 600 ms after the last letter, 400 ms on).
    EXPECT_EQ(tick_pace::wait_after_tick(app()), 405ms);
    type("roc");
    EXPECT_EQ(said(), std::vector<std::string>{}) << "nothing while typing goes on";
    // Only after filter_pause has passed since the last letter, and a tick has run, is the count
    // spoken. The message line already held it.
    h.advance(App::filter_pause);
    app().tick();
    EXPECT_EQ(said(), std::vector<std::string>{"2 matching stations"});
    EXPECT_EQ(app().message_text, "Filter: roc - 2 matching stations");
    h.advance(2s);
    app().tick();
    EXPECT_EQ(said(), std::vector<std::string>{}) << "said once";

    type("rocx");
    h.advance(App::filter_pause);
    app().tick();
    EXPECT_EQ(said(), std::vector<std::string>{"No matching stations"});

    type("jaz");
    h.advance(App::filter_pause);
    app().tick();
    EXPECT_EQ(said(), std::vector<std::string>{"1 matching station"}) << "one station, one form";

    // Emptied (Escape) before the pause: nothing is said.
    type("j");
    // Emptying the filter before the pause cancels the pending count, so no tick speaks it later.
    app().apply_filter("");
    h.advance(2s);
    app().tick();
    EXPECT_EQ(said(), std::vector<std::string>{});

    app().settings.announce_actions = false;
    type("jazz");
    h.advance(2s);
    app().tick();
    EXPECT_EQ(said(), std::vector<std::string>{}) << "a confirmation, off with announce_actions";
}

// Each audio_device dispatch rebuilds the output, even for the device already in use, so two
// dispatches add two builds. The choice is saved only after a successful build.
TEST_F(Playing, AudioDeviceChoiceIsSavedOnlyWhenTheSwitchWorks) {
    h.host->devices.push_back(test::FakeDeviceSpec{"Headphones"});
    const int builds = h.host->builds;
    app().dispatch(Action::audio_device("Headphones"));
    app().dispatch(Action::audio_device("Headphones"));  // the device in use: switched again
    EXPECT_EQ(h.host->builds, builds + 2);
    EXPECT_EQ(Settings::load(h.dir.path()).audio_device, "Headphones");
    EXPECT_EQ(app().message_text, "");

    // A device that cannot open: the setting stays.
    for (auto& d : h.host->devices) d.fail_build = true;
    app().dispatch(Action::audio_device("Speakers"));
    EXPECT_EQ(app().message_text, "Failed: Speakers");
    app().dispatch(Action::audio_device(std::nullopt));
    EXPECT_EQ(app().message_text, "Failed: Default");
    EXPECT_EQ(app().settings.audio_device, "Headphones");
    EXPECT_EQ(Settings::load(h.dir.path()).audio_device, "Headphones");
}

// Every case must say its refusal, or nothing when the expected text is empty, and leave nothing
// playing. Favorite numbers are zero-based in the action but one-based in the text. Only the two
// top-level favorites count, so index 2 is already missing.
TEST_F(Playing, RefusalsAreAnnouncedAndChangeNothing) {
    app().library.favorites = {st("f1"), st("f2")};
    app().library.fav_folders.push_back(Folder{"More", {st("f3"), st("f4")}, {}});
    struct Case {
        Action action;
        const char* message;
    };
    const Case cases[] = {
        {Action::play_favorite(2), "No favorite 3"},  // favourites in folders do not count
        {Action::play_favorite(9), "No favorite 10"},
        {K::Play, "Nothing to play"},
        {K::PlayPause, "Nothing to play"},
        {K::ToggleFavorite, "No station here"},
        {K::RecordPause, "Not recording"},
        {K::Record, "Nothing is playing"},  // the tuner's own refusal, as it words it
        {K::CopyStation, "Nothing to copy"},
        {K::CutStation, "Nothing to cut"},
        {K::CopyUrl, "Nothing to copy"},
        {K::PasteStation, "Nowhere to paste here"},  // no collection for the main list
        {K::SeekBack, ""},                           // no buffer: nothing at all
        {K::SeekStart, ""},
        {K::MoveToPlayingStation, ""},
    };
    for (const auto& c : cases) {
        // The message is cleared before each action, so an empty expected text proves the action
        // said nothing, not that an older message stayed.
        app().show_message("");
        app().dispatch(c.action);
        EXPECT_EQ(app().message_text, c.message) << static_cast<int>(c.action.kind);
        EXPECT_EQ(playing(), "");
    }
    EXPECT_EQ(app().library.favorites.size(), 2u);
    EXPECT_TRUE(app().station_history.empty());

    // Index 1 is the second top-level favorite. Playing it is an explicit play, so it enters the
    // history.
    app().dispatch(Action::play_favorite(1));
    EXPECT_EQ(playing(), "f2");
    EXPECT_EQ(history(), (std::vector<std::string>{"f2"}));
}

// With no timeline the station is still connecting. PlayPause then stops it and remembers it as
// resume_station. A second PlayPause plays that station again and clears resume_station.
TEST_F(Playing, PlayPauseWhileConnectingStopsAndThenResumes) {
    app().settings.announce_status = true;
    app().play_station(st("a"));
    ASSERT_EQ(playing(), "a");
    ASSERT_FALSE(app().tuner->timeline());  // still connecting: no audio yet
    app().dispatch(K::PlayPause);
    EXPECT_EQ(playing(), "");
    EXPECT_EQ(app().message_text, "Stopped");
    EXPECT_EQ(app().resume_station->id, "a");
    app().dispatch(K::PlayPause);
    EXPECT_EQ(playing(), "a");
    EXPECT_FALSE(app().resume_station);
}

// Nothing plays here: the toggle acts on current_station. Each toggle is written to the library on
// disk at once.
TEST_F(Playing, FavoriteToggleFollowsTheTargetStation) {
    app().current_station = st("a");
    app().dispatch(K::ToggleFavorite);
    EXPECT_EQ(app().message_text, "Added to favorites");
    EXPECT_EQ(test::ids(Library::load(h.dir.path()).favorites), (std::vector<std::string>{"a"}));
    app().dispatch(K::ToggleFavorite);
    EXPECT_EQ(app().message_text, "Removed from favorites");
    EXPECT_TRUE(Library::load(h.dir.path()).favorites.empty());
}

// Neither Record nor Stop waits for a recording's writer: with the writer held at the disk both
// come back at once, a new recording of the station starts beside the file still being
// completed, and the ticks go on, beating while a file is completed even with nothing else
// under way. Where each file went is said once it is complete.
TEST_F(Playing, AStopNeverWaitsForTheRecordingsWriter) {
    test::TempDir rec;
    // HeldWriter's limits keep the recording writer blocked at the disk until release(). gave_up()
    // turning true marks that a command waited for it.
    test::HeldWriter held;
    app().settings.recording.dir = rec.path().string();
    app().settings.recording.format = RecordFormat::Wav;
    app().save_settings();
    app().tuner->set_record_limits(held.limits());
    app().play_station(st("a", "Alpha"));
    // Frames are passed straight to the recorder at 48000 per second, so 0.25 s is 12000 frames of
    // sine.
    const auto record = [&](double seconds) {
        app().dispatch(K::Record);
        EXPECT_EQ(app().message_text, "Recording started");
        const auto frames = static_cast<std::size_t>(seconds * 48000);
        app().tuner->recorder()->write_pcm(test::sine(frames, 48000));  // as the decode thread gives it
    };
    // h.said is read without clearing it. substr(19) drops the 19-character "Recording saved to "
    // prefix, which leaves the path.
    const auto said_saved = [&] {
        std::vector<std::string> out;
        for (const auto& s : h.said)
            if (s.text.starts_with("Recording saved to ")) out.push_back(s.text.substr(19));
        return out;
    };

    record(0.25);
    // The first recording must be blocked at the writer before the second Record stops it, or the
    // test would not show Record returning without waiting.
    ASSERT_TRUE(held.wait_held());
    app().dispatch(K::Record);
    EXPECT_FALSE(held.gave_up()) << "Record waited for the writer";
    record(0.5);  // the same station again at once: a file of its own
    app().dispatch(K::Stop);
    EXPECT_FALSE(held.gave_up()) << "Stop waited for the writer";
    EXPECT_EQ(playing(), "");
    // Each 50 ms tick must keep the pace at beat, because files are still being completed though
    // nothing plays.
    for (int i = 0; i < 5; ++i) {
        h.advance(50ms);
        app().tick();
        EXPECT_EQ(tick_pace::wait_after_tick(app()), tick_pace::beat) << "a file is still being completed";
    }
    EXPECT_TRUE(said_saved().empty()) << "said before the file was complete";

    held.release();
    // This waits up to 400 rounds of 25 ms real time, about ten seconds, for both files to be
    // reported once the writer is let go.
    for (int i = 0; i < 400 && said_saved().size() < 2; ++i) {
        std::this_thread::sleep_for(25ms);
        h.advance(50ms);
        app().tick();
    }
    auto saved = said_saved();
    ASSERT_EQ(saved.size(), 2u);
    // The two files may be reported in either order, so they are sorted by probed duration. That
    // puts the 0.25 s file first, before the 0.5 s one.
    std::ranges::sort(saved, {}, [](const std::string& p) { return test::probe_duration(p).value_or(0); });
    EXPECT_NE(saved[0], saved[1]);
    EXPECT_NEAR(test::probe_duration(saved[0]).value_or(0), 0.25, 0.01);
    EXPECT_NEAR(test::probe_duration(saved[1]).value_or(0), 0.5, 0.01);
    EXPECT_FALSE(held.gave_up());
    // Once both files are done nothing is under way, so the wait after a tick grows past beat.
    EXPECT_GT(tick_pace::wait_after_tick(app()), tick_pace::beat) << "nothing under way any more: it rests";
}

}  // namespace
}  // namespace sm

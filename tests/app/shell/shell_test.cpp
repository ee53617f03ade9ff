// The shell without a window: status and speech routing, the hold, the window title and
// status line texts, tuner events, the play report, the playing status, the tick's order
// and rate limits, start-up and quitting.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/speech.hpp"
#include "app/shell/status.hpp"
#include "app/controls/text.hpp"
#include "app/shell/tick_pace.hpp"
#include "app/shell/tuner_events.hpp"
#include "core/model/settings.hpp"
#include "tests/support/headless_app.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/stations.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tuner_doubles.hpp"
#include "tests/support/wait.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using speech::Said;
using Saids = std::vector<Said>;

TEST(Text, EscapeAmpersandsDoublesEach) {
    EXPECT_EQ(escape_ampersands("A & B && C"), "A && B &&&& C");
    EXPECT_EQ(escape_ampersands("plain"), "plain");
    EXPECT_EQ(escape_ampersands(""), "");
}

TEST(Status, WindowTitle) {
    EXPECT_EQ(status::window_title("", false), "Sundermere");
    EXPECT_EQ(status::window_title("Rock & Roll FM - Song", false), "Sundermere - Rock & Roll FM - Song");
    EXPECT_EQ(status::window_title("Jazz", true), "Sundermere - Jazz - Recording");
}

TEST(Speech, HoldKeepsTextsBackAndFlushSpeaksThemInOrder) {
    speech::Queue q;
    const Instant t0{};
    EXPECT_EQ(q.offer({"now", 10}, t0), (Said{"now", 10}));  // no hold, nothing waiting: at once
    q.hold(t0);
    EXPECT_FALSE(q.offer({"a", 10}, t0 + 100ms));
    EXPECT_FALSE(q.offer({"b", 50}, t0 + 200ms));
    EXPECT_FALSE(q.offer({"c", 90}, t0 + 300ms));
    EXPECT_TRUE(q.take_due(t0 + 499ms).empty());
    EXPECT_EQ(q.take_due(t0 + 500ms), (Saids{{"a", 10}, {"b", 50}, {"c", 90}}));
    EXPECT_FALSE(q.holding());
    EXPECT_EQ(q.offer({"after", 10}, t0 + 501ms), (Said{"after", 10}));
}

TEST(Speech, TextAfterAnExpiredHoldWaitsANewSpan) {
    speech::Queue q;
    const Instant t0{};
    q.hold(t0);
    EXPECT_FALSE(q.offer({"late", 10}, t0 + 600ms));  // the hold ran out, no flush yet
    EXPECT_TRUE(q.take_due(t0 + 1099ms).empty());
    EXPECT_EQ(q.take_due(t0 + 1100ms), (Saids{{"late", 10}}));
}

TEST(Speech, QueuedTextIsNeverOvertaken) {
    speech::Queue q;
    const Instant t0{};
    q.hold(t0);
    EXPECT_FALSE(q.offer({"first", 10}, t0));
    // The hold is over but nothing flushed yet: a newer text still queues behind.
    auto due = q.take_due(t0 + 500ms);
    EXPECT_EQ(due.size(), 1u);
    EXPECT_TRUE(q.offer({"second", 10}, t0 + 501ms));
}

TEST(Playing, SecondsFormat) {
    struct Case {
        std::uint64_t s;
        const char* text;
    };
    for (auto [s, text] : {Case{0, "0:00"}, Case{75, "1:15"}, Case{3599, "59:59"}, Case{3600, "1:00:00"},
                           Case{3725, "1:02:05"}, Case{90061, "25:01:01"}})
        EXPECT_EQ(playing::format_seconds(s), text) << s;
}

TEST(Playing, Details) {
    using R = playing::RecordingState;
    struct Case {
        playing::Facts facts;
        const char* text;
    };
    const Case cases[] = {
        {{75, 0.0, false, R::None, "MP3, 128 kbps"}, "1:15 played - Live - MP3, 128 kbps"},
        {{3725, 90.6, false, R::None, ""}, "1:02:05 played - 1:30 behind live"},
        {{10, 0.4, true, R::None, ""}, "0:10 played - Paused"},
        {{10, 5.0, true, R::Paused, ""}, "0:10 played - 0:05 behind live - Paused - Recording paused"},
        {{std::nullopt, 0.0, false, R::Recording, ""}, "Live - Recording"},
    };
    for (const auto& c : cases) EXPECT_EQ(playing::details(c.facts), c.text);
}

struct Shell : ::testing::Test, test::FakeStreamApp {
    Station tune(Station s) {
        app().tuner->play(s, {}, false, h.now);
        return s;
    }
};

TEST_F(Shell, StatusKindsSpeakByTheirSettings) {
    struct Case {
        StatusKind kind;
        bool on;             // the kind's setting
        bool tuned_by_move;  // only for connection status
        std::optional<std::uint8_t> spoken;
    };
    const Case cases[] = {
        {StatusKind::Connection, true, false, 10}, {StatusKind::Connection, false, false, std::nullopt},
        {StatusKind::Connection, true, true, std::nullopt}, {StatusKind::Title, true, false, 50},
        {StatusKind::Title, false, false, std::nullopt}, {StatusKind::Urgent, false, false, 90},
        {StatusKind::Action, true, false, 10}, {StatusKind::Action, false, false, std::nullopt},
        {static_cast<StatusKind>(7), true, false, 10},  // unknown kinds are connection status
    };
    for (const auto& c : cases) {
        app().settings.announce_status = app().settings.announce_titles = app().settings.announce_actions = c.on;
        app().tuned_by_move = c.tuned_by_move;
        app().status(c.kind, "Rock & Roll");
        EXPECT_EQ(app().message_text, "Rock & Roll");
        Saids expected;
        if (c.spoken) expected.push_back({"Rock & Roll", *c.spoken});  // spoken unescaped
        EXPECT_EQ(h.take_said(), expected) << static_cast<int>(c.kind) << " on=" << c.on;
    }
}

TEST_F(Shell, StationTextRefreshesTitleAndStatusAfter300ms) {
    status::set_station_text(app(), "Jazz & Blues");
    EXPECT_EQ(app().status_text, "Jazz & Blues");
    h.advance(299ms);
    app().tick();
    EXPECT_TRUE(app().status_due);
    h.advance(1ms);
    app().tick();
    EXPECT_FALSE(app().status_due);

    status::set_station_text(app(), std::nullopt);
    EXPECT_EQ(app().title_name, "");
    EXPECT_EQ(app().status_text, "Stopped");
    // A second text within 300 ms moves the deadline.
    h.advance(200ms);
    status::set_station_text(app(), "Late");
    EXPECT_EQ(*app().status_due, h.now + 300ms);
}

TEST_F(Shell, TunerEventsReachTheMessageLineAndSpeech) {
    Station s = test::st("rb:one", "One FM");
    s.details.edit().unavailable = "Off the air until spring";
    tune(s);

    handle_tuner_event(app(), tuner_event::Started{"rb:one"});
    EXPECT_EQ(app().message_text, "One FM");
    EXPECT_EQ(h.take_said(), (Saids{{"One FM", 10}}));
    EXPECT_EQ(app().report_station, "rb:one");

    // A title of another station is ignored; one of ours sets the station text.
    handle_tuner_event(app(), tuner_event::Title{{}, "Other song", "rb:two"});
    EXPECT_EQ(app().title_name, "");
    handle_tuner_event(app(), tuner_event::Title{{}, "Song A", "rb:one"});
    EXPECT_EQ(app().title_name, "One FM - Song A");
    EXPECT_EQ(app().stream_title, "Song A");
    handle_tuner_event(app(), tuner_event::Title{{}, std::nullopt, "rb:one"});
    EXPECT_EQ(app().title_name, "One FM");
    // Only our station's titles are heard songs; a title without text adds none.
    EXPECT_EQ(app().heard.station(), "rb:one");
    ASSERT_EQ(app().heard.songs().size(), 1u);
    EXPECT_EQ(app().heard.songs()[0].title, "Song A");

    handle_tuner_event(app(), tuner_event::Announce{"Song & Dance"});
    EXPECT_EQ(app().message_text, "Song & Dance");
    handle_tuner_event(app(), tuner_event::Reconnecting{"rb:one"});
    handle_tuner_event(app(), tuner_event::Reconnected{"rb:one"});
    handle_tuner_event(app(), tuner_event::Failed{"rb:one", "One FM", "Not a stream"});
    EXPECT_EQ(app().message_text, "Failed: Not a stream - Off the air until spring");
    handle_tuner_event(app(), tuner_event::Failed{"rb:two", "Two", "Timed out"});
    EXPECT_EQ(app().message_text, "Failed: Timed out");
    EXPECT_EQ(h.take_said(), (Saids{{"Song & Dance", 50},
                                    {"Connection lost. Reconnecting.", 90},
                                    {"Reconnected", 10},
                                    {"Failed: Not a stream - Off the air until spring", 90},
                                    {"Failed: Timed out", 90}}));

    // With the announcements off only the urgent texts are spoken; every text is shown.
    app().settings.announce_actions = app().settings.announce_titles = app().settings.announce_status = false;
    handle_tuner_event(app(), tuner_event::Reconnected{"rb:one"});
    EXPECT_EQ(app().message_text, "Reconnected");
    handle_tuner_event(app(), tuner_event::Announce{"Quiet title"});
    handle_tuner_event(app(), tuner_event::Started{"rb:one"});
    handle_tuner_event(app(), tuner_event::Reconnecting{"rb:one"});
    EXPECT_EQ(h.take_said(), (Saids{{"Connection lost. Reconnecting.", 90}}));
}

TEST_F(Shell, OnePlayReportAfterTenSecondsOfAudio) {
    test::HttpServer rb;
    rb.server().Get(R"(/json/url/.*)", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{\"ok\":true}", "application/json");
    });
    rb.start();
    test::FakeStreams streams2;
    AppPorts ports;
    ports.start_stream = streams2.starter();
    ports.endpoints = SourceEndpoints::defaults();
    ports.endpoints->radio_browser_base = rb.url("");
    test::HeadlessApp hr(ports);
    App& a = *hr.app;
    a.sources->rb_base = rb.url("");
    a.tuner->play(test::st("rb:9f3c", "Nine"), {}, false, hr.now);
    handle_tuner_event(a, tuner_event::Started{"rb:9f3c"});

    hr.advance(9999ms);
    a.tick();
    EXPECT_TRUE(a.report_station);
    hr.advance(1ms);
    a.tick();
    EXPECT_FALSE(a.report_station);
    ASSERT_TRUE(test::wait_until([&] { return rb.targets().size() == 1; }, 5s));
    EXPECT_EQ(rb.targets()[0], "/json/url/9f3c");
    for (int i = 0; i < 40; ++i) {  // later ticks send nothing more
        hr.advance(1s);
        a.tick();
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rb.targets().size(), 1u);
}

TEST_F(Shell, PlayReportWaitsForTheCurrentStationAndObeysTheSetting) {
    tune(test::st("rb:a", "A"));
    handle_tuner_event(app(), tuner_event::Started{"rb:b"});  // a neighbour's audio
    h.advance(20s);
    app().tick();
    EXPECT_EQ(app().report_station, "rb:b");  // kept until a later start replaces it
    handle_tuner_event(app(), tuner_event::Started{"rb:a"});
    app().settings.report_plays = false;
    h.advance(10s);
    const auto before = app().bridge.next_id();
    app().tick();
    EXPECT_FALSE(app().report_station);
    EXPECT_EQ(app().bridge.next_id(), before);  // dropped, not sent
}

TEST_F(Shell, PlayingStatusComposesTextAndDetails) {
    tune(test::st("s1", "Rock & Roll FM"));
    handle_tuner_event(app(), tuner_event::Started{"s1"});
    app().stream_title = "Song";
    h.advance(1s);
    app().tick();
    EXPECT_EQ(app().title_name, "Rock & Roll FM - Song");
    EXPECT_TRUE(app().status_due);  // details wait for the next second
    h.advance(1s);
    app().tick();
    EXPECT_EQ(app().status_text, "Rock & Roll FM - Song - 0:02 played - Live");
}

// Ticks through a span of the clock, 50 ms at a time, noting each new station text.
void tick_through(test::FakeStreamApp& f, std::chrono::milliseconds span, std::vector<std::string>& texts) {
    for (auto t = 0ms; t < span; t += 50ms) {
        f.h.advance(50ms);
        f.app().tick();
        if (texts.empty() || texts.back() != f.app().title_name) texts.push_back(f.app().title_name);
    }
}

// Live, the output holds a second or two of decoded audio that the listener has not heard yet;
// that is not listening behind live. A new title is spoken once and never followed by the older
// one, in speech or in the window title.
TEST_F(Shell, EachTitleIsSpokenOnceAndNoOlderTitleReturns) {
    app().save_settings();  // the tuner's settings: each stream gets a time-shift buffer
    app().play_station(test::st("ice:a", "Alpha"));
    const auto taps = app().engine->context().taps->lookup("ice:a");
    ASSERT_TRUE(taps && taps->pcm && taps->cursor);
    const std::uint64_t rate = taps->pcm->rate();

    std::vector<std::string> texts;
    test::feed(*taps->pcm, 10);
    streams.of("ice:a").emit(stream_event::Title{"Old Song"});
    tick_through(*this, 2s, texts);
    taps->cursor->offset = 2 * rate;  // what the output has taken and not played yet
    test::feed(*taps->pcm, 5);
    streams.of("ice:a").emit(stream_event::Title{"New Song"});
    texts.clear();
    tick_through(*this, 5s, texts);

    std::vector<std::string> titles;  // spoken as song titles
    for (const Said& s : h.take_said())
        if (s.priority == speech::title) titles.push_back(s.text);
    EXPECT_EQ(titles, (std::vector<std::string>{"Old Song", "New Song"}));
    EXPECT_EQ(texts, std::vector<std::string>{"Alpha - New Song"});
    EXPECT_EQ(app().status_text.rfind("Alpha - New Song - ", 0), 0u) << app().status_text;
}

// A title can come before any audio after it is held (with the stream's first bytes, or while
// the decoder lags): its song is the current one though it spans nothing yet. A listener who
// asks for another song at that moment hears that there is none that way, not that no song is
// known; the stream here never sends audio, so that moment lasts.
TEST_F(Shell, ASongBegunAtTheLiveEdgeIsKnownBeforeItsAudio) {
    app().save_settings();  // the tuner's settings: each stream gets a time-shift buffer
    app().play_station(test::st("ice:a", "Alpha"));
    const struct {
        ActionKind kind;
        const char* untitled;
        const char* titled;
    } cases[] = {
        {ActionKind::WritePreviousSegment, "No segments", "No previous segment"},
        {ActionKind::WriteNextSegment, "No segments", "No next segment"},
        {ActionKind::PreviousSegment, "No segments", "No previous segment"},
        {ActionKind::NextSegment, "No segments", "No next segment"},
    };
    auto answer = [&](ActionKind kind) {
        h.take_said();
        app().dispatch(Action(kind));
        std::vector<std::string> texts;
        for (const Said& s : h.take_said()) texts.push_back(s.text);
        return texts;
    };
    for (const auto& c : cases) EXPECT_EQ(answer(c.kind), std::vector<std::string>{c.untitled});

    streams.of("ice:a").emit(stream_event::Title{"Artist - One"});
    h.advance(50ms);
    app().tick();
    const auto t = app().tuner->timeline();
    ASSERT_TRUE(t);
    ASSERT_EQ(t->live_ms, t->oldest_ms) << "no audio held";
    ASSERT_EQ(app().tuner->song_segments().size(), 1u);
    for (const auto& c : cases) EXPECT_EQ(answer(c.kind), std::vector<std::string>{c.titled});
}

// A pause at the live edge leaves the song where it was: falling behind live says nothing new,
// while going back to an older song says that one.
TEST_F(Shell, LeavingTheLiveEdgeDoesNotSayTheSongAgain) {
    app().save_settings();  // the tuner's settings: each stream gets a time-shift buffer
    app().play_station(test::st("ice:a", "Alpha"));
    const auto taps = app().engine->context().taps->lookup("ice:a");
    ASSERT_TRUE(taps && taps->pcm && taps->cursor);
    auto titles = [&] {
        std::vector<std::string> out;
        for (const Said& s : h.take_said())
            if (s.priority == speech::title) out.push_back(s.text);
        return out;
    };
    std::vector<std::string> texts;
    test::feed(*taps->pcm, 5);
    streams.of("ice:a").emit(stream_event::Title{"Old Song"});
    tick_through(*this, 2s, texts);
    test::feed(*taps->pcm, 5);
    streams.of("ice:a").emit(stream_event::Title{"New Song"});
    tick_through(*this, 2s, texts);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Old Song", "New Song"}));

    // Paused: the position stays while live runs on.
    taps->cursor->paused = true;
    taps->cursor->set_mark(taps->pcm->total_frames());
    test::feed(*taps->pcm, 3);
    tick_through(*this, 3s, texts);
    EXPECT_NE(app().status_text.find("behind live"), std::string::npos) << app().status_text;
    EXPECT_EQ(app().title_name, "Alpha - New Song");
    EXPECT_EQ(titles(), std::vector<std::string>{}) << "the song heard was said when it came";

    // Back into the song before: that one is said, once.
    taps->cursor->set_mark(taps->pcm->oldest_frame() + 7 * std::uint64_t{taps->pcm->rate()});
    tick_through(*this, 3s, texts);
    EXPECT_EQ(titles(), std::vector<std::string>{"Old Song"});
}

// Previous Segment steps back song by song; before the oldest it says so and stays.
TEST_F(Shell, PreviousSegmentStopsAtTheOldestSong) {
    app().save_settings();
    app().play_station(test::st("ice:a", "Alpha"));
    const auto taps = app().engine->context().taps->lookup("ice:a");
    ASSERT_TRUE(taps && taps->pcm && taps->cursor);
    std::vector<std::string> texts;
    test::feed(*taps->pcm, 2);
    streams.of("ice:a").emit(stream_event::Title{"One"});
    tick_through(*this, 1s, texts);
    test::feed(*taps->pcm, 5);
    streams.of("ice:a").emit(stream_event::Title{"Two"});
    tick_through(*this, 1s, texts);
    test::feed(*taps->pcm, 5);
    tick_through(*this, 1s, texts);
    app().settings.announce_status = false;  // the titles alone, without the time behind live
    h.take_said();

    std::vector<std::string> heard;
    std::vector<std::optional<std::uint64_t>> marks;
    for (int i = 0; i < 3; ++i) {
        app().dispatch(Action(ActionKind::PreviousSegment));
        heard.push_back(app().message_text);
        marks.push_back(taps->cursor->get_mark());
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"Two", "One", "No previous segment"}));
    EXPECT_TRUE(marks[1]);
    EXPECT_EQ(marks[2], marks[1]) << "the position stays on the oldest song";
    std::vector<std::string> spoken;
    for (const Said& s : h.take_said()) spoken.push_back(s.text);
    EXPECT_EQ(spoken.back(), "No previous segment");
}

// A station heard through the output as a listener hears it: each 50 ms step feeds 50 ms of
// audio at the live edge and plays 50 ms on the device, so that behind live the play position
// moves through the time-shift buffer while the live edge runs on.
struct Listening {
    test::FakeStreamApp& f;
    std::string id;
    std::shared_ptr<TimeshiftBuffer> pcm;
    std::shared_ptr<test::FakeStream> device;
    struct Heard {
        std::vector<std::string> said;   // spoken as song titles
        std::vector<std::string> texts;  // the station text, each time it changed
    };

    void play(const Station& s) {
        f.app().play_station(s);
        id = s.id;
        const auto taps = f.app().engine->context().taps->lookup(id);
        pcm = taps ? taps->pcm : nullptr;
        device = f.h.host->running();
    }
    void title(const std::string& text) { f.streams.of(id).emit(stream_event::Title{text}); }
    Heard listen(std::chrono::milliseconds span) {
        Heard out;
        for (auto t = 0ms; t < span; t += 50ms) {
            test::feed(*pcm, 0.05);
            device->period(2400);
            f.h.advance(50ms);
            f.app().tick();
            if (out.texts.empty() || out.texts.back() != f.app().title_name) out.texts.push_back(f.app().title_name);
        }
        for (const Said& s : f.h.take_said())
            if (s.priority == speech::title) out.said.push_back(s.text);
        return out;
    }
};

// Behind live a title is said when its song is heard, once, and the window title and status line
// show that song; following live it is said as it comes. The seek step is 15 s.
TEST(ShellTitles, BehindLiveATitleIsSaidWhenItsSongIsHeard) {
    using K = ActionKind;
    using Texts = std::vector<std::string>;
    struct Step {
        std::optional<Station> play;
        std::optional<std::string> title;  // the station sends it
        std::vector<K> keys;
        std::chrono::milliseconds listen{0};
        Texts said;                   // song titles said while listening
        std::string shown;            // the station text after it, when given
        std::optional<Texts> texts;   // every station text shown while listening, when given
    };
    const Station alpha = test::st("ice:a", "Alpha");
    const Station beta = test::st("ice:b", "Beta");
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a title that comes behind live waits for its song",
         {{.play = alpha, .title = "One", .listen = 20s, .said = {"One"}, .shown = "Alpha - One"},
          {.keys = {K::SeekBack}, .listen = 2s, .said = {}, .shown = "Alpha - One"},
          {.title = "Two", .listen = 14s, .said = {}, .texts = Texts{"Alpha - One"}},
          {.listen = 3s, .said = {"Two"}, .shown = "Alpha - Two"},
          {.listen = 5s, .said = {}, .shown = "Alpha - Two"}}},
        {"going back live says the title then heard, once; live titles are said as they come",
         {{.play = alpha, .title = "One", .listen = 20s, .said = {"One"}},
          {.keys = {K::SeekBack}, .listen = 2s},
          {.title = "Two", .listen = 3s, .said = {}, .shown = "Alpha - One"},
          {.keys = {K::GoLive}, .listen = 3s, .said = {"Two"}, .shown = "Alpha - Two"},
          {.listen = 3s, .said = {}},
          {.title = "Three", .listen = 100ms, .said = {"Three"}, .shown = "Alpha - Three"},
          {.listen = 3s, .said = {}}}},
        {"skipping back across several songs says the one landed in",
         {{.play = alpha, .title = "One", .listen = 20s, .said = {"One"}},
          {.title = "Two", .listen = 20s, .said = {"Two"}},
          {.title = "Three", .listen = 20s, .said = {"Three"}},
          {.title = "Four", .listen = 15s, .said = {"Four"}},
          {.keys = {K::SeekBack, K::SeekBack, K::SeekBack}, .listen = 2s, .said = {"Two"}, .shown = "Alpha - Two"}}},
        {"a song skipped past is never said",
         {{.play = alpha, .title = "One", .listen = 40s, .said = {"One"}},
          {.keys = {K::SeekBack, K::SeekBack}, .listen = 1s, .said = {}},
          {.title = "Two", .listen = 3s, .said = {}},
          {.title = "Three", .listen = 20s, .said = {}, .shown = "Alpha - One"},
          {.keys = {K::SeekForward}, .listen = 2s, .said = {"Three"}, .shown = "Alpha - Three"}}},
        {"paused behind live, nothing is said until the song is reached",
         {{.play = alpha, .title = "One", .listen = 40s, .said = {"One"}},
          {.keys = {K::SeekBack}, .listen = 1s},
          {.title = "Two", .keys = {K::PlayPause}, .listen = 10s, .said = {}, .shown = "Alpha - One"},
          {.keys = {K::PlayPause}, .listen = 14s, .said = {}, .shown = "Alpha - One"},
          {.listen = 3s, .said = {"Two"}, .shown = "Alpha - Two"}}},
        {"a title that comes just after a pause at the live edge waits for its song",
         {{.play = alpha, .title = "One", .listen = 20s, .said = {"One"}},
          {.keys = {K::PlayPause}, .listen = 500ms},
          {.title = "Two", .listen = 5s, .said = {}, .shown = "Alpha - One"},
          {.keys = {K::PlayPause}, .listen = 2s, .said = {"Two"}, .shown = "Alpha - Two"}}},
        {"the same title again behind live says nothing",
         {{.play = alpha, .title = "One", .listen = 20s, .said = {"One"}},
          {.keys = {K::SeekBack}, .listen = 1s},
          {.title = "One", .listen = 20s, .said = {}, .shown = "Alpha - One"}}},
        {"switching station while behind live says the new station's title once",
         {{.play = alpha, .title = "One", .listen = 20s, .said = {"One"}},
          {.keys = {K::SeekBack}, .listen = 1s},
          {.title = "Two", .listen = 2s, .said = {}},
          {.play = beta, .title = "B1", .listen = 5s, .said = {"B1"}, .shown = "Beta - B1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeStreamApp f;
        f.app().save_settings();  // the tuner's settings: each stream gets a time-shift buffer
        Listening l{f, "", nullptr, nullptr};
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& s = c.steps[i];
            if (s.play) {
                l.play(*s.play);
                ASSERT_TRUE(l.pcm && l.device);
            }
            if (s.title) l.title(*s.title);
            for (K k : s.keys) f.app().dispatch(Action(k));
            const auto heard = l.listen(s.listen);
            EXPECT_EQ(heard.said, s.said);
            if (!s.shown.empty()) {
                EXPECT_EQ(f.app().title_name, s.shown);
                EXPECT_EQ(f.app().status_text.rfind(s.shown, 0), 0u) << f.app().status_text;
            }
            if (s.texts) {
                EXPECT_EQ(heard.texts, *s.texts);
            }
        }
    }
}

// A station that fails is not shown as playing: the status line says the failure, with no time
// played, until the next play or stop; and a tune forgets the audio start of the station before.
TEST_F(Shell, AFailedStationIsNotShownAsPlaying) {
    app().play_station(test::st("s1", "First"));
    handle_tuner_event(app(), tuner_event::Started{"s1"});
    std::vector<std::string> texts;
    tick_through(*this, 3s, texts);
    EXPECT_EQ(app().status_text.rfind("First - 0:0", 0), 0u) << app().status_text;

    app().play_station(test::st("s2", "Dead Air"));
    tick_through(*this, 2s, texts);
    EXPECT_EQ(app().status_text, "Dead Air - Live");  // its audio has not started

    handle_tuner_event(app(), tuner_event::Failed{"s2", "Dead Air", "Unreachable"});
    EXPECT_EQ(app().status_text, "Failed: Unreachable");
    tick_through(*this, 10s, texts);
    EXPECT_EQ(app().status_text, "Failed: Unreachable");
    EXPECT_EQ(app().message_text, "Failed: Unreachable");

    app().stop(true);
    tick_through(*this, 1s, texts);
    EXPECT_EQ(app().status_text, "Stopped");

    app().play_station(test::st("s2", "Dead Air"));
    handle_tuner_event(app(), tuner_event::Failed{"s2", "Dead Air", "Unreachable"});
    app().play_station(test::st("s1", "First"));
    tick_through(*this, 2s, texts);
    EXPECT_EQ(app().status_text, "First - Live");
}

TEST_F(Shell, TickStepsRunInOrderAndKeepTheirRates) {
    std::vector<std::string> steps;
    app().on_tick_step = [&](std::string_view s) { steps.emplace_back(s); };
    tune(test::st("rb:x", "X"));
    handle_tuner_event(app(), tuner_event::Started{"rb:x"});
    app().settings.report_plays = false;
    app().bridge.request<int>(AliveFlag::make(), {}, []() -> rt::Async<int> { co_return 1; }());
    ASSERT_TRUE(test::wait_until([&] { return app().bridge.waiting() == 1; }, 5s));
    streams.of("rb:x").emit(stream_event::Info{StreamInfo{}});
    auto claim = SingleInstance::claim(h.dir.path(), "tick");
    ASSERT_TRUE(std::holds_alternative<InstanceGuard>(claim));
    app().instance.emplace(std::move(std::get<InstanceGuard>(claim)));
    // Two raises wait: one is handled per tick.
    ASSERT_TRUE(SingleInstance::send_raise(h.dir.path(), "tick"));
    ASSERT_TRUE(SingleInstance::send_raise(h.dir.path(), "tick"));
    ASSERT_TRUE(test::wait_until([&] { return app().instance->raise_requests.size() == 2; }, 5s));
    h.advance(10s);
    app().update_due = h.now;
    app().status_due = h.now;
    app().tick();
    EXPECT_EQ(steps, (std::vector<std::string>{"speech", "tuner", "tuner_events", "play_report", "bridge", "raise",
                                               "schedules", "device", "update", "status", "playing"}));
    EXPECT_TRUE(Settings::load(h.dir.path()).last_update_check);

    // 50 ms later only the unconditional steps run (and the second raise); the rate-limited
    // ones wait.
    steps.clear();
    h.advance(50ms);
    app().tick();
    EXPECT_EQ(steps, (std::vector<std::string>{"speech", "tuner", "bridge", "raise"}));
    // The playing status changed the station text: its refresh comes 300 ms later.
    steps.clear();
    h.advance(949ms);
    app().save_due = h.now;
    app().tick();
    EXPECT_EQ(steps, (std::vector<std::string>{"speech", "tuner", "bridge", "save", "status"}));
    steps.clear();
    h.advance(1ms);
    app().tick();
    EXPECT_EQ(steps, (std::vector<std::string>{"speech", "tuner", "bridge", "schedules", "playing"}));
    steps.clear();
    h.advance(1s);
    app().tick();
    EXPECT_EQ(steps, (std::vector<std::string>{"speech", "tuner", "bridge", "schedules", "device", "playing"}));
}

// While nothing is under way the timer waits for the next deadline: the next start of a
// schedule (on the wall clock, so that it lands in that second), a delayed save or status, the
// sleep timer, a device retry; a minute at most. A change the audio layer tells of brings the
// tick at once; a layer that cannot tell is asked every 2 s. Anything under way brings the
// 50 ms beat back.
struct Resting : ::testing::Test {
    static constexpr std::int64_t wall_start = 1736114400;  // 2025-01-05 22:00 UTC
    std::int64_t wall = wall_start;
    test::TempDir data;
    std::shared_ptr<test::FakeHost> host = std::make_shared<test::FakeHost>();
    std::optional<test::FakeStreamApp> f;

    void SetUp() override {
        host->devices = {test::FakeDeviceSpec{"Speakers"}};
        // The wanted device is not plugged in: the player plays on the speakers meanwhile.
        Settings wanted;
        wanted.audio_device = "usb";
        ASSERT_TRUE(wanted.save(data.path()));
        AppPorts ports;
        ports.audio = host;
        ports.data_dir = data.path();
        ports.unix_clock = [this] { return wall; };
        f.emplace(std::move(ports));
        ASSERT_TRUE(f->h.app);
        app().devices_changed = std::make_shared<std::atomic<bool>>(false);  // a layer that tells
    }
    App& app() { return f->app(); }
    // A second on both clocks, and a tick (its schedule check).
    void second() {
        wall += 1;
        f->h.advance(1s);
        app().tick();
    }
    std::chrono::milliseconds wait() const { return tick_pace::wait_after_tick(*f->h.app); }
};

ScheduledRecording schedule_at(std::string id, std::int64_t start, Repeat repeat, bool alarm) {
    ScheduledRecording s;
    s.id = std::move(id);
    s.station = test::st("s:" + s.id, s.id);
    s.start_unix = static_cast<std::uint64_t>(start);
    s.duration_minutes = 30;
    s.repeat = repeat;
    s.alarm = alarm;
    return s;
}

TEST_F(Resting, AnIdleTickWaitsOnlyUntilItsNextDeadline) {
    second();
    ASSERT_TRUE(tick_pace::may_rest(app()));
    EXPECT_EQ(wait(), 60005ms);  // nothing due: the longest rest, and a hair

    const struct {
        const char* what;
        std::vector<ScheduledRecording> schedules;
        std::chrono::milliseconds wait;
    } cases[] = {
        {"an alarm in 30 s", {schedule_at("a", wall + 30, Repeat::Once, true)}, 30005ms},
        {"a recording in 90 s", {schedule_at("r", wall + 90, Repeat::Once, false)}, 60005ms},
        {"the sooner of two", {schedule_at("r", wall + 20, Repeat::Once, false), schedule_at("a", wall + 7, Repeat::Once, true)},
         7005ms},
        {"switched off", {[&] { auto s = schedule_at("a", wall + 7, Repeat::Once, true); s.enabled = false; return s; }()},
         60005ms},
        {"a once-only start that has passed", {schedule_at("a", wall - 400, Repeat::Once, true)}, 60005ms},
        {"a daily one's next day", {schedule_at("d", wall - 86400 + 12, Repeat::Daily, false)}, 12005ms},
        {"a weekly one's next week", {schedule_at("w", wall - 2 * 604800 + 3, Repeat::Weekly, true)}, 3005ms},
    };
    for (const auto& c : cases) {
        app().settings.schedules = c.schedules;
        EXPECT_EQ(wait(), c.wait) << c.what;
    }

    // A start in this very second, which the last check could not see: as soon as a check may run.
    app().settings.schedules = {schedule_at("a", wall + 1, Repeat::Once, true)};
    wall += 1;
    f->h.advance(300ms);
    EXPECT_EQ(wait(), 705ms);
    f->h.advance(700ms);
    EXPECT_EQ(wait(), 50ms);
    app().tick();
    const Saids said = f->h.take_said();
    EXPECT_NE(std::ranges::find(said, Said{"Alarm: a", 10}), said.end());
    app().stop(false);
    app().settings.schedules.clear();

    second();
    EXPECT_EQ(wait(), 60005ms);
    app().save_due = f->h.now + 200ms;
    EXPECT_EQ(wait(), 205ms);
    app().sleep_due = f->h.now + 100ms;
    EXPECT_EQ(wait(), 105ms);
    app().status_due = f->h.now;  // due now: no sooner than the beat
    EXPECT_EQ(wait(), 50ms);
    app().save_due = app().sleep_due = app().status_due = std::nullopt;

    // Devices: a change told brings the tick at once, which checks them; a layer that cannot tell
    // is asked every 2 s.
    app().devices_changed->store(true);
    EXPECT_EQ(wait(), 50ms);
    std::vector<std::string> steps;
    app().on_tick_step = [&](std::string_view s) { steps.emplace_back(s); };
    f->h.advance(50ms);
    app().tick();
    EXPECT_EQ(std::ranges::count(steps, "device"), 1);
    EXPECT_FALSE(app().devices_changed->load());
    EXPECT_EQ(wait(), 60005ms);
    auto told = std::exchange(app().devices_changed, nullptr);
    EXPECT_EQ(wait(), 2005ms);
    app().devices_changed = told;
}

// A wanted device that failed to reopen is tried again 30 s later: a resting tick wakes for it.
TEST_F(Resting, ADeviceRetryIsADeadline) {
    host->devices.push_back(test::FakeDeviceSpec{"usb"});
    host->devices.back().fail_start = true;
    app().devices_changed->store(true);  // plugged in, and told
    second();
    ASSERT_TRUE(app().player->watch().retry);  // tried, refused
    EXPECT_EQ(app().player->watch().actual, std::nullopt);  // still on the default device
    EXPECT_EQ(wait(), 30005ms);
    host->devices.back().fail_start = false;
    f->h.advance(30s);
    EXPECT_EQ(wait(), 50ms);
    app().tick();
    EXPECT_EQ(app().player->output().device_name, std::optional<std::string>("usb"));
    EXPECT_EQ(app().message_text, "Using usb");
    EXPECT_EQ(wait(), 60005ms);
}

TEST_F(Shell, AnythingUnderWayBringsTheBeatBack) {
    using tick_pace::wait_after_tick;
    app().tick();
    EXPECT_TRUE(tick_pace::may_rest(app()));
    const struct {
        const char* what;
        std::function<void()> begin;
    } under_way[] = {
        {"a dialog", [&] { app().modal_open = true; }},
        {"a menu", [&] { app().menu_open = true; }},
        {"a bridge request",
         [&] { app().bridge.request<int>(AliveFlag::make(), {}, []() -> rt::Async<int> { co_return 1; }()); }},
        {"a station", [&] { tune(test::st("rb:w", "W")); }},
        {"a question after the tick", [&] { app().asking_steps.emplace_back(test::st("rb:q", "Q")); }},
    };
    for (const auto& c : under_way) {
        c.begin();
        EXPECT_FALSE(tick_pace::may_rest(app())) << c.what;
        EXPECT_EQ(wait_after_tick(app()), 50ms) << c.what;
        app().modal_open = app().menu_open = false;
        app().asking_steps.clear();
        app().tuner->stop();
        ASSERT_TRUE(test::wait_until([&] { return app().bridge.waiting() == 1 || app().bridge.pending() == 0; }, 5s));
        h.advance(1s);
        app().tick();
        EXPECT_TRUE(tick_pace::may_rest(app())) << c.what;
    }
}

TEST_F(Shell, SleepTimerStopsWhatPlaysAndOnlyClearsOtherwise) {
    app().sleep_due = h.now;
    app().tick();
    EXPECT_FALSE(app().sleep_due);
    EXPECT_EQ(app().message_text, "");
    tune(test::st("s", "S"));
    app().sleep_due = h.now + 1s;
    h.advance(1s);
    app().tick();
    EXPECT_FALSE(app().tuner->current());
    EXPECT_EQ(app().resume_station->id, "s");
    EXPECT_EQ(app().message_text, "Sleep timer: stopping");
}

TEST_F(Shell, QuitStoresTheLastStationAndIsHarmlessTwice) {
    tune(test::st("s7", "Seven"));
    app().quit();
    EXPECT_FALSE(app().tuner->current());
    EXPECT_EQ(Settings::load(h.dir.path()).last_station->id, "s7");
    EXPECT_TRUE(std::filesystem::exists(h.dir / "resolve.json"));
    app().quit();
    EXPECT_EQ(Settings::load(h.dir.path()).last_station->id, "s7");
}

TEST_F(Shell, QuitWithNothingPlayingLeavesLastStationAlone) {
    app().settings.last_station = test::st("kept", "Kept");
    app().save_settings();
    app().settings.volume = 0.25f;  // changed without a save being due: not written
    app().quit();
    const auto saved = Settings::load(h.dir.path());
    EXPECT_EQ(saved.last_station->id, "kept");
    EXPECT_FLOAT_EQ(saved.volume, Settings::default_volume);
}

TEST_F(Shell, QuitOnAFirstRunWritesTheSettings) {
    app().quit();
    EXPECT_TRUE(std::filesystem::exists(h.dir / "settings.json"));
    EXPECT_FALSE(Settings::load(h.dir.path()).last_station);
}

TEST(ShellStart, UnwritableDataFolderSaysNotSavedOnce) {
    test::TempDir dir;
    test::write_file(dir / "file", "x");
    AppPorts ports;
    ports.data_dir = dir / "file" / "data";  // under a file: nothing can be written
    test::HeadlessApp h(ports);
    ASSERT_TRUE(h.app);
    EXPECT_TRUE(h.app->data_unwritable);
    h.app->start();
    EXPECT_EQ(h.app->message_text, "Not saved");
    EXPECT_EQ(h.take_said(), (Saids{{"Not saved", 10}}));
    h.app->start();
    EXPECT_TRUE(h.take_said().empty());
}

TEST(ShellStart, ProbeIsWrittenAndRemoved) {
    test::HeadlessApp h;
    ASSERT_TRUE(h.app);
    EXPECT_FALSE(h.app->data_unwritable);
    EXPECT_FALSE(std::filesystem::exists(h.dir / ".probe"));
}

TEST(ShellStart, NoAudioOutputFailsTheStart) {
    test::TempDir dir;
    auto host = std::make_shared<test::FakeHost>();
    host->default_index = std::nullopt;
    AppPorts ports;
    ports.audio = host;
    ports.data_dir = dir.path();
    auto made = App::create(MainWindow{}, ports);
    ASSERT_FALSE(made);
    EXPECT_FALSE(made.error().fmt().empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // nothing written
}

}  // namespace
}  // namespace sm

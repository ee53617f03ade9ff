// Streams from a real icecast2 fed by ffmpeg tone sources: what a listener
// gets from each kind of mount, and what a lost source does to a stream.

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "core/stream/engine.hpp"
#include "core/media/ring.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/icecast.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/stream_events.hpp"
#include "tests/support/temp_dir.hpp"

using namespace std::chrono_literals;
using namespace sm;
using test::EventLog;
using Clock = std::chrono::steady_clock;

namespace {

StreamHandle start(const EngineContext& ctx, const std::string& id, const std::string& url,
                   const std::shared_ptr<EventLog>& log) {
    Station s;
    s.id = id;
    s.name = id;
    s.url = url;
    return Engine::start_stream(ctx, s, log->callback());
}

// Timings short enough for an outage test; `window` is the reconnect window.
EngineContext shortened(EngineContext ctx, std::chrono::milliseconds window) {
    ctx.timings.chunk_wait = 1000ms;
    ctx.timings.chunk_wait_more = 1000ms;
    ctx.timings.connect = 3000ms;
    ctx.timings.connect_floor = 1000ms;
    ctx.timings.reconnect_window = window;
    ctx.timings.pauses[0] = 250ms;
    ctx.timings.pauses[1] = 500ms;
    ctx.timings.pauses[2] = 1000ms;
    ctx.timings.pauses[3] = 1250ms;
    return ctx;
}

// Whether the log holds `n` events of kind E within `limit`.
template <class E>
bool reaches(const EventLog& log, int n, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (log.count<E>() < n && Clock::now() < end) std::this_thread::sleep_for(20ms);
    return log.count<E>() >= n;
}

// Plays a ring out in real time, as the output does, until destroyed.
class Drain {
public:
    explicit Drain(std::shared_ptr<PcmRing> ring) : ring_(std::move(ring)), thread_([this] {
        std::vector<float> buf(2 * 480);
        while (!stop_) {
            ring_->read(buf);
            std::this_thread::sleep_for(10ms);
        }
    }) {}
    ~Drain() {
        stop_ = true;
        thread_.join();
    }

private:
    std::shared_ptr<PcmRing> ring_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

// Real timings: Info, then Playing, then the title set through the admin
// interface; the ring holds the sources' 1 kHz tone at its level.
TEST(StreamIcecast, MountsGiveInfoPlayingTitleAndTheTone) {
    ::unsetenv("http_proxy");
    test::Icecast ice;
    ASSERT_TRUE(ice.start({.tones = {test::Tone::Mp3, test::Tone::Ogg, test::Tone::Aac}}));
    test::TempDir dir;
    auto engine = Engine::create(dir / "resolve.json", 48000);
    ASSERT_TRUE(engine);
    const auto& ctx = (*engine)->context();

    struct Case {
        test::Tone tone;
        const char* codec;
        const char* title;
    } cases[] = {
        {test::Tone::Mp3, "MP3", "Artist - Song One"},
        {test::Tone::Ogg, "Vorbis", "Ogg Artist - Ogg Song"},
        {test::Tone::Aac, "AAC", "Mötley - Ünïcode"},
    };
    struct Running {
        const Case* c;
        std::shared_ptr<EventLog> log;
        std::optional<StreamHandle> handle;
    };
    std::vector<Running> streams;
    for (const auto& c : cases) {
        auto log = std::make_shared<EventLog>();
        streams.push_back({&c, log, start(ctx, test::default_mount(c.tone), ice.url(c.tone), log)});
    }
    for (auto& s : streams) {
        const std::string mount = test::default_mount(s.c->tone);
        ASSERT_TRUE(s.log->wait_for<stream_event::Playing>(20s)) << mount << ": " << s.log->kinds();
        const auto entries = s.log->entries();
        ASSERT_TRUE(std::holds_alternative<stream_event::Info>(entries.at(0).event)) << mount << ": " << s.log->kinds();
        const auto& info = std::get<stream_event::Info>(entries[0].event).info;
        EXPECT_EQ(info.codec, s.c->codec) << mount;
        EXPECT_EQ(info.channels, 2u) << mount;
        EXPECT_EQ(info.sample_rate, 44100u) << mount;

        ASSERT_TRUE(ice.set_title(mount, s.c->title)) << mount;
        auto title = s.log->wait_for(
            [&](const StreamEvent& e) {
                auto* t = std::get_if<stream_event::Title>(&e);
                return t && t->text == s.c->title;
            },
            20s);
        EXPECT_TRUE(title) << mount << ": " << s.log->kinds();
    }
    for (auto& s : streams) {
        const std::string mount = test::default_mount(s.c->tone);
        const auto& ring = s.handle->ring;
        const auto end = Clock::now() + 20s;
        while (ring->buffered_ms() < 1500 && Clock::now() < end) std::this_thread::sleep_for(20ms);
        ASSERT_GE(ring->buffered_ms(), 1500u) << mount;
        std::vector<float> pcm(2 * 48000);
        ASSERT_EQ(ring->read(pcm), pcm.size());
        const auto st = test::pulse::analyse(pcm, 48000);
        EXPECT_NEAR(st.frequency, 1000, 2) << mount;
        EXPECT_GT(st.sounding_seconds, 0.95) << mount;  // no gaps
        // The sources' 1/8 mono sine, upmixed to stereo at -3 dB.
        const double level = 0.125 / std::sqrt(2.0);
        EXPECT_NEAR(test::tone_level(pcm, 0, 48000, 1000), level, 0.012) << mount;
        EXPECT_NEAR(test::tone_level(pcm, 1, 48000, 1000), level, 0.012) << mount;
        EXPECT_LT(test::peak(pcm, 0), level * 1.2) << mount;
        EXPECT_EQ(s.log->count<stream_event::Failed>(), 0) << mount;
    }
}

// Shortened timings: a source gone for longer than the ring holds gives
// Buffering once and Resumed when it returns inside the window; gone past
// the window, the stream ends with "Lost". The window is far longer than a
// source takes to come back on a loaded machine (starting ffmpeg and listing
// the mount can take seconds there).
TEST(StreamIcecast, SourceLossBufferingResumedThenLost) {
    ::unsetenv("http_proxy");
    test::Icecast ice;
    ASSERT_TRUE(ice.start({.tones = {test::Tone::Mp3}, .wait_for_audio = true}));
    test::TempDir dir;
    auto engine = Engine::create(dir / "resolve.json", 48000);
    ASSERT_TRUE(engine);
    constexpr auto window = 20000ms;
    EngineContext ctx = shortened((*engine)->context(), window);
    auto log = std::make_shared<EventLog>();
    auto handle = start(ctx, "ice:mp3", ice.url(test::Tone::Mp3), log);
    Drain drain(handle.ring);

    ASSERT_TRUE(log->wait_for<stream_event::Playing>(20s)) << log->kinds();
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(ice.kill_source("/tone.mp3"));
    auto buffering = log->wait_for<stream_event::Buffering>(20s);
    ASSERT_TRUE(buffering) << log->kinds();
    std::this_thread::sleep_for(1500ms);  // several attempts fail meanwhile
    ASSERT_TRUE(ice.start_source(test::Tone::Mp3));
    auto resumed = log->wait_for<stream_event::Resumed>(window);
    ASSERT_TRUE(resumed) << log->kinds();
    EXPECT_EQ(log->count<stream_event::Buffering>(), 1);
    EXPECT_EQ(log->count<stream_event::Failed>(), 0);
    EXPECT_EQ(log->count<stream_event::Playing>(), 1);
    EXPECT_GT(handle.ring->buffered_ms() + 1, 0u);

    // Gone for good: the window runs out.
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(ice.kill_source("/tone.mp3"));
    const auto lost_at = Clock::now();
    auto failed = log->wait_for<stream_event::Failed>(60s);
    ASSERT_TRUE(failed) << log->kinds();
    EXPECT_EQ(test::failed_text(*failed), "Lost");
    // The outage begins once the stall is noticed; "Lost" comes when the
    // next pause (1.25 s at most) would end past the window: not before the
    // window less that pause, and long before twice the window.
    const double after = std::chrono::duration<double>(failed->at - lost_at).count();
    EXPECT_GE(after, 20.0 - 1.25);
    EXPECT_LT(after, 40.0);
    EXPECT_EQ(log->count<stream_event::Buffering>(), 2);
    EXPECT_EQ(log->count<stream_event::Resumed>(), 1);
}

// Every outage of the same stream is noticed and reported: two losses in a
// row each give Buffering and then Resumed, and the stream keeps playing.
TEST(StreamIcecast, TwoOutagesInARowEachGiveBufferingAndResumed) {
    ::unsetenv("http_proxy");
    test::Icecast ice;
    ASSERT_TRUE(ice.start({.tones = {test::Tone::Mp3}, .wait_for_audio = true}));
    test::TempDir dir;
    auto engine = Engine::create(dir / "resolve.json", 48000);
    ASSERT_TRUE(engine);
    EngineContext ctx = shortened((*engine)->context(), 15000ms);
    auto log = std::make_shared<EventLog>();
    auto handle = start(ctx, "ice:mp3", ice.url(test::Tone::Mp3), log);
    Drain drain(handle.ring);

    ASSERT_TRUE(log->wait_for<stream_event::Playing>(20s)) << log->kinds();
    for (int outage = 1; outage <= 2; ++outage) {
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(ice.kill_source("/tone.mp3")) << outage;
        ASSERT_TRUE(reaches<stream_event::Buffering>(*log, outage, 20s)) << "outage " << outage << ": " << log->kinds();
        std::this_thread::sleep_for(1000ms);  // attempts fail meanwhile
        ASSERT_TRUE(ice.start_source(test::Tone::Mp3)) << outage;
        ASSERT_TRUE(reaches<stream_event::Resumed>(*log, outage, 20s)) << "outage " << outage << ": " << log->kinds();
        EXPECT_EQ(log->count<stream_event::Buffering>(), outage);
        EXPECT_EQ(log->count<stream_event::Resumed>(), outage);
    }
    EXPECT_EQ(log->count<stream_event::Failed>(), 0) << log->kinds();
    EXPECT_EQ(log->count<stream_event::Playing>(), 1);
}

// Joining the AAC mount lands anywhere in a frame, so false frame headers
// come before the first real one: every start still plays. Starts run
// several at a time, each dropped once it has played.
TEST(StreamIcecast, EveryStartOfTheAacMountPlays) {
    ::unsetenv("http_proxy");
    test::Icecast ice;
    ASSERT_TRUE(ice.start({.tones = {test::Tone::Aac}, .wait_for_audio = true}));
    test::TempDir dir;
    auto engine = Engine::create(dir / "resolve.json", 8000);  // small rings: quick to make
    ASSERT_TRUE(engine);
    const auto& ctx = (*engine)->context();
    const std::string url = ice.url(test::Tone::Aac);

    constexpr int starts = 200;
    constexpr int at_once = 8;
    int played = 0;
    for (int first = 0; first < starts; first += at_once) {
        std::vector<std::pair<std::shared_ptr<EventLog>, StreamHandle>> batch;
        for (int i = first; i < std::min(starts, first + at_once); ++i) {
            auto log = std::make_shared<EventLog>();
            auto handle = start(ctx, "ice:aac:" + std::to_string(i), url, log);
            batch.emplace_back(log, std::move(handle));
        }
        for (auto& [log, handle] : batch) {
            auto ended = log->wait_for(
                [](const StreamEvent& e) {
                    return std::holds_alternative<stream_event::Playing>(e) ||
                           std::holds_alternative<stream_event::Failed>(e);
                },
                10s);
            const bool failed = ended && std::holds_alternative<stream_event::Failed>(ended->event);
            if (ended && !failed && log->count<stream_event::Failed>() == 0)
                ++played;
            else
                ADD_FAILURE() << handle.station.id << ": " << log->kinds() << " "
                              << (failed ? test::failed_text(*ended) : std::string());
        }
    }
    EXPECT_EQ(played, starts);
}

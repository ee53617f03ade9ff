// The engine's parts: the resolve cache's host rule and file, the default endpoints, and the
// engine and stream handle stopping promptly when dropped.

#include "core/stream/engine.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "core/base/channel.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/url.hpp"
#include "tests/support/raw_server.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

using namespace std::chrono_literals;
using namespace sm;

// Tests parts of the stream engine: ResolveCache's rule for which resolved addresses it keeps, its
// JSON file round trip and how it sets aside bad files, the default source endpoints, and Engine's
// loading and saving of that cache. The last two tests check shutdown: dropping an Engine must
// return at once while streams read, a fetch waits and a blocking job runs, and dropping a
// StreamHandle must disable its event sink, run its close callback and cancel its task. Atomics
// and shared flags, shared with a trickling loopback server and with spawned tasks, let the test
// observe what stopped and when.
TEST(ResolveCache, KeepsOnlyResultsOnTheStationsOwnHost) {
    struct Case {
        const char* station;
        const char* final_address;
        bool kept;
    } cases[] = {
        {"http://radio.example/listen.pls", "http://radio.example:8000/live.mp3", true},  // ports do not count
        {"http://Radio.Example/a.m3u", "http://radio.example/a.mp3", true},               // host as parsed
        {"http://radio.example/listen.pls", "http://cdn.example/live.mp3", false},
        {"https://www.youtube.com/watch?v=abc", "https://www.youtube.com/stream", false},
        {"https://twitch.tv/someone", "https://twitch.tv/someone/audio", false},
        {"http://radio.example/s", "not an address", true},  // no host to compare: kept
        {"radio.example/s", "http://radio.example/s.mp3", false},
    };
    // Each case starts from a fresh cache that already holds an older entry for the station, so a
    // rejected address must remove that entry, not merely leave it alone.
    for (const auto& c : cases) {
        ResolveCache cache;
        cache.map[c.station] = "older entry";
        // Kept only when the hosts match with ports ignored, or when the final address has no
        // host; a station without a scheme, or a youtube.com or twitch.tv station, is dropped even
        // when the hosts agree.
        cache.remember(c.station, c.final_address);
        if (c.kept)
            EXPECT_EQ(cache.get(c.station), std::optional<std::string>(c.final_address)) << c.station;
        else
            EXPECT_EQ(cache.get(c.station), std::nullopt) << c.station << " -> " << c.final_address;
    }
}

TEST(ResolveCache, FileRoundTripAndBadFiles) {
    test::TempDir dir;
    auto path = dir / "resolve.json";
    {
        ResolveCache cache(path);
        cache.remember("http://b.example/x.pls", "http://b.example/x.mp3");
        cache.remember("http://a.example/y.m3u", "http://a.example:8000/y");
        // Saving twice must give identical bytes, so the file contents depend only on the map's
        // entries.
        ASSERT_TRUE(cache.save());
        auto first = test::read_file(path);
        ASSERT_TRUE(cache.save());
        EXPECT_EQ(test::read_file(path), first);
        // Keys come out sorted (a before b, though b was remembered first), with two-space indents
        // and no trailing newline.
        EXPECT_EQ(first,
                  "{\n  \"http://a.example/y.m3u\": \"http://a.example:8000/y\",\n"
                  "  \"http://b.example/x.pls\": \"http://b.example/x.mp3\"\n}");
    }
    auto loaded = ResolveCache::load(path);
    EXPECT_EQ(loaded.get("http://b.example/x.pls"), "http://b.example/x.mp3");
    EXPECT_EQ(loaded.map.size(), 2u);

    // A value that is not a string, an array, broken JSON and an empty file each load as an empty
    // cache, and each bad file is moved to resolve.json.bad with its bytes unchanged.
    for (const char* bad : {R"({"http://a/": 5})", "[]", "{not json", ""}) {
        test::write_file(path, bad);
        auto c = ResolveCache::load(path);
        EXPECT_TRUE(c.map.empty()) << bad;
        EXPECT_FALSE(std::filesystem::exists(path)) << bad;
        EXPECT_EQ(test::read_file(dir / "resolve.json.bad"), bad);
    }
}

TEST(Endpoints, DefaultsAreHttpsBasesWithoutTrailingSlash) {
    auto e = SourceEndpoints::defaults();
    // Every base in the defaults must be https, carry no trailing slash and parse to a non-empty
    // host.
    for (const std::string* base :
         {&e.radio_browser_base, &e.tunein_base, &e.iheart_base, &e.somafm_base, &e.icecast_base,
          &e.shoutcast_base, &e.internet_radio_base, &e.iprd_base, &e.radionet_base, &e.live365_base, &e.orb_base,
          &e.directory_base, &e.recommended_base, &e.triton_base, &e.live365_api_base, &e.laut_base, &e.bbc_base,
          &e.kexp_base, &e.radio_paradise_base}) {
        EXPECT_TRUE(base->starts_with("https://")) << *base;
        EXPECT_FALSE(base->ends_with("/")) << *base;
        auto parsed = url::parse(*base);
        ASSERT_TRUE(parsed) << *base;
        EXPECT_FALSE(parsed->host.empty());
    }
    // Appending "/yp.xml" to the Icecast base yields exactly that path, so the base itself has no
    // path part.
    auto yp = url::parse(e.icecast_base + "/yp.xml");
    ASSERT_TRUE(yp);
    EXPECT_EQ(yp->pathname(), "/yp.xml");
    EXPECT_TRUE(e.iprd_base.ends_with("/iprd"));
    EXPECT_TRUE(e.directory_base.ends_with("/repos/dunmarrow/Sundermere-directory"));
    EXPECT_TRUE(e.recommended_base.ends_with("/recommended-radio-streams"));
}

TEST(Engine, LoadsCacheSetsAsideBadFileAndSavesOnDrop) {
    test::TempDir dir;
    auto path = dir / "resolve.json";
    test::write_file(path, "{ broken");
    {
        auto engine = Engine::create(path, 48000);
        ASSERT_TRUE(engine);
        // Creating the engine loads the cache file and moves the broken one aside, rather than
        // failing.
        EXPECT_TRUE(std::filesystem::exists(dir / "resolve.json.bad"));
        const auto& ctx = (*engine)->context();
        EXPECT_EQ(ctx.output_rate, 48000u);
        EXPECT_EQ(ctx.timings.reconnect_window, 60s);
        // The context shares the process-wide client rather than building its own.
        EXPECT_EQ(ctx.client.get(), net::client().get());
        auto copy = ctx;  // a copy shares every handle
        copy.resolve_cache->remember("http://r.example/a.pls", "http://r.example/a.mp3");
        EXPECT_EQ(ctx.resolve_cache->get("http://r.example/a.pls"), "http://r.example/a.mp3");
    }
    // The entry written through the copy reaches the file, so dropping the engine saves the cache.
    EXPECT_EQ(ResolveCache::load(path).get("http://r.example/a.pls"), "http://r.example/a.mp3");
}

// Quitting while streams read, a fetch waits and a blocking job runs must
// return at once and touch nothing freed (ASan).
TEST(Engine, DropWithWorkInFlightReturnsPromptly) {
    ::unsetenv("http_proxy");
    // Counts the connections the client closed; shared so the server thread can still update it
    // after the scope ends.
    auto gone = std::make_shared<std::atomic<int>>(0);
    // Sends headers with no length, then 512 bytes every 10 ms until a write fails or the server
    // stops, so neither the streams nor the fetch ever end on their own.
    test::RawServer trickle([gone](test::RawConnection& c) {
        c.read_request();
        c.write("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n");
        while (c.write(std::string(512, 'a')) && c.pause(10ms)) {
        }
        if (!c.stopping()) ++*gone;  // the client closed its end
    });
    test::TempDir dir;
    // The blocking job runs until the gate opens, which happens once the drop returned (or after
    // 30 s, should the drop wait for the job).
    struct Job {
        std::atomic<bool> started{false};
        std::atomic<bool> gate{false};
        std::atomic<bool> done{false};
    };
    // Shared with the detached coroutine and the job, so the flags stay valid after the engine is
    // gone.
    auto job_state = std::make_shared<Job>();
    auto reading = std::make_shared<std::atomic<int>>(0);
    {
        auto engine = Engine::create(dir / "resolve.json", 44100);
        ASSERT_TRUE(engine);
        auto ctx = (*engine)->context();
        // Three stream readers; each counts itself once its stream opens, then reads until an
        // error or an empty piece.
        for (int i = 0; i < 3; ++i) {
            rt::spawn(ctx.runtime, [](EngineContext ctx, std::string url, auto reading) -> rt::Async<void> {
                auto r = co_await net::open_stream(ctx.client, url);
                if (!r) co_return;
                ++*reading;
                for (;;) {
                    auto piece = co_await r->read(5s);
                    if (!piece || piece->empty()) co_return;
                }
            }(ctx, trickle.url("/s"), reading)).detach();
        }
        // The fourth connection: a whole-text fetch that waits forever on the trickle.
        rt::spawn(ctx.runtime, [](EngineContext ctx, std::string url) -> rt::Async<void> {
            co_await net::get_text(ctx.client, url);  // the trickle never ends
        }(ctx, trickle.url("/t"))).detach();
        rt::spawn(ctx.runtime, [](std::shared_ptr<Job> j) -> rt::Async<void> {
            auto job = [j] {
                j->started = true;
                while (!j->gate) std::this_thread::sleep_for(1ms);
                j->done = true;
            };
            co_await rt::blocking(std::move(job));
        }(job_state)).detach();
        // The drop must happen with all three streams reading and the blocking job already
        // running, or the test would prove nothing.
        ASSERT_TRUE(test::wait_until([&] { return reading->load() == 3 && job_state->started; }, 30s))
            << reading->load();
        std::atomic<bool> returned{false};
        // The gate opens only after reset returns, so a drop that waited for the job would block
        // for 30 s and then find done set.
        std::thread opener([&] {
            test::wait_until([&] { return returned.load(); }, 30s);
            job_state->gate = true;
        });
        engine->reset();
        returned = true;
        // done still false shows that the drop returned without waiting for the blocking job.
        EXPECT_FALSE(job_state->done) << "the drop waited for the blocking job";
        opener.join();
    }
    // The connections close once the client drops the transfers.
    EXPECT_TRUE(test::wait_until([&] { return gone->load() == 4; }, 30s)) << gone->load();
    // Once the gate opens, the job finishes on its own thread after the engine is gone.
    EXPECT_TRUE(test::wait_until([&] { return job_state->done.load(); }, 30s));
}

TEST(Engine, DroppedStreamHandleStopsEventsClosesRingAndCancelsTask) {
    auto runtime = test::new_runtime();
    auto [tx, rx] = chan::unbounded<StreamEvent>();
    // The sink sends each event into the channel and ignores a failed send.
    auto sink = std::make_shared<EventSink>([tx = tx](StreamEvent e) { tx.try_send(std::move(e)); });
    // After this reset the only sender left is the copy inside the sink.
    tx.reset();
    auto closed = std::make_shared<std::atomic<bool>>(false);
    // Emits a title, then a Buffering event every 5 ms until cancelled.
    auto task = rt::spawn(runtime, [](std::shared_ptr<EventSink> sink) -> rt::Async<void> {
        sink->emit(stream_event::Title{"Artist - Song"});
        for (;;) {
            co_await rt::sleep(5ms);
            sink->emit(stream_event::Buffering{});
        }
    }(sink));
    // A second handle to the same task, kept to check the task after the StreamHandle has taken
    // the original.
    auto watch = task;
    {
        Station station;
        station.id = "url:http://r.example/";
        StreamHandle handle(station, nullptr, sink, std::move(task), [closed] { *closed = true; });
        // Waits up to 5 s for the first event, which must be the title.
        auto first = rx.recv_blocking(rt::Clock::now() + 5s);
        ASSERT_TRUE(first);
        EXPECT_EQ(*first, StreamEvent(stream_event::Title{"Artist - Song"}));
        StreamHandle moved(std::move(handle));  // the moved-from handle does nothing when dropped
        EXPECT_FALSE(*closed);
    }
    // Only the moved-to handle ran the close callback, when the block ended.
    EXPECT_TRUE(*closed);
    EXPECT_FALSE(sink->enabled.load());
    EXPECT_EQ(watch.join_blocking(rt::Clock::now() + 5s), std::nullopt);  // cancelled
    EXPECT_TRUE(watch.finished()) << "dropping the handle must cancel its task, not leave it running";
    // Empties whatever the task sent before the handle went away.
    while (rx.try_recv()) {
    }
    // Waits through several 5 ms ticks, so a task that was still running would have emitted again
    // by now.
    std::this_thread::sleep_for(30ms);
    sink->emit(stream_event::Failed{"late"});
    // A disabled sink drops late events, so nothing reaches the channel.
    EXPECT_EQ(rx.try_recv(), std::nullopt);
}

// The stream task and the decode thread against loopback servers of our own:
// events and their order, failure texts and their timing, ICY titles,
// reconnect pauses, and stopping by dropping the handle.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "core/stream/decode_thread.hpp"
#include "core/stream/engine.hpp"
#include "core/net/live.hpp"
#include "core/media/ring.hpp"
#include "core/stream/stream.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/memory.hpp"
#include "tests/support/raw_server.hpp"
#include "tests/support/stream_events.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/ts_maker.hpp"

using namespace std::chrono_literals;
using namespace sm;
using test::EventLog;
using Clock = std::chrono::steady_clock;

namespace {

// Six seconds of a 1 kHz tone at 1/8 full scale, 44.1 kHz stereo MP3.
const std::vector<std::uint8_t>& mp3_tone() {
    static const std::vector<std::uint8_t> bytes = [] {
        test::TempDir dir;
        auto path = dir / "tone.mp3";
        if (!test::make_tone(path, {"-c:a", "libmp3lame", "-b:a", "128k"}, 6.0)) return std::vector<std::uint8_t>{};
        return test::read_bytes(path);
    }();
    return bytes;
}

// Ten seconds of the same tone.
const std::vector<std::uint8_t>& mp3_tone_10s() {
    static const std::vector<std::uint8_t> bytes = [] {
        test::TempDir dir;
        auto path = dir / "tone10.mp3";
        if (!test::make_tone(path, {"-c:a", "libmp3lame", "-b:a", "128k"}, 10.0))
            return std::vector<std::uint8_t>{};
        return test::read_bytes(path);
    }();
    return bytes;
}

std::string as_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Plays the ring out in real time, as the output does, until dropped.
class Drain {
public:
    explicit Drain(std::shared_ptr<PcmRing> ring)
        : thread_([this, ring = std::move(ring)] {
              std::vector<float> buf(2 * 480);
              while (!stop_) {
                  ring->read(buf);
                  std::this_thread::sleep_for(10ms);
              }
          }) {}
    ~Drain() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

StreamTimings short_timings() {
    StreamTimings t;
    t.chunk_wait = 300ms;
    t.chunk_wait_more = 600ms;
    t.not_a_stream = 1500ms;
    t.cached_connect = 300ms;
    t.connect = 2000ms;
    t.connect_floor = 500ms;
    t.reconnect_window = 2500ms;
    t.pauses[0] = 100ms;
    t.pauses[1] = 200ms;
    t.pauses[2] = 400ms;
    t.pauses[3] = 500ms;
    t.watch = 20ms;
    return t;
}

struct Rig {
    test::TempDir dir;
    std::unique_ptr<Engine> engine;
    EngineContext ctx;

    explicit Rig(std::optional<StreamTimings> timings = short_timings(), std::uint32_t rate = 48000) {
        ::unsetenv("http_proxy");
        auto e = Engine::create(dir / "resolve.json", rate);
        if (!e) throw std::runtime_error(e.error().fmt());
        engine = std::move(*e);
        ctx = engine->context();
        if (timings) ctx.timings = *timings;
    }
    StreamHandle start(const std::string& url, const std::shared_ptr<EventLog>& log, std::string id = "test:1") {
        Station s;
        s.id = std::move(id);
        s.name = "Test";
        s.url = url;
        return Engine::start_stream(ctx, s, log->callback());
    }
};

double seconds_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// An ICY body: `metaint` audio bytes, then a length byte and the block, again
// and again; each entry of `titles` is one block (nullopt: length byte 0).
std::string icy_body(const std::string& audio, std::size_t metaint, const std::vector<std::optional<std::string>>& titles) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < audio.size(); ++i) {
        std::size_t n = std::min(metaint, audio.size() - pos);
        out += audio.substr(pos, n);
        pos += n;
        if (n < metaint) break;
        const auto& t = i < titles.size() ? titles[i] : std::optional<std::string>();
        if (!t) {
            out += '\0';
            continue;
        }
        std::string block = "StreamTitle='" + *t + "';";
        block.resize((block.size() + 15) / 16 * 16, '\0');
        out += static_cast<char>(block.size() / 16);
        out += block;
    }
    return out;
}

}  // namespace

// The decode thread on its own: the events of one connection by what the
// stream's flags say about earlier connections, and the audio in the ring.
TEST(DecodeThread, EventsByEarlierConnectionsAndToneInRing) {
    ASSERT_FALSE(mp3_tone().empty());
    struct Case {
        bool started, buffering;
        const char* kinds;
    } cases[] = {
        {false, false, "Info Playing"},  // the stream's first audio
        {true, true, "Info Resumed"},    // after Buffering was reported
        {true, false, "Info"},           // a short outage nobody heard
    };
    for (const auto& c : cases) {
        auto log = std::make_shared<EventLog>();
        auto sink = std::make_shared<EventSink>(log->callback());
        sink->started = c.started;
        sink->buffering = c.buffering;
        auto ring = PcmRing::create(48000);
        auto [tx, rx] = chan::bounded<SharedBytes>(64);
        auto flowing = std::make_shared<std::atomic<bool>>(false);
        auto [result_tx, result_rx] = chan::oneshot<Status>();
        // With the transport's bitrate known, Info is not sent again when it could be measured.
        ASSERT_TRUE(decode::start_thread({std::move(rx), "mp3", 128u, ring, sink, flowing,
                                          std::make_shared<TapsMap>(), "x", 48000},
                                         std::move(result_tx)));
        const auto& bytes = mp3_tone();
        for (std::size_t pos = 0; pos < bytes.size(); pos += 1500)
            ASSERT_TRUE(tx.send_blocking(SharedBytes::copy_of(
                std::span(bytes).subspan(pos, std::min<std::size_t>(1500, bytes.size() - pos)))));
        tx.reset();
        auto result = result_rx.recv_blocking(Clock::now() + 20s);
        ASSERT_TRUE(result) << "the thread did not end";
        EXPECT_TRUE(*result) << result->error().fmt();
        EXPECT_EQ(log->kinds(), c.kinds);
        EXPECT_TRUE(flowing->load());
        EXPECT_TRUE(sink->started.load());
        EXPECT_FALSE(sink->buffering.load());

        auto info = std::get<stream_event::Info>(log->entries().front().event).info;
        EXPECT_EQ(info.sample_rate, 44100u);
        EXPECT_EQ(info.channels, 2u);
        EXPECT_TRUE(info.replayable);

        // Resampled to the ring's 48 kHz: about six seconds at 1/8 full scale.
        EXPECT_NEAR(ring->buffered_ms(), 6000, 150);
        std::vector<float> pcm(2 * 48000);
        ring->read(std::span(pcm).subspan(0, 2 * 48000));  // skip the first second
        ASSERT_EQ(ring->read(pcm), pcm.size());
        EXPECT_NEAR(test::tone_level(pcm, 0, 48000, 1000), 0.125, 0.01);
        EXPECT_NEAR(test::tone_level(pcm, 1, 48000, 1000), 0.125, 0.01);
    }
}

TEST(DecodeThread, BitrateMeasuredOnceFourSecondsAreDecoded) {
    auto log = std::make_shared<EventLog>();
    auto sink = std::make_shared<EventSink>(log->callback());
    auto [tx, rx] = chan::bounded<SharedBytes>(1024);
    auto [result_tx, result_rx] = chan::oneshot<Status>();
    for (std::size_t pos = 0; pos < mp3_tone().size(); pos += 4096)
        ASSERT_TRUE(tx.send_blocking(SharedBytes::copy_of(
            std::span(mp3_tone()).subspan(pos, std::min<std::size_t>(4096, mp3_tone().size() - pos)))));
    tx.reset();
    decode::thread_main({std::move(rx), std::nullopt, std::nullopt, PcmRing::create(44100), sink,
                         std::make_shared<std::atomic<bool>>(false), std::make_shared<TapsMap>(), "x", 44100},
                        std::move(result_tx));
    ASSERT_TRUE(result_rx.try_recv());
    std::vector<std::optional<std::uint32_t>> rates;
    for (const auto& e : log->entries())
        if (auto* i = std::get_if<stream_event::Info>(&e.event)) rates.push_back(i->info.bitrate_kbps);
    ASSERT_EQ(rates.size(), 2u) << "one Info without a bitrate, one when it is measured";
    EXPECT_EQ(rates[0], std::nullopt);
    ASSERT_TRUE(rates[1]);
    EXPECT_NEAR(*rates[1], 128, 6);
}

// An MP3 stream joined part-way decodes to exact silence until the decoder holds what the
// missing frames carried; that silence must not stand in the ring ahead of the sound. A
// station that really sends silence still fills its ring: at most a fifth of a second of
// it is dropped, once.
TEST(DecodeThread, AStreamJoinedPartWayStartsWithItsSound) {
    static const std::vector<std::uint8_t> silence = [] {
        test::TempDir dir;
        auto path = dir / "silence.mp3";
        if (!test::make_tone(path, {"-c:a", "libmp3lame", "-b:a", "128k"}, 6.0, 0))
            return std::vector<std::uint8_t>{};
        return test::read_bytes(path);
    }();
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silence" : "tone");
        const auto& bytes = silent ? silence : mp3_tone();
        ASSERT_FALSE(bytes.empty());
        const std::size_t from = 30001;  // part-way, not at a frame's start
        auto [tx, rx] = chan::bounded<SharedBytes>(1024);
        auto [result_tx, result_rx] = chan::oneshot<Status>();
        for (std::size_t pos = from; pos < bytes.size(); pos += 4096)
            ASSERT_TRUE(tx.send_blocking(SharedBytes::copy_of(
                std::span(bytes).subspan(pos, std::min<std::size_t>(4096, bytes.size() - pos)))));
        tx.reset();
        auto ring = PcmRing::create(48000);
        decode::thread_main({std::move(rx), "mp3", 128u, ring, std::make_shared<EventSink>([](StreamEvent) {}),
                             std::make_shared<std::atomic<bool>>(false), std::make_shared<TapsMap>(), "x", 48000},
                            std::move(result_tx));
        ASSERT_TRUE(result_rx.try_recv());
        const double seconds = static_cast<double>(bytes.size() - from) * 8.0 / 128000.0;
        if (silent) {
            EXPECT_GE(ring->buffered_ms(), seconds * 1000.0 - 300.0);
            continue;
        }
        EXPECT_NEAR(ring->buffered_ms(), seconds * 1000.0, 150.0);
        // The first 10 ms already sound (the first whole frame comes in at about half the
        // level); 50 ms on, the tone stands at its level.
        std::vector<float> first(2 * 480);
        ASSERT_EQ(ring->read(first), first.size());
        float peak = 0;
        for (std::size_t i = 240; i < 480; ++i) peak = std::max(peak, std::abs(first[2 * i]));
        EXPECT_GT(peak, 0.03f) << "the ring starts with silence";
        std::vector<float> later(2 * 2400);
        ASSERT_EQ(ring->read(later), later.size());
        ASSERT_EQ(ring->read(later), later.size());
        EXPECT_NEAR(test::tone_level(later, 0, 48000, 1000), 0.125, 0.01);
    }
}

TEST(DecodeThread, InputThatIsNotAudioOrEndsAtOnce) {
    struct Case {
        std::vector<std::string> chunks;
        const char* error;
    } cases[] = {
        {{}, "No data"},
        {{std::string(300 * 1024, 'x'), std::string(300 * 1024, 'y')}, "Unsupported format"},
    };
    for (const auto& c : cases) {
        auto log = std::make_shared<EventLog>();
        auto [tx, rx] = chan::bounded<SharedBytes>(64);
        auto [result_tx, result_rx] = chan::oneshot<Status>();
        for (const auto& s : c.chunks) ASSERT_TRUE(tx.send_blocking(SharedBytes::copy_of(std::string_view(s))));
        tx.reset();
        decode::thread_main({std::move(rx), std::nullopt, std::nullopt, PcmRing::create(48000),
                             std::make_shared<EventSink>(log->callback()), std::make_shared<std::atomic<bool>>(false),
                             std::make_shared<TapsMap>(), "x", 48000},
                            std::move(result_tx));
        auto r = result_rx.try_recv();
        ASSERT_TRUE(r);
        ASSERT_FALSE(*r);
        EXPECT_EQ(r->error().fmt(), c.error);
        EXPECT_EQ(log->kinds(), "");
    }
}

// Streams that never play end with the text of their first connection, at
// the time its limit says, and are not retried.
TEST(StreamTask, FirstConnectionFailuresAndWhen) {
    const std::string garbage(2048, '\x01');
    test::RawServer server([&](test::RawConnection& c) {
        std::string req = c.read_request();
        auto path = req.substr(4, req.find(' ', 4) - 4);
        if (path == "/garbage") {  // endless bytes no decoder takes, at a radio-like pace
            c.write("HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n");
            while (c.write(garbage) && c.pause(100ms)) {
            }
        } else if (path == "/stall") {  // one chunk, then nothing
            c.write("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + garbage);
            c.wait_for_close(30s);
        } else if (path == "/empty") {
            c.write("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n");
        } else if (path == "/hls") {
            // Its only segment is missing: the playlist ends without audio.
            c.write("HTTP/1.0 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\n\r\n"
                    "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\nseg1.ts\n#EXT-X-ENDLIST\n");
        } else if (path == "/ts") {  // a program of video only
            c.write("HTTP/1.0 200 OK\r\nContent-Type: Video/MP2T\r\n\r\n");
            for (int i = 0; i < 8; ++i)
                c.write(test::ts::pat(test::ts::pmt_pid) + test::ts::pmt(test::ts::pmt_pid, {{0x1B, 0x100, ""}}));
            c.wait_for_close(30s);
        } else if (path == "/ts-tables") {  // a few audio bytes, then tables without end
            const std::string tables =
                test::ts::pat(test::ts::pmt_pid) + test::ts::pmt(test::ts::pmt_pid, {{0x0F, 0x100, ""}});
            c.write("HTTP/1.0 200 OK\r\nContent-Type: video/mp2t\r\n\r\n" + tables + tables +
                    test::ts::pes(0x100, "\xFF\xF1"));
            while (c.write(tables + tables + tables) && c.pause(50ms)) {
            }
        } else {
            c.write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        }
    });
    // The limits a wrong reading would wait for lie far beyond every bound
    // below: the longer chunk wait of a stream that played (5 s) and the
    // connection limit (8 s). The lower bounds are the limits themselves,
    // which no load can make come early.
    StreamTimings timings = short_timings();
    timings.chunk_wait_more = 5000ms;
    timings.connect = 8000ms;
    struct Case {
        std::string url;
        std::string text;
        double earliest, latest;  // seconds after the start
    } cases[] = {
        {server.url("/garbage"), "Not a stream", 1.5, 4.5},
        {server.url("/stall"), "No data", 0.3, 3},
        {server.url("/empty"), "No data", 0, 3},
        {server.url("/ts"), "Unsupported format", 0, 4},
        {server.url("/ts-tables"), "Not a stream", 1.5, 4.5},
        {server.url("/hls"), "Ended", 0, 4},
        {server.url("/missing"), "HTTP 404", 0, 4},
        {"http://127.0.0.1:" + std::to_string(test::closed_port()) + "/", "Unreachable", 0, 4},
    };
    Rig rig(timings);
    for (const auto& c : cases) {
        auto log = std::make_shared<EventLog>();
        const auto t0 = Clock::now();
        auto handle = rig.start(c.url, log);
        auto failed = log->wait_for<stream_event::Failed>(15s);
        ASSERT_TRUE(failed) << c.url;
        EXPECT_EQ(test::failed_text(*failed), c.text) << c.url;
        const double at = seconds_between(t0, failed->at);
        EXPECT_GE(at, c.earliest) << c.url;
        EXPECT_LE(at, c.latest) << c.url;
        std::this_thread::sleep_for(200ms);  // nothing follows: no reconnect for a stream that never played
        EXPECT_EQ(log->kinds(), "Failed") << c.url;
    }
}

// The one stall at the real timings: no chunk for 5 s before any audio.
TEST(StreamTask, StallAfterFirstChunkAtRealTimings) {
    test::RawServer server([](test::RawConnection& c) {
        c.read_request();
        c.write("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + std::string(1000, '\x01'));
        c.wait_for_close(30s);
    });
    Rig rig(std::nullopt);
    ASSERT_EQ(rig.ctx.timings.chunk_wait, 5s);
    auto log = std::make_shared<EventLog>();
    const auto t0 = Clock::now();
    auto handle = rig.start(server.url("/"), log);
    auto failed = log->wait_for<stream_event::Failed>(30s);
    ASSERT_TRUE(failed);
    EXPECT_EQ(test::failed_text(*failed), "No data");
    // Not before the 5 s, and well before the 15 s a stream that had played would get.
    EXPECT_GE(seconds_between(t0, failed->at), 5.0);
    EXPECT_LT(seconds_between(t0, failed->at), 10.0);
}

// ICY titles are cleaned, reported on change only (absent clears once), and a
// title still the same after a reconnection is not reported again. When the
// station stays away the stream ends with "Lost".
TEST(StreamTask, IcyTitlesAcrossAReconnection) {
    ASSERT_FALSE(mp3_tone().empty());
    const std::string audio = as_text(mp3_tone());
    const std::size_t metaint = 8000;
    const std::string first = icy_body(audio, metaint,
                                       {"A", "A", std::nullopt, "", "", "title=\"Song\",artist=\"Band\""});
    const std::string second = icy_body(audio, metaint, {"title=\"Song\",artist=\"Band\"", "C"});
    std::atomic<int> connection{0};
    test::RawServer server([&](test::RawConnection& c) {
        c.read_request();
        const int n = ++connection;
        if (n > 2) {
            c.write("HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        c.write("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-metaint: 8000\r\nicy-br: 128\r\n\r\n");
        c.write(n == 1 ? first : second);  // then the body ends
    });
    Rig rig;
    // The station's encoded ring receives the audio as received, without the metadata.
    StreamTaps taps;
    taps.clock = StreamClock{EncodedRing::make(EncodedRing::default_max_bytes)};
    rig.ctx.taps->insert("test:icy", taps);
    auto log = std::make_shared<EventLog>();
    auto handle = rig.start(server.url("/"), log, "test:icy");
    auto failed = log->wait_for<stream_event::Failed>(15s);
    ASSERT_TRUE(failed);
    EXPECT_EQ(test::failed_text(*failed), "Lost");
    auto kept = taps.clock->ring->slice_bytes(0, UINT64_MAX);
    EXPECT_TRUE(std::string(kept.begin(), kept.end()) == audio + audio);
    std::vector<std::optional<std::string>> titles;
    std::optional<StreamInfo> info;
    for (const auto& e : log->entries()) {
        if (auto* t = std::get_if<stream_event::Title>(&e.event)) titles.push_back(t->text);
        if (auto* i = std::get_if<stream_event::Info>(&e.event); i && !info) info = i->info;
    }
    std::vector<std::optional<std::string>> want = {"A", std::nullopt, "Band - Song", "C"};
    EXPECT_EQ(titles, want);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->bitrate_kbps, 128u);  // from icy-br
    EXPECT_EQ(log->count<stream_event::Playing>(), 1);
    EXPECT_EQ(connection.load() > 2, true);
}

// After a loss the reconnect attempts follow the pauses inside the window,
// the ring running dry gives Buffering once, and the end is "Lost".
TEST(StreamTask, ReconnectPausesBufferingOnceThenLost) {
    ASSERT_FALSE(mp3_tone().empty());
    const std::string audio = as_text(mp3_tone());
    std::mutex mutex;
    std::vector<Clock::time_point> arrivals;
    Clock::time_point body_sent{};
    test::RawServer server([&](test::RawConnection& c) {
        c.read_request();
        std::size_t n;
        {
            std::lock_guard lock(mutex);
            arrivals.push_back(Clock::now());
            n = arrivals.size();
        }
        if (n > 1) {
            c.write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        c.write("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-br: 128\r\n\r\n" + audio);
        {
            std::lock_guard lock(mutex);
            body_sent = Clock::now();
        }
        c.wait_for_close(30s);  // a stall once audio has flowed
    });
    Rig rig;
    auto log = std::make_shared<EventLog>();
    auto handle = rig.start(server.url("/"), log);
    // The listener: drains the ring as the output would, so that it runs dry.
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        std::vector<float> buf(4096);
        while (!stop) {
            handle.ring->read(buf);
            std::this_thread::sleep_for(5ms);
        }
    });
    auto failed = log->wait_for<stream_event::Failed>(15s);
    stop = true;
    drain.join();
    ASSERT_TRUE(failed);
    EXPECT_EQ(test::failed_text(*failed), "Lost");
    EXPECT_EQ(log->kinds(), "Info Playing Buffering Failed");

    std::lock_guard lock(mutex);
    // Bounds from below hold whatever the machine's load: an attempt is
    // recorded before its refusal is sent, so the next one comes a whole
    // pause after it. Bounds from above only catch a wrong timing, far off.
    // The stall is noticed 0.3 s + 0.6 s after the last chunk, since audio had flowed.
    ASSERT_GE(arrivals.size(), 2u);
    EXPECT_GE(seconds_between(body_sent, arrivals[1]), 0.9 - 0.02);
    EXPECT_LT(seconds_between(body_sent, arrivals[1]), 3.0);
    // Attempts at once, then after 0.1, 0.2, 0.4 and 0.5 s pauses while the
    // next pause still ends inside the 2.5 s window: at 0, 0.1, 0.3, 0.7, 1.2,
    // 1.7 and 2.2 s of the outage on an idle machine, fewer when it lags.
    const double pauses[] = {0.1, 0.2, 0.4, 0.5, 0.5, 0.5};
    const std::size_t attempts = arrivals.size() - 1;
    EXPECT_GE(attempts, 4u);
    EXPECT_LE(attempts, 7u);
    for (std::size_t i = 1; i < attempts; ++i) {
        const double gap = seconds_between(arrivals[i], arrivals[i + 1]);
        EXPECT_GE(gap, pauses[i - 1] - 0.001) << "attempt " << i;
        EXPECT_LT(gap, pauses[i - 1] + 1.0) << "attempt " << i;
    }
    // "Lost" once the next pause would pass the window: not before 2.0 s of
    // the outage, which began 0.9 s after the last chunk, and at once after
    // the last attempt failed. The window's end may cut the last attempt short
    // before a busy server has read its request: that arrival may come a
    // moment after "Lost", every earlier one before it.
    EXPECT_GE(seconds_between(body_sent, failed->at), 0.9 + 2.0 - 0.02);
    EXPECT_GE(failed->at, arrivals[arrivals.size() - 2]);
    EXPECT_LT(seconds_between(failed->at, arrivals.back()), 0.1);
    EXPECT_LT(seconds_between(arrivals.back(), failed->at), 0.5 + 1.0);
}

// Dropping the handle is the only stop: with its ring full and the decode
// thread waiting for room, the thread still ends and no event follows.
TEST(StreamTask, DroppingTheHandleWithAFullRingEndsTheDecodeThread) {
    ASSERT_FALSE(mp3_tone().empty());
    const std::string audio = as_text(mp3_tone());
    test::RawServer server([&](test::RawConnection& c) {
        c.read_request();
        if (!c.write("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n")) return;
        // Endless, at ten times the stream's rate in small pieces, so that
        // the channel's chunks (what the thread still decodes after the drop)
        // stay small; a flood would queue minutes of audio in each.
        for (std::size_t pos = 0; c.write(audio.substr(pos, 16 * 1024)) && c.pause(100ms);)
            pos = (pos + 16 * 1024) % audio.size();
    });
    ASSERT_EQ(test::wait_threads_named("decode", 0, 5s), 0) << "decode threads left by an earlier test";
    Rig rig(short_timings(), 8000);  // a small rate keeps the 20 s ring small
    auto log = std::make_shared<EventLog>();
    std::optional<StreamHandle> handle = rig.start(server.url("/"), log);
    const auto ring = handle->ring;
    const auto end = Clock::now() + 20s;
    while (ring->buffered_ms() + 500 < ring->capacity() / 2 * 1000 / ring->rate() && Clock::now() < end)
        std::this_thread::sleep_for(20ms);
    const auto ring_ms = ring->capacity() / 2 * 1000 / ring->rate();
    ASSERT_GE(ring->buffered_ms() + 500, ring_ms) << "the ring did not fill";
    EXPECT_EQ(test::threads_named("decode"), 1);

    const auto task = handle->task;
    handle.reset();
    const auto events = log->entries().size();
    (void)task.join_blocking(Clock::now() + 5s);
    EXPECT_TRUE(task.finished()) << "the stream task was not cancelled";
    // It decodes what the channel still holds (up to 64 small chunks) into
    // the closed ring without waiting, then ends; slow under ThreadSanitizer.
    // A thread that waited for room would never end.
    const auto dropped = Clock::now();
    EXPECT_EQ(test::wait_threads_named("decode", 0, 60s), 0);
    std::printf("decode thread ended %.2f s after the drop\n", seconds_between(dropped, Clock::now()));
    EXPECT_TRUE(ring->is_closed());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(log->entries().size(), events);
}

// A server that sends faster than the decoder decodes (a burst, a file on a web server, here
// a flood read as fast as it decodes): what waits for the decoder is bounded by the channel's
// slices, not by the network's reads, which grow to 512 KiB while the channel is full.
TEST(StreamTask, AServerFasterThanTheDecoderQueuesLittleAheadOfIt) {
    ASSERT_FALSE(mp3_tone().empty());
    const std::string audio = as_text(mp3_tone());
    std::atomic<std::uint64_t> sent{0};
    test::RawServer server([&](test::RawConnection& c) {
        c.read_request();
        if (!c.write("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n")) return;
        while (c.write(audio)) sent += audio.size();
    });
    ASSERT_EQ(test::wait_threads_named("decode", 0, 5s), 0) << "decode threads left by an earlier test";
    Rig rig(short_timings(), 8000);  // a small rate keeps the 20 s ring small
    test::HeapWatch heap;
    auto log = std::make_shared<EventLog>();
    std::optional<StreamHandle> handle = rig.start(server.url("/"), log);
    ASSERT_TRUE(log->wait_for<stream_event::Playing>(20s)) << log->kinds();
    std::uint64_t decoded = 0;
    std::vector<float> buf(2 * 8000);
    for (const auto end = Clock::now() + 4s; Clock::now() < end;) {
        const std::size_t n = handle->ring->read(buf);
        decoded += n / 2;
        if (n == 0) std::this_thread::sleep_for(1ms);
    }
    heap.stop();
    std::printf("the server wrote %.1f MB, %.0f s of audio were decoded; the heap grew by %.1f MB\n",
                static_cast<double>(sent.load()) / 1e6, static_cast<double>(decoded) / 8000,
                static_cast<double>(heap.growth()) / 1e6);
    ASSERT_GT(decoded, std::uint64_t{40} * 8000) << "the stream did not come ten times faster than it plays";
    // The ring, the channel's 64 slices, a network read waiting to be sent and the decoder: a
    // few MB. Whole network reads held up to 32 MiB.
    EXPECT_LT(heap.growth(), std::size_t{8} << 20);
    handle.reset();
    EXPECT_EQ(test::wait_threads_named("decode", 0, 30s), 0);
}

// A station that sends `burst` bytes of `audio` at once, then `piece` bytes every `period`;
// it notes when its first byte went.
test::RawServer::Handler paced(const std::string& audio, std::size_t burst, std::size_t piece,
                               std::chrono::milliseconds period, std::shared_ptr<std::atomic<Clock::rep>> first_byte) {
    return [&audio, burst, piece, period, first_byte](test::RawConnection& c) {
        c.read_request();
        if (!c.write("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n")) return;
        first_byte->store(Clock::now().time_since_epoch().count());
        if (burst > 0 && !c.write(audio.substr(0, burst))) return;
        const auto start = Clock::now();
        for (std::size_t pos = burst; pos < audio.size(); pos += piece) {
            if (!c.write(audio.substr(pos, piece))) return;
            std::this_thread::sleep_until(start + period * static_cast<int>((pos - burst) / piece + 1));
        }
        c.wait_for_close(30s);
    };
}

// Times the threads named `name` have waited so far (their voluntary context switches).
std::uint64_t waits_of_threads_named(const std::string& name) {
    std::uint64_t n = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm_file(task.path() / "comm");
        std::string comm;
        std::getline(comm_file, comm);
        if (comm != name) continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("voluntary_ctxt_switches:")) n += std::stoull(line.substr(24));
    }
    return n;
}

// A full channel holds the sender until the decoder takes something, unless the sender gives up
// (no audio for too long): a starved decoder must not push the end of a stream without audio back.
TEST(StreamTask, ASendIntoAFullChannelEndsWhenItGivesUp) {
    auto runtime = rt::Runtime::create();
    ASSERT_TRUE(runtime);
    auto [tx, rx] = chan::bounded<SharedBytes>(1);
    ASSERT_TRUE(tx.send_blocking(SharedBytes::copy_of(std::string_view("first"))));
    auto asked = std::make_shared<std::atomic<int>>(0);
    auto give_up = [asked] { return asked->fetch_add(1) + 1 >= 3; };
    auto sent = rt::spawn(*runtime, stream::send_chunk(tx, SharedBytes::copy_of(std::string_view("second")), 1ms, give_up));
    EXPECT_EQ(sent.join_blocking(rt::Clock::now() + 30s), std::optional<bool>(false));
    EXPECT_EQ(asked->load(), 3);

    // Taken meanwhile: the bytes go on, however long the wait was.
    asked->store(-1000000);
    auto later = rt::spawn(*runtime, stream::send_chunk(tx, SharedBytes::copy_of(std::string_view("third")), 1ms, give_up));
    while (asked->load() < -999990) std::this_thread::yield();  // it is waiting
    ASSERT_TRUE(rx.recv_blocking(rt::Clock::now() + 30s));
    EXPECT_EQ(later.join_blocking(rt::Clock::now() + 30s), std::optional<bool>(true));
}

// Reads gather only once the ring holds the start hold and a second: below that (a start, a
// refill, a low-bitrate station's first second) every packet goes on at once.
TEST(StreamTask, ReadsGatherOnceTheRingIsWellAhead) {
    const std::uint32_t hold = buffer::start_ms.load();
    struct Case {
        std::uint32_t start_hold_ms;
        std::uint64_t held_ms;
        bool gathers;
        std::chrono::milliseconds within{};  // a quarter of the lead, from 250 ms to a second
    } cases[] = {
        {1000, 0, false},         {1000, 999, false},        {1000, 1000, true, 250ms}, {1000, 5000, true, 1000ms},
        {500, 999, false},        {500, 1000, true, 250ms},  {3000, 2999, false},       {3000, 3000, true, 750ms},
        {1000, 2200, true, 550ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start_hold_ms) + " ms hold, " + std::to_string(c.held_ms) + " ms held");
        buffer::start_ms = c.start_hold_ms;
        auto ring = PcmRing::create(1000);  // a frame a millisecond
        if (c.held_ms > 0) ring->push(std::vector<float>(2 * c.held_ms));
        const auto gather = stream::gather_for(*ring);
        ASSERT_EQ(gather.has_value(), c.gathers);
        if (gather) {
            EXPECT_EQ(gather->within, c.within);
        }
    }
    buffer::start_ms = hold;
}

// A low-bitrate station sent at its own pace, with no burst: every packet goes on at once while
// the ring is below the start hold, so the hold fills as the audio arrives; once the ring is
// well ahead, packets are gathered and the decode thread wakes a few times a second instead of
// for each of the twenty packets.
TEST(StreamTask, ALowBitrateStartIsNotHeldBackAndPacketsGatherOnceAhead) {
    static const std::vector<std::uint8_t> tone = [] {
        test::TempDir dir;
        auto path = dir / "tone32.mp3";
        if (!test::make_tone(path, {"-c:a", "libmp3lame", "-b:a", "32k"}, 8.0, 1000, 44100, 1))
            return std::vector<std::uint8_t>{};
        return test::read_bytes(path);
    }();
    ASSERT_FALSE(tone.empty());
    const std::string audio = as_text(tone);
    auto first_byte = std::make_shared<std::atomic<Clock::rep>>(0);
    test::RawServer server(paced(audio, 0, 200, 50ms, first_byte));  // 32 kbps, as it is played
    ASSERT_EQ(test::wait_threads_named("decode", 0, 5s), 0) << "decode threads left by an earlier test";
    Rig rig;
    auto log = std::make_shared<EventLog>();
    auto handle = rig.start(server.url("/"), log);
    const auto ring = handle.ring;

    std::optional<double> hold_at;  // seconds from the first byte to a ring of the start hold
    std::optional<std::uint64_t> waits_at_3s;
    std::uint64_t waits_3_to_6s = 0;
    const auto end = Clock::now() + 30s;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(2ms);
        const auto sent = first_byte->load();
        if (sent == 0) continue;
        const double s = seconds_between(Clock::time_point(Clock::duration(sent)), Clock::now());
        if (!hold_at && ring->buffered_ms() >= 1000) hold_at = s;
        if (s >= 3.0 && !waits_at_3s) waits_at_3s = waits_of_threads_named("decode");
        if (s >= 6.0) {
            waits_3_to_6s = waits_of_threads_named("decode") - waits_at_3s.value_or(0);
            break;
        }
    }
    ASSERT_TRUE(hold_at) << "the ring never held a second";
    // A second of audio has arrived at 1.0 s; the decoder's start adds ~0.3 s on an idle machine.
    // The time is shown, not judged: a busy machine's start varies by more than gathering would
    // add. Which reads gather is the test above.
    std::printf("start hold at %.3f s after the first byte; decode thread waited %llu times in 3 s ahead\n",
                *hold_at, static_cast<unsigned long long>(waits_3_to_6s));
    EXPECT_LE(waits_3_to_6s, 30u);  // about four a second, where each packet would give sixty
}

// A station that bursts several seconds on connect, as icecast does, then sends at its own
// pace: with the ring that far ahead of the output, each read gathers a second, so the decode
// thread wakes about once a second.
TEST(StreamTask, FarAheadTheDecodeThreadWakesAboutOnceASecond) {
    static const std::vector<std::uint8_t> tone = [] {
        test::TempDir dir;
        auto path = dir / "tone20.mp3";
        if (!test::make_tone(path, {"-c:a", "libmp3lame", "-b:a", "128k"}, 20.0)) return std::vector<std::uint8_t>{};
        return test::read_bytes(path);
    }();
    ASSERT_FALSE(tone.empty());
    const std::string audio = as_text(tone);
    auto first_byte = std::make_shared<std::atomic<Clock::rep>>(0);
    // Six seconds at once, then 128 kb/s as it is played.
    test::RawServer server(paced(audio, 6 * 16000, 1600, 100ms, first_byte));
    ASSERT_EQ(test::wait_threads_named("decode", 0, 5s), 0) << "decode threads left by an earlier test";
    Rig rig(StreamTimings{});  // the program's: a read's own limit is longer than a gathering
    auto log = std::make_shared<EventLog>();
    auto handle = rig.start(server.url("/"), log);
    Drain playing(handle.ring);
    std::optional<std::uint64_t> waits_at_4s;
    std::uint64_t waits_4_to_10s = 0;
    std::uint64_t least_lead_ms = ~std::uint64_t{0};
    const auto end = Clock::now() + 30s;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(5ms);
        const auto sent = first_byte->load();
        if (sent == 0) continue;
        const double s = seconds_between(Clock::time_point(Clock::duration(sent)), Clock::now());
        if (s >= 4.0 && !waits_at_4s) waits_at_4s = waits_of_threads_named("decode");
        if (waits_at_4s) least_lead_ms = std::min(least_lead_ms, handle.ring->buffered_ms());
        if (s >= 10.0) {
            waits_4_to_10s = waits_of_threads_named("decode") - waits_at_4s.value_or(0);
            break;
        }
    }
    ASSERT_TRUE(waits_at_4s) << "no byte came";
    std::printf("the decode thread waited %llu times in 6 s; the ring held at least %llu ms\n",
                static_cast<unsigned long long>(waits_4_to_10s), static_cast<unsigned long long>(least_lead_ms));
    EXPECT_GE(least_lead_ms, 2000u) << "the gathering let the ring run low";
    EXPECT_LE(waits_4_to_10s, 12u);  // about once a second; a quarter second's gathering gives 24
    EXPECT_EQ(log->count<stream_event::Buffering>(), 0) << log->kinds();
}

// A live video page whose helper programs are missing: the notice is shown,
// cleared, and a failed download ends the stream with its text.
TEST(StreamTask, LiveHelpersDownloadNoticeAndFailure) {
    test::TempDir data;
    const char* old_data = std::getenv("XDG_DATA_HOME");
    const std::string saved = old_data ? old_data : "";
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    const std::string old_host = live::settings().code_host;
    live::settings().code_host = "http://127.0.0.1:" + std::to_string(test::closed_port());
    ASSERT_TRUE(live::helpers_missing("https://www.youtube.com/watch?v=abc"));

    Rig rig;
    auto log = std::make_shared<EventLog>();
    auto handle = rig.start("https://www.youtube.com/watch?v=abc", log);
    auto failed = log->wait_for<stream_event::Failed>(20s);
    live::settings().code_host = old_host;
    if (old_data)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(failed) << log->kinds();
    EXPECT_EQ(test::failed_text(*failed), "Unreachable");  // the download's own text: the code host is not there
    const auto entries = log->entries();
    ASSERT_EQ(log->kinds(), "Title Title Failed");
    EXPECT_EQ(std::get<stream_event::Title>(entries[0].event).text, std::string(stream::live_support_notice));
    EXPECT_EQ(std::get<stream_event::Title>(entries[1].event).text, std::nullopt);
}

// Quitting in the other order: the engine goes first (its runtime drops the
// task), the handle later; both must be safe and the decode thread ends.
TEST(StreamTask, EngineDroppedBeforeTheHandle) {
    ASSERT_FALSE(mp3_tone().empty());
    const std::string audio = as_text(mp3_tone());
    test::RawServer server([&](test::RawConnection& c) {
        c.read_request();
        if (!c.write("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n")) return;
        // Ten times the stream's rate in small pieces: what the decode thread
        // still has to decode once the engine is gone stays small.
        for (std::size_t pos = 0; c.write(audio.substr(pos, 16 * 1024)) && c.pause(100ms);)
            pos = (pos + 16 * 1024) % audio.size();
    });
    ASSERT_EQ(test::wait_threads_named("decode", 0, 30s), 0);
    auto rig = std::make_unique<Rig>();
    auto log = std::make_shared<EventLog>();
    std::optional<StreamHandle> handle = rig->start(server.url("/"), log);
    ASSERT_TRUE(log->wait_for<stream_event::Playing>(20s)) << log->kinds();
    rig.reset();
    EXPECT_EQ(test::wait_threads_named("decode", 0, 60s), 0);
    handle.reset();
    EXPECT_EQ(log->count<stream_event::Failed>(), 0);
}

rt::Async<std::string> connect_outcome(EngineContext ctx, std::string url) {
    auto r = co_await stream::connect(ctx, url);
    co_return r ? std::string("opened") : r.error();
}

// The remembered address is tried first within its short limit; when it
// fails or stalls the station's own address opens, and the cache follows.
TEST(StreamConnect, RememberedAddressFirstThenTheStationsOwn) {
    std::mutex mutex;
    std::vector<std::string> paths;
    test::RawServer server([&](test::RawConnection& c) {
        std::string req = c.read_request();
        auto path = req.substr(4, req.find(' ', 4) - 4);
        {
            std::lock_guard lock(mutex);
            paths.push_back(path);
        }
        if (path == "/stalled") {  // accepts, never answers
            c.wait_for_close(30s);
            return;
        }
        c.write("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + std::string(4096, '\x01'));
        c.wait_for_close(30s);
    });
    const std::string station = server.url("/station");
    const std::string refused = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/gone";
    // The remembered address's limit (3 s) lies far from what a refused or
    // answering address takes; the station's own gets ample time after it.
    StreamTimings timings = short_timings();
    timings.cached_connect = 3000ms;
    timings.connect = 10000ms;
    timings.connect_floor = 5000ms;
    struct Case {
        std::string remembered;
        std::vector<std::string> asked;  // paths the server saw, in order
        std::string cached_after;
        double earliest, latest;  // seconds
    } cases[] = {
        {server.url("/stalled"), {"/stalled", "/station"}, station, 3.0, 6.0},
        {refused, {"/station"}, station, 0, 2.0},
        {server.url("/other"), {"/other"}, server.url("/other"), 0, 2.0},
        {station, {"/station"}, station, 0, 2.0},  // an entry equal to the address counts as none
    };
    for (const auto& c : cases) {
        Rig rig(timings);
        rig.ctx.resolve_cache->with([&](ResolveCache& cache) { cache.map[station] = c.remembered; });
        {
            std::lock_guard lock(mutex);
            paths.clear();
        }
        const auto t0 = Clock::now();
        auto h = rt::spawn(rig.ctx.runtime, connect_outcome(rig.ctx, station));
        auto outcome = h.join_blocking(Clock::now() + 20s);
        const double took = seconds_between(t0, Clock::now());
        ASSERT_EQ(outcome, std::optional<std::string>("opened")) << c.remembered;
        EXPECT_GE(took, c.earliest) << c.remembered;
        EXPECT_LE(took, c.latest) << c.remembered;
        EXPECT_EQ(rig.ctx.resolve_cache->get(station), c.cached_after) << c.remembered;
        std::lock_guard lock(mutex);
        EXPECT_EQ(paths, c.asked) << c.remembered;
    }
}

// At the real 15 s: a station that plays, then sends bytes that are not
// audio (zeros, noise) much faster than a stream would, is dropped 15 s after
// its last audio, reports Buffering, reconnects and resumes; one that opens
// with an ID3 header declaring a 256 MiB tag ends with "Not a stream". What
// the decoders hold meanwhile stays small.
TEST(StreamTask, BytesWithoutAudioEndTheConnectionAtFifteenSeconds) {
    ASSERT_FALSE(mp3_tone_10s().empty());
    const std::string audio = as_text(mp3_tone_10s());
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n";
    std::mutex mutex;
    std::map<std::string, std::vector<Clock::time_point>> requests;  // path: arrivals
    std::map<std::string, Clock::time_point> audio_sent;
    test::RawServer server([&](test::RawConnection& c) {
        std::string req = c.read_request();
        const std::string path = req.substr(4, req.find(' ', 4) - 4);
        std::size_t n;
        {
            std::lock_guard lock(mutex);
            requests[path].push_back(Clock::now());
            n = requests[path].size();
        }
        if (path != "/id3" && n > 1) {  // the station is back
            c.write(head + audio);
            c.wait_for_close(30s);
            return;
        }
        std::string junk(64 * 1024, '\0');
        if (path == "/id3") {
            junk.replace(0, 10, "\x49\x44\x33\x03\x00\x00\x7f\x7f\x7f\x7f", 10);
            if (!c.write(head + junk)) return;
            junk.replace(0, 10, 10, '\0');
        } else {
            if (!c.write(head + audio)) return;
            std::lock_guard lock(mutex);
            audio_sent[path] = Clock::now();
        }
        std::mt19937 rng(11);
        while (!c.stopping()) {  // about 1 MB/s, some 60 times a stream's rate
            // Noise without a 0xFF byte: no frame sync can appear in it, however the reads cut it
            // (random bytes now and then held one that a decoder took for audio).
            if (path == "/noise")
                for (auto& b : junk) b = static_cast<char>(rng() % 0xFF);
            if (!c.write(junk) || !c.pause(60ms)) return;
        }
    });
    Rig rig(std::nullopt);
    ASSERT_EQ(rig.ctx.timings.not_a_stream, 15s);
    struct Running {
        std::string path;
        std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
        std::optional<StreamHandle> handle;
        std::unique_ptr<Drain> drain;
    };
    std::vector<Running> streams;
    for (std::string path : {"/zeros", "/noise", "/id3"}) streams.push_back({path});
    const auto t0 = Clock::now();
    for (auto& s : streams) {
        s.handle.emplace(rig.start(server.url(s.path), s.log, "test" + s.path));
        s.drain = std::make_unique<Drain>(s.handle->ring);
    }
    for (auto& s : streams) {
        if (s.path == "/id3") continue;
        ASSERT_TRUE(s.log->wait_for<stream_event::Playing>(10s)) << s.path << ": " << s.log->kinds();
    }
    test::HeapWatch heap;

    // Not before the 15 s (the stream started after t0), and well before twice that.
    auto& id3 = streams[2];
    auto failed = id3.log->wait_for<stream_event::Failed>(40s);
    ASSERT_TRUE(failed) << id3.log->kinds();
    EXPECT_EQ(test::failed_text(*failed), "Not a stream");
    EXPECT_GE(seconds_between(t0, failed->at), 15.0);
    EXPECT_LT(seconds_between(t0, failed->at), 25.0);
    for (auto& s : streams) {
        if (s.path == "/id3") continue;
        ASSERT_TRUE(s.log->wait_for<stream_event::Resumed>(40s)) << s.path << ": " << s.log->kinds();
        // (The second Info brings the bitrate, measured after 4 s of audio.)
        EXPECT_TRUE(s.log->kinds().starts_with("Info Playing Info Buffering Info Resumed")) << s.path << ": "
                                                                                         << s.log->kinds();
        std::lock_guard lock(mutex);
        ASSERT_EQ(requests[s.path].size(), 2u) << s.path;
        // Counted from the last audio, which was decoded as soon as it came
        // (it may reach the decoder a moment before the server's write returns).
        EXPECT_GE(seconds_between(audio_sent[s.path], requests[s.path][1]), 15.0 - 0.1) << s.path;
        EXPECT_LT(seconds_between(audio_sent[s.path], requests[s.path][1]), 25.0) << s.path;
    }
    heap.stop();
    // Three streams' chunk channels, HTTP buffers, taps and parsers, a few MiB
    // each; without the bounds the undecodable bytes pile up (over 100 MiB here).
    EXPECT_LT(heap.growth(), 32u << 20) << heap.growth() / 1024 << " KiB";
    std::printf("heap grew by %zu KiB at most\n", heap.growth() / 1024);
}

// Shortened: the same after a reconnection that brings only bytes again: the
// outage goes on, and the window ends with "Lost".
TEST(StreamTask, BytesWithoutAudioAfterAudioThenLost) {
    ASSERT_FALSE(mp3_tone().empty());
    const std::string audio = as_text(mp3_tone()).substr(0, 16 * 1024);  // about a second
    std::atomic<int> connections{0};
    test::RawServer server([&](test::RawConnection& c) {
        c.read_request();
        const int n = ++connections;
        const std::string first = n == 1 ? audio : std::string();
        if (!c.write("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + first)) return;
        const std::string zeros(4096, '\0');
        while (c.write(zeros) && c.pause(50ms)) {
        }
    });
    Rig rig;
    auto log = std::make_shared<EventLog>();
    auto handle = rig.start(server.url("/"), log);
    Drain drain(handle.ring);
    auto failed = log->wait_for<stream_event::Failed>(20s);
    ASSERT_TRUE(failed) << log->kinds();
    EXPECT_EQ(test::failed_text(*failed), "Lost");
    EXPECT_EQ(log->kinds(), "Info Playing Buffering Failed");
    EXPECT_GE(connections.load(), 2);
}

// A warm stream nobody plays: its ring fills and the decoder waits for room
// while bytes still come. That is no lack of audio: the connection stays,
// also once the listener tunes in.
TEST(StreamTask, AFullRingIsNotBytesWithoutAudio) {
    ASSERT_FALSE(mp3_tone().empty());
    const std::string audio = as_text(mp3_tone());
    std::atomic<int> connections{0};
    test::RawServer server([&](test::RawConnection& c) {
        c.read_request();
        ++connections;
        // Nearly what the ring holds at once, then a trickle a little faster than it plays.
        if (!c.write("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + audio + audio + audio)) return;
        for (std::size_t pos = 0; c.pause(100ms); pos = (pos + 2048) % audio.size())
            if (!c.write(audio.substr(pos, 2048))) return;
    });
    Rig rig;
    auto log = std::make_shared<EventLog>();
    auto handle = rig.start(server.url("/"), log);
    ASSERT_TRUE(log->wait_for<stream_event::Playing>(20s)) << log->kinds();
    const auto ring = handle.ring;
    const auto ring_ms = ring->capacity() / 2 * 1000 / ring->rate();
    const auto end = Clock::now() + 10s;
    while (ring->buffered_ms() + 500 < ring_ms && Clock::now() < end) std::this_thread::sleep_for(20ms);
    ASSERT_GE(ring->buffered_ms() + 500, ring_ms) << "the ring did not fill";
    std::this_thread::sleep_for(3 * rig.ctx.timings.not_a_stream);
    {
        Drain listening(ring);  // tuned in: the decoder goes on where it waited
        std::this_thread::sleep_for(4s);
    }
    EXPECT_EQ(connections.load(), 1);
    EXPECT_EQ(log->count<stream_event::Failed>() + log->count<stream_event::Buffering>(), 0) << log->kinds();
}

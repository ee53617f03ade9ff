// A live HLS window that the server advances: two minutes of ffmpeg-made AAC
// in one-second transport-stream segments, published at three times real
// time, read through the stream task. Every segment is fetched once, in
// order, and the audio comes out whole: the tone without a gap.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "core/media/ring.hpp"
#include "core/stream/engine.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/hls_server.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/stream_events.hpp"
#include "tests/support/temp_dir.hpp"

using namespace std::chrono_literals;
using namespace sm;
using test::HlsServer;

TEST(HlsLiveWindow, TwoMinutesEachSegmentOnceInOrder) {
    ::unsetenv("http_proxy");
    constexpr int seconds = 120;
    test::TempDir dir;
    const auto segments = test::ffmpeg_segments(dir.path(), seconds);
    ASSERT_GE(segments.size(), 110u);

    const std::uint64_t first = 5000;
    HlsServer server(segments, {.first_sequence = first, .window = 20, .advance = HlsServer::Advance::Clock,
                                .every = 333ms});
    test::TempDir data;
    auto engine = Engine::create(data / "resolve.json", 48000);
    ASSERT_TRUE(engine);
    auto log = std::make_shared<test::EventLog>();
    Station s;
    s.id = "hls:live";
    s.url = server.url();
    std::optional<StreamHandle> handle = Engine::start_stream((*engine)->context(), s, log->callback());

    // The listener, faster than real time: takes whatever the ring holds.
    std::vector<float> heard;
    std::atomic<std::size_t> heard_samples{0};
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        std::vector<float> buf(2 * 4800);
        while (!stop) {
            const std::size_t n = handle->ring->read(buf);
            heard.insert(heard.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
            heard_samples = heard.size();
            if (n == 0) std::this_thread::sleep_for(5ms);
        }
    });
    // Until the last segment was fetched and its audio is out of the ring.
    const auto last = "/seg" + std::to_string(first + segments.size() - 1) + ".ts";
    const auto end = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < end && !log->count<stream_event::Failed>()) {
        auto targets = server.targets("/seg");
        if (!targets.empty() && targets.back() == last) break;
        std::this_thread::sleep_for(50ms);
    }
    // Then until the audio of what was fetched came out (the decoder may lag on a busy machine).
    const double fetched_seconds = double(server.count("/seg")) - 1.5;  // the last segment is short
    // Stopping the moment that much was heard cut the tail the check below counts; wait until
    // no more comes for half a second too.
    const auto drained = std::chrono::steady_clock::now() + 30s;
    auto last_heard = heard_samples.load();
    auto last_growth = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < drained) {
        std::this_thread::sleep_for(50ms);
        const auto now_heard = heard_samples.load();
        if (now_heard != last_heard) {
            last_heard = now_heard;
            last_growth = std::chrono::steady_clock::now();
        }
        if (double(now_heard) / (2 * 48000) >= fetched_seconds && std::chrono::steady_clock::now() - last_growth >= 500ms)
            break;
    }
    stop = true;
    drain.join();
    handle.reset();

    EXPECT_EQ(log->count<stream_event::Failed>(), 0) << log->kinds();
    // The reader starts two segments before the edge of the first window it
    // sees (twenty segments, so that a reader slowed down by a loaded machine
    // stays inside it; more if the engine was slow to start), then takes each
    // in turn, once.
    const auto fetched = server.targets("/seg");
    ASSERT_FALSE(fetched.empty());
    const std::uint64_t start = std::stoull(fetched.front().substr(4));
    EXPECT_GE(start, first + 18);
    std::vector<std::string> want;
    for (std::uint64_t n = start; n < first + segments.size(); ++n) want.push_back("/seg" + std::to_string(n) + ".ts");
    EXPECT_EQ(fetched, want);

    // All of it, the tone at its level, without a gap.
    const double expected_seconds = double(want.size()) - 0.5;  // the last segment is short
    const auto tone = test::pulse::analyse(heard, 48000);
    EXPECT_GT(tone.sounding_seconds, expected_seconds - 1.0);
    EXPECT_NEAR(tone.frequency, 1000.0, 2.0);
    EXPECT_NEAR(tone.rms, 0.125 / std::sqrt(2.0), 0.01);
    std::printf("%zu segments, %.1f s of audio heard, %zu playlist requests\n", want.size(), tone.sounding_seconds,
                server.count("/live.m3u8"));
}

// What a running stream writes through its station's taps: the time-shift
// and recognition buffers with the bytes behind them, the recorder while the
// listener follows live; a stream without an entry writes nothing. And a
// recording whose writer is stalled never costs the listener a gap.

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "core/media/encoded_ring.hpp"
#include "core/media/output.hpp"
#include "core/media/record.hpp"
#include "core/media/ring.hpp"
#include "core/media/timeshift.hpp"
#include "core/stream/engine.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/icecast.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/stream_events.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

using namespace std::chrono_literals;
using namespace sm;
namespace fs = std::filesystem;

namespace {

StreamHandle start(const EngineContext& ctx, const std::string& id, const std::string& url,
                   const std::shared_ptr<test::EventLog>& log) {
    Station s;
    s.id = id;
    s.name = id;
    s.url = url;
    return Engine::start_stream(ctx, s, log->callback());
}

// Keeps a stream's ring drained, as the output would.
struct Drain {
    std::shared_ptr<PcmRing> ring;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> samples{0};
    std::thread thread{[this] {
        std::vector<float> sink(9600);
        while (!stop) {
            samples += ring->read(sink);
            std::this_thread::sleep_for(20ms);
        }
    }};
    explicit Drain(std::shared_ptr<PcmRing> r) : ring(std::move(r)) {}
    ~Drain() {
        stop = true;
        thread.join();
    }
};

RecordSettings as(RecordFormat f) {
    RecordSettings s;
    s.format = f;
    return s;
}

}  // namespace

TEST(Taps, IcecastStreamFillsItsStationsBuffersOnly) {
    ::unsetenv("http_proxy");
    test::Icecast ice;
    ASSERT_TRUE(ice.start({.tones = {test::Tone::Mp3}, .wait_for_audio = true}));
    test::TempDir dir;
    auto engine = Engine::create(dir / "resolve.json", 48000);
    ASSERT_TRUE(engine);
    const auto& ctx = (*engine)->context();

    StreamTaps taps;
    taps.pcm = TimeshiftBuffer::with_minutes(48000, 1);
    taps.recognition = TimeshiftBuffer::with_seconds(48000, 90);
    taps.cursor = std::make_shared<PlayCursor>();
    taps.recorder = std::make_shared<RecorderSlot>();
    auto wav = Recorder::start(dir / "rec", "Tapped", as(RecordFormat::Wav), 48000, "mp3");
    auto original = Recorder::start(dir / "rec", "Tapped", as(RecordFormat::Original), 48000, "mp3");
    ASSERT_TRUE(wav && original);
    auto other = std::make_shared<RecorderSlot>();
    other->recorder = std::move(*original);
    taps.recorder->recorder = std::move(*wav);
    ctx.taps->insert("tapped", taps);
    StreamTaps original_taps;
    original_taps.recorder = other;
    ctx.taps->insert("tapped-original", original_taps);

    auto log = std::make_shared<test::EventLog>();
    auto plain_log = std::make_shared<test::EventLog>();
    auto original_log = std::make_shared<test::EventLog>();
    auto tapped = std::make_optional(start(ctx, "tapped", ice.url(test::Tone::Mp3), log));
    auto plain = start(ctx, "plain", ice.url(test::Tone::Mp3), plain_log);
    auto orig = std::make_optional(start(ctx, "tapped-original", ice.url(test::Tone::Mp3), original_log));
    Drain d1(tapped->ring), d2(plain.ring), d3(orig->ring);
    ASSERT_TRUE(log->wait_for<stream_event::Playing>(20s)) << log->kinds();
    ASSERT_TRUE(plain_log->wait_for<stream_event::Playing>(20s)) << plain_log->kinds();
    ASSERT_TRUE(test::wait_until([&] { return taps.pcm->buffered_seconds().first >= 4.0f; }, 30s));

    // The buffer holds the tone, the recognition buffer the same frames: each decoded block goes
    // to the buffer first, so the recognition buffer holds what the buffer held a moment before,
    // at most a block less.
    const auto recent = taps.pcm->recent(2.0f);
    const auto st = test::pulse::analyse(recent, 48000);
    EXPECT_NEAR(st.frequency, 1000.0, 2.0);
    EXPECT_NEAR(test::tone_level(recent, 0, 48000, 1000), 0.125 / std::sqrt(2.0), 0.012);
    const auto pcm_before = taps.pcm->total_frames();
    const auto recognition_frames = taps.recognition->total_frames();
    const auto pcm_after = taps.pcm->total_frames();
    EXPECT_GE(recognition_frames + 4800, pcm_before);
    EXPECT_LE(recognition_frames, pcm_after);

    // The bytes of 1000 to 3000 ms, which run from the chunk covering 1000 to
    // the end of the one covering 2999, decode to just that long: each chunk
    // is stamped when it arrives. A chunk holds what came since the one
    // before it, a few MP3 frames (more when a busy machine read late), so
    // its audio lies between the stamp before its own and the stamp after:
    // the cut's length lies between the two spans those stamps give. The
    // first frame of the cut may be lost to the bit reservoir.
    const auto& ring = *taps.pcm->encoded();
    const auto bytes = ring.slice_bytes(1000, 3000);
    const auto first = ring.stamp_at(1000);
    ASSERT_TRUE(first && *first > 0);
    const auto before_first = ring.stamp_at(*first - 1);
    const auto last = ring.stamp_at(2999);
    ASSERT_TRUE(before_first && last);
    std::uint64_t after_last = *last;
    for (std::uint64_t ms = 3000; ms < 30000 && after_last == *last; ++ms)
        after_last = ring.stamp_at(ms).value();
    ASSERT_GT(after_last, *last);
    EXPECT_LE(*first, 1000u);
    {
        std::ofstream f(dir / "span.mp3", std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    auto span = test::decode_with_ffmpeg(dir / "span.mp3", 48000);
    ASSERT_TRUE(span);
    const double cut = span->size() / 2 / 48000.0;
    EXPECT_GE(cut, static_cast<double>(std::min(after_last - *first, *last - *before_first)) / 1000.0 - 0.05);
    EXPECT_LE(cut, static_cast<double>(std::max(after_last - *first, *last - *before_first)) / 1000.0 + 0.05);
    EXPECT_NEAR(test::pulse::analyse(*span, 48000).frequency, 1000.0, 2.0);

    // Behind live the decode thread leaves the recording to the output: the
    // frames it pushes meanwhile are missing from the recording. The decode
    // thread may push between a read of the buffer and the mark, so the
    // buffer is read on both sides of each change of the mark.
    const auto marked_from_before = taps.pcm->total_frames();
    taps.cursor->set_mark(0);
    const auto marked_from_after = taps.pcm->total_frames();
    ASSERT_TRUE(test::wait_until([&] { return taps.pcm->total_frames() >= marked_from_after + 72000; }, 30s));
    const auto marked_to_before = taps.pcm->total_frames();
    taps.cursor->set_mark(std::nullopt);
    const auto marked_to_after = taps.pcm->total_frames();
    const double behind_least = static_cast<double>(marked_to_before - marked_from_after) / 48000;
    const double behind_most = static_cast<double>(marked_to_after - marked_from_before) / 48000;

    // Only the tapped stream wrote: once its decode thread has ended its
    // buffer stands still, while the other stream plays on for another second.
    tapped.reset();
    orig.reset();
    ASSERT_EQ(test::wait_threads_named("decode", 1, 30s), 1) << "the plain stream's decode thread alone";
    const auto frames = taps.pcm->total_frames();
    const auto plain_before = d2.samples.load();
    EXPECT_TRUE(test::wait_until([&] { return d2.samples.load() - plain_before > 2u * 48000; }, 30s))
        << "the plain stream stopped as well";
    EXPECT_EQ(taps.pcm->total_frames(), frames);
    EXPECT_EQ(plain_log->count<stream_event::Failed>(), 0);

    std::optional<Recorder> rec;
    {
        std::lock_guard lock(taps.recorder->mutex);
        rec = std::move(taps.recorder->recorder);
        taps.recorder->recorder.reset();
    }
    auto path = std::move(*rec).finish();
    ASSERT_TRUE(path) << path.error().fmt();
    auto recorded = test::decode_with_ffmpeg(*path, 48000);
    ASSERT_TRUE(recorded);
    const double seconds = recorded->size() / 2 / 48000.0;
    const double held = static_cast<double>(frames) / 48000;
    // Everything the decode thread pushed, less what it pushed behind live
    // (about 1.5 s), give or take a decoded block at either end.
    EXPECT_GE(seconds, held - behind_most - 0.3);
    EXPECT_LE(seconds, held - behind_least + 0.3);
    EXPECT_NEAR(test::pulse::analyse(*recorded, 48000).frequency, 1000.0, 2.0);

    std::optional<Recorder> orec;
    {
        std::lock_guard lock(other->mutex);
        orec = std::move(other->recorder);
        other->recorder.reset();
    }
    auto opath = std::move(*orec).finish();
    ASSERT_TRUE(opath);
    const auto obytes = test::read_bytes(*opath);
    ASSERT_GT(obytes.size(), 16000u);
    EXPECT_EQ(obytes[0], 0xFF);  // begins at a frame sync (the burst starts mid-frame)
    EXPECT_GE(obytes[1], 0xE0);
    auto odecoded = test::decode_with_ffmpeg(*opath, 48000);
    ASSERT_TRUE(odecoded);
    EXPECT_NEAR(test::pulse::analyse(*odecoded, 48000).frequency, 1000.0, 2.0);
}

// The recording's writer blocked in its disk writes, while the decode thread
// (live) and then the audio callback (behind live) write to it: neither
// waits for the writer, so the buffer fills and the play position moves on
// as long as it stalls, and the sound has no gap. A writer that held either
// up would stop it for the whole stall.
TEST(Taps, StalledRecordingWriterLeavesNoGap) {
    ::unsetenv("http_proxy");
    auto server = test::pulse::Server::start();
    ASSERT_NE(server, nullptr) << "PulseAudio did not start";
    test::Icecast ice;
    ASSERT_TRUE(ice.start({.tones = {test::Tone::Mp3}, .wait_for_audio = true}));
    auto player = Player::create(audio::pulse_host(), std::string("radio_48k"));
    ASSERT_TRUE(player) << player.error().fmt();
    player->send(PlayerCommand::SetFmSound{false});
    test::TempDir dir;
    auto engine = Engine::create(dir / "resolve.json", player->rate());
    ASSERT_TRUE(engine);
    const auto& ctx = (*engine)->context();

    std::mutex m;
    std::condition_variable cv;
    bool stalled = true;
    std::atomic<int> stalls{0};
    RecordLimits limits;
    limits.before_disk_write = [&] {
        ++stalls;
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return !stalled; });
    };
    const auto unstall = [&] {
        {
            std::lock_guard lock(m);
            stalled = false;
        }
        cv.notify_all();
    };
    // Released on every way out, so that the writer ends when the recorder goes.
    const std::unique_ptr<void, std::function<void(void*)>> release(&stalled, [&](void*) { unstall(); });
    auto rec = Recorder::start(dir / "rec", "Stalled", as(RecordFormat::Mp3), 48000, "mp3", limits);
    ASSERT_TRUE(rec);
    StreamTaps taps;
    taps.pcm = TimeshiftBuffer::with_minutes(48000, 1);
    taps.cursor = std::make_shared<PlayCursor>();
    taps.recorder = std::make_shared<RecorderSlot>();
    taps.recorder->recorder = std::move(*rec);
    ctx.taps->insert("stalled", taps);

    auto log = std::make_shared<test::EventLog>();
    auto handle = start(ctx, "stalled", ice.url(test::Tone::Mp3), log);
    player->send(PlayerCommand::SetSource{handle.ring, 1});
    player->send(PlayerCommand::AttachTimeshift{taps.pcm, taps.cursor});
    player->send(PlayerCommand::SetRecorder{taps.recorder});
    ASSERT_TRUE(log->wait_for<stream_event::Playing>(20s)) << log->kinds();
    ASSERT_TRUE(test::wait_until([&] { return stalls.load() >= 1; }, 30s)) << "the writer never reached the disk";
    // Live: four seconds more of the stream decoded while the writer stalls.
    const auto live_from = taps.pcm->total_frames();
    EXPECT_TRUE(test::wait_until([&] { return taps.pcm->total_frames() >= live_from + 4 * 48000; }, 60s))
        << "the decode thread stopped with the writer";
    // Behind live: the callback writes the recording, and two seconds more are played.
    player->send(PlayerCommand::SeekBy{-2});
    ASSERT_TRUE(test::wait_until([&] { return taps.cursor->get_mark().has_value(); }, 30s)) << "not behind live";
    const auto played_from = *taps.cursor->get_mark();
    EXPECT_TRUE(test::wait_until(
        [&] {
            const auto mark = taps.cursor->get_mark();
            return mark && *mark >= played_from + 2 * 48000;
        },
        60s))
        << "the audio callback stopped with the writer";
    unstall();

    std::optional<Recorder> done;
    {
        std::lock_guard lock(taps.recorder->mutex);
        done = std::move(taps.recorder->recorder);
        taps.recorder->recorder.reset();
    }
    auto path = std::move(*done).finish();
    ASSERT_TRUE(path) << path.error().fmt();
    auto recorded = test::decode_with_ffmpeg(*path, 48000);
    ASSERT_TRUE(recorded);
    EXPECT_GT(recorded->size() / 2 / 48000.0, 6.0);
}

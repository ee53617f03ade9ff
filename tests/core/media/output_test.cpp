// The mixer: commands applied at period boundaries, and the period fill.

#include "core/media/output.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace sm {
namespace {

constexpr uint32_t R = 48000;
constexpr float half_pi = 1.5707964f;

std::shared_ptr<PcmRing> dc_ring(float value, uint64_t frames, BufferValues values = {}) {
    auto ring = PcmRing::create(R, values);
    ring->push(std::vector<float>(2 * frames, value));
    return ring;
}

struct Period {
    std::vector<float> out;
    std::optional<uint64_t> token;
    float left(std::size_t i) const { return out[2 * i]; }
};

Period run(Mixer& m, std::size_t frames = 480) {
    Period p;
    p.out.assign(2 * frames, 9.0f);
    p.token = m.fill(p.out);
    return p;
}

Mixer quiet_mixer(BufferValues values = {}) {
    Mixer m(R, values);
    m.apply(PlayerCommand::SetFmSound{false});
    return m;
}

float max_step(const std::vector<float>& a) {
    float s = 0;
    for (std::size_t i = 2; i < a.size(); i += 2) s = std::max(s, std::abs(a[i] - a[i - 2]));
    return s;
}

TEST(Mixer, StartsOnceTheStartBufferIsHeldWithASineFadeIn) {
    Mixer m = quiet_mixer();
    auto ring = dc_ring(0.5f, R * 999 / 1000);
    m.apply(PlayerCommand::SetSource{ring, 5});
    auto silent = run(m);
    EXPECT_EQ(silent.out, std::vector<float>(960, 0.0f));
    EXPECT_EQ(silent.token, std::nullopt);
    EXPECT_EQ(ring->buffered_frames(), R * 999 / 1000);  // nothing taken while priming

    ring->push(std::vector<float>(2 * 48, 0.5f));  // now 1000 ms
    auto first = run(m, 1500);
    EXPECT_EQ(first.token, std::optional<uint64_t>(5));
    for (std::size_t i : {0u, 1u, 600u, 1199u}) {
        EXPECT_FLOAT_EQ(first.left(i), 0.5f * std::sin(static_cast<float>(i) / 1200.0f * half_pi)) << i;
    }
    EXPECT_FLOAT_EQ(first.left(1200), 0.5f);
    EXPECT_FLOAT_EQ(first.left(1499), 0.5f);
    EXPECT_EQ(run(m).token, std::nullopt);  // reported once
}

TEST(Mixer, AZeroStartBufferStillNeedsAMillisecond) {
    Mixer m = quiet_mixer();
    m.apply(PlayerCommand::SetBuffering{0, 15000});
    auto ring = dc_ring(0.5f, 47);
    m.apply(PlayerCommand::SetSource{ring, 1});
    EXPECT_EQ(run(m).token, std::nullopt);
    ring->push(std::vector<float>(2, 0.5f));
    EXPECT_EQ(run(m).token, std::optional<uint64_t>(1));
}

TEST(Mixer, AnUnderrunFadesOutAndRaisesTheStartBuffer) {
    Mixer m = quiet_mixer({1000, 15000});
    auto ring = dc_ring(0.5f, R + 300);
    m.apply(PlayerCommand::SetSource{ring, 1});
    for (int i = 0; i < 100; ++i) run(m);  // the first second
    auto p = run(m);                      // 300 frames left for a 480-frame period
    EXPECT_FLOAT_EQ(p.left(59), 0.5f);
    EXPECT_FLOAT_EQ(p.left(60), 0.5f * (1.0f - 1.0f / 240.0f));
    EXPECT_FLOAT_EQ(p.left(180), 0.5f * (1.0f - 121.0f / 240.0f));
    EXPECT_EQ(p.left(299), 0.0f);
    EXPECT_EQ(std::vector<float>(p.out.begin() + 600, p.out.end()), std::vector<float>(360, 0.0f));
    EXPECT_FALSE(m.primed);
    EXPECT_EQ(m.threshold_ms, 3000u);

    // Each underrun triples the start buffer up to the refill ceiling.
    for (uint32_t expected : {9000u, 15000u, 15000u}) {
        ring->push(std::vector<float>(2 * (m.threshold_ms * 48), 0.5f));
        run(m);
        EXPECT_TRUE(m.primed);
        while (ring->buffered_frames() > 0) run(m, 4800);
        EXPECT_EQ(m.threshold_ms, expected);
    }
    EXPECT_EQ(m.underruns, 4u);

    // Holding 1 ms less than the grown threshold stays silent.
    ring->push(std::vector<float>(2 * (15000 * 48 - 48), 0.5f));
    EXPECT_EQ(run(m).out, std::vector<float>(960, 0.0f));
}

TEST(Mixer, AMinuteOfUninterruptedPlayResetsTheStartBuffer) {
    Mixer m = quiet_mixer({1000, 15000});
    auto ring = PcmRing::create(R, {1000, 70000});
    ring->push(std::vector<float>(2 * 48, 0.1f));
    m.apply(PlayerCommand::SetBuffering{0, 15000});
    m.apply(PlayerCommand::SetSource{ring, 1});
    run(m);  // underrun: threshold 0 x 3 = 0, but primed needs 1 ms
    m.apply(PlayerCommand::SetBuffering{1000, 15000});
    EXPECT_EQ(m.underruns, 1u);
    EXPECT_EQ(m.threshold_ms, 0u);  // a grown threshold is left alone
    m.threshold_ms = 3000;          // as after a real underrun at 1000 ms
    const std::vector<float> second(2 * R, 0.1f);
    for (int s = 0; s < 63; ++s) ring->push(second);
    for (int i = 0; i < 599; ++i) run(m, 4800);
    EXPECT_EQ(m.threshold_ms, 3000u);
    run(m, 4800);  // 60 s played since the restart
    EXPECT_EQ(m.threshold_ms, 1000u);
    EXPECT_EQ(m.underruns, 0u);
}

TEST(Mixer, SwitchingStationsCrossfadesWithoutAStep) {
    Mixer m = quiet_mixer();
    auto a = dc_ring(0.5f, 3 * R);
    auto b = dc_ring(-0.5f, 3 * R);  // a warm station holding its start buffer
    m.apply(PlayerCommand::SetSource{a, 1});
    auto before = run(m, 2400);
    m.apply(PlayerCommand::SetSource{b, 2});
    auto during = run(m, 2400);
    std::vector<float> joined(before.out.end() - 2, before.out.end());
    joined.insert(joined.end(), during.out.begin(), during.out.end());
    // A hard cut would step by 1.0; the equal-power fade moves under 0.001 per frame.
    EXPECT_LT(max_step(joined), 0.001f);
    EXPECT_EQ(during.token, std::optional<uint64_t>(2));
    EXPECT_FLOAT_EQ(during.left(600), 0.5f * (std::cos(0.5f * half_pi) - std::sin(0.5f * half_pi)));
    EXPECT_FLOAT_EQ(during.left(1300), -0.5f);
    EXPECT_TRUE(m.fading.empty());
}

TEST(Mixer, QuickSwitchesNeverStepOrReplayAStation) {
    Mixer m = quiet_mixer();
    auto a = dc_ring(0.5f, 3 * R);
    auto b = dc_ring(0.25f, 3 * R);
    m.apply(PlayerCommand::SetSource{a, 1});
    run(m, 2400);
    m.apply(PlayerCommand::SetSource{b, 2});
    auto b_in = run(m, 240);  // a fading out, b 240 frames into its fade-in
    m.apply(PlayerCommand::SetSource{a, 3});
    // a, switched back to while fading, is removed from the fading list.
    ASSERT_EQ(m.fading.size(), 1u);
    EXPECT_EQ(m.fading[0].ring, b);
    auto back = run(m, 1200);
    // b fades out from the gain it had reached, a fades in again from silence.
    EXPECT_FLOAT_EQ(back.left(0), 0.25f * std::cos(960.0f / 1200.0f * half_pi));
    EXPECT_FLOAT_EQ(b_in.left(239), 0.25f * std::sin(239.0f / 1200.0f * half_pi) +
                                        0.5f * std::cos(239.0f / 1200.0f * half_pi));

    // A station that never started (still buffering) is not heard when left.
    auto c = dc_ring(0.9f, R / 2);
    m.apply(PlayerCommand::SetSource{c, 4});
    run(m, 240);
    m.apply(PlayerCommand::SetSource{nullptr, 0});
    for (const auto& f : m.fading) EXPECT_NE(f.ring, c);
    EXPECT_EQ(c->buffered_frames(), R / 2);
}

TEST(Mixer, TheSameRingOnlyArmsANewReport) {
    Mixer m = quiet_mixer();
    auto a = dc_ring(0.5f, 3 * R);
    m.apply(PlayerCommand::SetSource{a, 1});
    run(m, 2400);
    m.apply(PlayerCommand::SetSource{a, 9});
    auto p = run(m);
    EXPECT_EQ(p.token, std::optional<uint64_t>(9));
    EXPECT_FLOAT_EQ(p.left(0), 0.5f);  // no fade, no new start buffer
    EXPECT_TRUE(m.fading.empty());
}

TEST(Mixer, StopIsSilentAndTuneFillsTheGapWithStatic) {
    for (bool tune : {false, true}) {
        SCOPED_TRACE(tune ? "tune" : "stop");
        Mixer m(R);  // static on
        m.apply(PlayerCommand::SetFmSound{true});
        auto a = dc_ring(0.5f, 3 * R);
        m.apply(PlayerCommand::SetSource{a, 1});
        run(m, 2400);
        if (tune) m.apply(PlayerCommand::Tune{});
        else m.apply(PlayerCommand::SetSource{nullptr, 0});
        auto p = run(m, 4800);
        EXPECT_EQ(p.token, std::nullopt);
        float tail = 0;
        for (std::size_t i = 1200; i < 4800; ++i) tail = std::max(tail, std::abs(p.left(i)));
        if (tune) {
            EXPECT_GT(tail, 0.005f);
            EXPECT_LE(tail, 0.064f);
        } else {
            EXPECT_EQ(tail, 0.0f);
        }
    }
}

// The period that starts sound says how long only silence or static came before it, so
// that the device may drop that much of what it still holds and sound at once. Audio of a
// fading station or of the underrun's fade is never counted as quiet.
TEST(Mixer, TheFirstSoundAfterQuietSaysHowLongTheQuietWas) {
    struct Case {
        const char* name;
        bool static_on;
        bool from_playing;  // a station played before, so its fade-out comes first
        bool warm;          // the new station holds its start buffer at once
    };
    for (const Case c : {Case{"cold, static", true, false, false}, Case{"cold, silence", false, false, false},
                         Case{"tune from a playing station", true, true, false},
                         Case{"warm switch", true, true, true}}) {
        SCOPED_TRACE(c.name);
        Mixer m(R);
        m.apply(PlayerCommand::SetFmSound{c.static_on});
        if (c.from_playing) {
            m.apply(PlayerCommand::SetSource{dc_ring(0.5f, 3 * R), 1});
            for (int i = 0; i < 5; ++i) EXPECT_EQ((run(m), m.lead_frames), 0u);
        }
        auto b = dc_ring(0.25f, c.warm ? R : R / 2);
        if (c.warm) {
            m.apply(PlayerCommand::SetSource{b, 2});
        } else {
            m.apply(PlayerCommand::Tune{});
            m.apply(PlayerCommand::SetSource{b, 2});
        }
        // Half a second held: not yet the start buffer; 480-frame periods until it is.
        std::size_t quiet_periods = 0;
        for (int i = 0; i < 7 && !c.warm; ++i) {
            auto p = run(m);
            EXPECT_EQ(m.lead_frames, 0u);
            // The old station's 25 ms fade-out lasts three periods; they are not quiet.
            if (!c.from_playing || i >= 3) ++quiet_periods;
            (void)p;
        }
        if (!c.warm) b->push(std::vector<float>(R, 0.25f));
        auto first = run(m);
        EXPECT_EQ(first.token, std::optional<uint64_t>(2));
        EXPECT_GT(first.left(479), 0.0f);
        EXPECT_EQ(m.lead_frames, 480u * quiet_periods);
        run(m);
        EXPECT_EQ(m.lead_frames, 0u);  // only the first period leads
    }

    // An underrun: the fade at its end is sound; the static while it refills is quiet.
    Mixer m = quiet_mixer();
    auto ring = dc_ring(0.5f, R + 300);
    m.apply(PlayerCommand::SetSource{ring, 1});
    for (int i = 0; i < 101; ++i) run(m);  // the second, then 300 frames fading out
    EXPECT_FALSE(m.primed);
    for (int i = 0; i < 4; ++i) run(m);
    ring->push(std::vector<float>(2 * 3 * R, 0.5f));
    run(m);
    EXPECT_TRUE(m.primed);
    EXPECT_EQ(m.lead_frames, 4u * 480u);
}

TEST(Mixer, StaticIgnoresVolumeAndMuteSilencesEverything) {
    auto static_with = [](float volume) {
        Mixer m(R);
        m.apply(PlayerCommand::SetVolume{volume});
        m.apply(PlayerCommand::Tune{});
        return run(m, 2400).out;
    };
    const auto loud = static_with(1.0f);
    EXPECT_EQ(static_with(0.2f), loud);
    EXPECT_GT(*std::max_element(loud.begin(), loud.end()), 0.0f);

    Mixer m(R);
    EqParams eq;
    eq.enabled = eq.preamp_enabled = true;
    eq.preamp_db = 12;
    m.apply(PlayerCommand::SetEq{eq});
    m.apply(PlayerCommand::SetMuted{true});
    m.apply(PlayerCommand::SetSource{dc_ring(0.5f, R / 100), 4});  // underruns into static
    m.apply(PlayerCommand::SetBuffering{0, 15000});
    auto p = run(m, 2400);
    EXPECT_EQ(p.out, std::vector<float>(4800, 0.0f));
    EXPECT_EQ(p.token, std::optional<uint64_t>(4));  // reports go on while muted
    EXPECT_EQ(m.underruns, 1u);
}

TEST(Mixer, VolumeIsLimitedToTheUnitRange) {
    struct Case {
        float set;
        float stored;
    };
    for (const auto& c : {Case{1.7f, 1.0f}, Case{-0.3f, 0.0f}, Case{0.25f, 0.25f}, Case{NAN, 0.0f}}) {
        Mixer m = quiet_mixer();
        m.apply(PlayerCommand::SetVolume{c.set});
        EXPECT_EQ(m.volume, c.stored) << c.set;
        m.apply(PlayerCommand::SetSource{dc_ring(0.8f, 2 * R), 1});
        auto p = run(m, 2400);
        EXPECT_FLOAT_EQ(p.left(2000), 0.8f * c.stored) << c.set;
    }
}

TEST(Mixer, BufferingChangesKeepAGrownThresholdUntilTheNextSource) {
    Mixer m = quiet_mixer();
    m.underruns = 2;
    m.threshold_ms = 9000;
    m.apply(PlayerCommand::SetBuffering{2000, 15000});
    EXPECT_EQ(m.threshold_ms, 9000u);
    m.apply(PlayerCommand::SetSource{dc_ring(0.5f, 10), 1});
    EXPECT_EQ(m.threshold_ms, 2000u);
    EXPECT_EQ(m.underruns, 0u);
}

TEST(Mixer, OutputIsClampedToFullScale) {
    Mixer m = quiet_mixer();
    auto ring = PcmRing::create(R);
    std::vector<float> wild(2 * R, 3.0f);
    wild[2 * 30000] = -7.0f;
    wild[2 * 30001] = NAN;
    ring->push(wild);
    m.apply(PlayerCommand::SetBuffering{0, 15000});
    m.apply(PlayerCommand::SetSource{ring, 1});
    run(m, 29999);
    auto p = run(m, 4);
    EXPECT_EQ(p.out, (std::vector<float>{1.0f, 1.0f, -1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f}));
}

// A time-shift buffer whose frame f holds (f mod 4096) / 4096 in both channels.
class FakeTimeshift : public TimeshiftSource {
public:
    uint64_t total = 0;
    uint64_t held = 0;
    uint64_t total_frames() const override { return total; }
    uint64_t oldest_frame() const override { return total - held; }
    uint32_t rate() const override { return R; }
    static float value(uint64_t f) { return static_cast<float>(f % 4096) / 4096.0f; }
    std::size_t read(uint64_t from, std::span<float> out) override {
        const uint64_t start = std::max(from, oldest_frame());
        if (start >= total) return 0;
        const std::size_t frames = std::min<std::size_t>(out.size() / 2, total - start);
        for (std::size_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = value(start + i);
        return 2 * frames;
    }
};

class FakeRecorder : public RecorderTap {
public:
    std::vector<float> written;
    void write_pcm(std::span<const float> s) override { written.insert(written.end(), s.begin(), s.end()); }
};

struct Shifted {
    Mixer m = quiet_mixer();
    std::shared_ptr<FakeTimeshift> buffer = std::make_shared<FakeTimeshift>();
    std::shared_ptr<PlayCursor> cursor = std::make_shared<PlayCursor>();
    Shifted(uint64_t held_seconds) {
        buffer->total = 100 * R;
        buffer->held = held_seconds * R;
        m.apply(PlayerCommand::AttachTimeshift{buffer, cursor});
    }
};

TEST(Mixer, SeeksStayInsideTheHeldAudio) {
    struct Case {
        const char* what;
        int32_t behind_s;  // where playback starts, seconds behind live (0: live)
        int32_t seek_s;
        int64_t expect_behind_s;  // 0: back at live
    };
    for (const auto& c : {
             Case{"back 15 s from live", 0, -15, 15},
             Case{"forward past live", 20, 600, 0},
             Case{"forward inside", 20, 5, 15},
             Case{"to the oldest frame", 0, INT32_MIN, 30},
         }) {
        SCOPED_TRACE(c.what);
        Shifted s(30);
        const uint64_t live = s.buffer->total;
        if (c.behind_s) s.m.apply(PlayerCommand::SeekBy{-c.behind_s});
        s.m.apply(PlayerCommand::SeekBy{c.seek_s});
        EXPECT_EQ(s.m.behind_live, c.expect_behind_s != 0);
        if (c.expect_behind_s) EXPECT_EQ(s.m.position, live - static_cast<uint64_t>(c.expect_behind_s) * R);
        else EXPECT_EQ(s.cursor->get_mark(), std::nullopt);
    }
    Shifted s(30);
    s.m.apply(PlayerCommand::SeekTo{1});  // before the oldest frame
    EXPECT_EQ(s.m.position, 70u * R);
    EXPECT_EQ(s.cursor->get_mark(), std::optional<uint64_t>(70u * R));
}

TEST(Mixer, PauseAndResumeAtLive) {
    Shifted s(30);
    auto live_ring = dc_ring(0.5f, 2 * R);
    s.m.apply(PlayerCommand::SetSource{live_ring, 1});
    s.m.apply(PlayerCommand::AttachTimeshift{s.buffer, s.cursor});
    run(s.m);
    const uint64_t offset = s.cursor->offset.load();
    EXPECT_EQ(offset, live_ring->buffered_frames() + 480);  // counted before this period's read
    s.m.apply(PlayerCommand::SetPaused{true});
    EXPECT_EQ(s.m.position, s.buffer->total - offset);
    EXPECT_TRUE(s.cursor->paused.load());
    s.m.apply(PlayerCommand::SetPaused{false});
    EXPECT_FALSE(s.m.behind_live);
    EXPECT_FALSE(s.cursor->paused.load());
}

TEST(Mixer, WhilePausedTheLiveRingDrainsAndTheRecorderGetsSilence) {
    Shifted s(30);
    auto recorder = std::make_shared<FakeRecorder>();
    s.m.apply(PlayerCommand::SetRecorder{recorder});
    s.m.apply(PlayerCommand::SetFmSound{true});
    auto live_ring = dc_ring(0.5f, 2 * R);
    s.m.apply(PlayerCommand::SetSource{live_ring, 1});
    s.m.apply(PlayerCommand::AttachTimeshift{s.buffer, s.cursor});
    s.m.apply(PlayerCommand::SetPaused{true});
    const uint64_t held = live_ring->buffered_frames();
    auto p = run(s.m);
    EXPECT_EQ(p.out, std::vector<float>(960, 0.0f));  // no static while paused
    EXPECT_EQ(live_ring->buffered_frames(), held - 480);
    EXPECT_EQ(recorder->written, std::vector<float>(960, 0.0f));

    // Resumed behind live: plays the buffer from the stored position and records what it plays.
    s.m.apply(PlayerCommand::SeekBy{-10});
    s.m.apply(PlayerCommand::SetPaused{false});
    const uint64_t from = s.m.position;
    recorder->written.clear();
    auto q = run(s.m, 2400);
    EXPECT_FLOAT_EQ(q.left(2000), FakeTimeshift::value(from + 2000));
    EXPECT_EQ(s.m.position, from + 2400);
    EXPECT_EQ(s.cursor->get_mark(), std::optional<uint64_t>(from + 2400));
    EXPECT_EQ(recorder->written.size(), 4800u);
}

TEST(Mixer, SeekAndPauseWithoutABufferChangeNothing) {
    Mixer m = quiet_mixer();
    for (PlayerCommand c : {PlayerCommand(PlayerCommand::SetPaused{true}), PlayerCommand(PlayerCommand::SeekBy{-15}),
                            PlayerCommand(PlayerCommand::SeekTo{5})}) {
        m.apply(std::move(c));
        EXPECT_FALSE(m.paused);
        EXPECT_FALSE(m.behind_live);
        EXPECT_EQ(m.position, 0u);
    }
}

}  // namespace
}  // namespace sm

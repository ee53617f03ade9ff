// The Player over a fake audio layer: the callback's command and channel
// handling, device choice, switching and the device watch.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <thread>

#include "core/media/output.hpp"
#include "tests/support/fake_audio_host.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::FakeDeviceSpec;
using test::FakeHost;
using Kind = WatchOutcome::Kind;

// Builds a fake device whose config is F32 with a buffer range of 16 to 8192 frames. That range
// admits a 10 ms period at both 48000 Hz (480 frames) and 44100 Hz (441 frames), so most tests get
// a period request.
FakeDeviceSpec device(std::string name, uint32_t rate = 48000, uint16_t channels = 2) {
    FakeDeviceSpec d;
    d.name = std::move(name);
    d.config = {channels, rate, audio::SampleFormat::F32, audio::BufferRange{16, 8192}};
    return d;
}

// `def` is an index into `devices` naming the host's default device. With std::nullopt the host
// has no default, which is what makes opening fail with "no default output device".
std::shared_ptr<FakeHost> host_with(std::vector<FakeDeviceSpec> devices, std::optional<std::size_t> def = 0) {
    auto h = std::make_shared<FakeHost>();
    h->devices = std::move(devices);
    h->default_index = def;
    return h;
}

// Fills a ring with interleaved stereo frames of constant left and right values. 96000 frames at
// 48000 Hz is two seconds, more than any test here plays through.
std::shared_ptr<PcmRing> stereo_ring(uint32_t rate, float left, float right, uint64_t frames) {
    auto ring = PcmRing::create(rate);
    std::vector<float> s(2 * frames);
    for (uint64_t i = 0; i < frames; ++i) s[2 * i] = left, s[2 * i + 1] = right;
    ring->push(s);
    return ring;
}

TEST(Player, CommandsTakeEffectInTheNextPeriod) {
    auto h = host_with({device("speakers")});
    auto p = Player::create(h, std::nullopt);
    ASSERT_TRUE(p) << p.error().fmt();
    auto stream = h->running();
    ASSERT_TRUE(stream);
    // 480 frames is 10 ms at 48000 Hz, the period the player asks for when the device's buffer
    // range allows it.
    EXPECT_EQ(stream->config.period_frames, std::optional<uint32_t>(480));

    p->send(PlayerCommand::SetFmSound{false});
    p->send(PlayerCommand::SetSource{stereo_ring(48000, 0.5f, 0.5f, 96000), 11});
    // No period has run yet, so the callback has not taken the commands and nothing can report.
    EXPECT_EQ(p->take_report(), std::nullopt);
    // The fade lasts 1200 frames at 48000 Hz (25 ms); three periods of 480 give 1440 frames,
    // enough to pass it.
    for (int i = 0; i < 3; ++i) stream->period(480);  // past the fade-in
    auto report = p->take_report();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->token, 11u);
    // 960 samples are 480 frames times two channels, each at the source's 0.5.
    EXPECT_EQ(stream->period(480), std::vector<float>(960, 0.5f));

    p->send(PlayerCommand::SetVolume{0.5f});
    // A volume of 0.5 applied to samples of 0.5 gives 0.25 in the very next period.
    EXPECT_EQ(stream->period(480), std::vector<float>(960, 0.25f));

    EqParams eq;
    eq.enabled = eq.preamp_enabled = true;
    eq.preamp_db = 6;
    p->send(PlayerCommand::SetEq{eq});
    auto boosted = stream->period(480);
    // The preamp gain glides rather than jumps. The first sample is already above the unboosted
    // 0.25, and by the period's last sample it reaches 10^(6/20) ≈ 1.9952623, the amplitude factor
    // of +6 dB.
    EXPECT_FLOAT_EQ(boosted[0], 0.25f * (1.0f + 4.0f / 1200.0f));  // the glide starts at once
    EXPECT_NEAR(boosted.back(), 0.25 * 1.9952623, 1e-6);

    p->send(PlayerCommand::SetMuted{true});
    EXPECT_EQ(stream->period(480), std::vector<float>(960, 0.0f));
}

// A time-shift buffer that holds nothing.
class EmptyTimeshift : public TimeshiftSource {
public:
    // Reports no frames and reads none, so attaching it adds nothing to hear; only its presence is
    // being exercised.
    uint64_t total_frames() const override { return 0; }
    uint64_t oldest_frame() const override { return 0; }
    uint32_t rate() const override { return 48000; }
    std::size_t read(uint64_t, std::span<float>) override { return 0; }
};

TEST(Player, TheStreamRestsOnlyWhileNothingCanSound) {
    auto h = host_with({device("speakers")});
    auto p = Player::create(h, std::nullopt);
    ASSERT_TRUE(p);
    auto stream = h->running();
    auto period = [&] { return stream->period(480); };
    // Exact comparison with 0.0f: any static, fade or ramp leaves some nonzero sample.
    auto silent = [](const std::vector<float>& b) {
        return std::all_of(b.begin(), b.end(), [](float v) { return v == 0.0f; });
    };

    // Nothing tuned: the first period already rests.
    EXPECT_TRUE(silent(period()));
    EXPECT_TRUE(stream->resting);

    // Every command wakes the stream; one that leaves nothing to sound lets it rest again.
    p->send(PlayerCommand::SetVolume{0.5f});
    EXPECT_FALSE(stream->resting);
    // `wakes` counts wake-ups of the fake stream; a single command wakes it once.
    EXPECT_EQ(stream->wakes, 1);
    period();
    EXPECT_TRUE(stream->resting);

    // Tuning plays static until the station's audio comes: no rest.
    p->send(PlayerCommand::Tune{});
    // Static sounds with no source and no audio yet, so every one of these periods carries sound.
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(silent(period()));
    EXPECT_FALSE(stream->resting);

    // A station plays, then stops: the fade-out and the static's ramp down are heard to
    // the end (25 ms, three periods), and only then does the stream rest.
    p->send(PlayerCommand::SetSource{stereo_ring(48000, 0.5f, 0.5f, 96000), 1});
    // Five periods put the source past its 25 ms fade-in, so it plays at full level.
    for (int i = 0; i < 5; ++i) period();
    EXPECT_FALSE(stream->resting);
    p->send(PlayerCommand::SetSource{nullptr, 0});
    int sounding = 0;
    // The bound of 10 keeps the loop finite if the stream never rests; the count is checked right
    // after.
    while (!stream->resting && sounding < 10) {
        EXPECT_FALSE(silent(period()));
        ++sounding;
    }
    // The 25 ms tail is 1200 frames. Two periods (960 frames) fall short and three (1440) cover
    // it, so the stream rests after exactly three sounding periods.
    EXPECT_EQ(sounding, 3);
    EXPECT_TRUE(silent(period()));

    // Without the static, a tuned station that has not sent audio yet may rest: its
    // ring comes with a command.
    p->send(PlayerCommand::SetFmSound{false});
    p->send(PlayerCommand::Tune{});
    period();
    EXPECT_TRUE(stream->resting);

    // A time-shift buffer keeps the stream going even while paused: the recorder
    // takes the silence and the live ring must be drained.
    p->send(PlayerCommand::AttachTimeshift{std::make_shared<EmptyTimeshift>(), std::make_shared<PlayCursor>()});
    p->send(PlayerCommand::SetPaused{true});
    for (int i = 0; i < 3; ++i) period();
    EXPECT_FALSE(stream->resting);
}

TEST(Player, MapsStereoOntoTheDeviceChannels) {
    struct Case {
        uint16_t channels;
        std::vector<float> frame;
    };
    // Mono takes the mean of both sides, (0.4 + 0.2) / 2 = 0.3. Stereo passes through. Six
    // channels carry left and right in the first two and zeros in the rest.
    for (const auto& c : {Case{1, {0.3f}}, Case{2, {0.4f, 0.2f}}, Case{6, {0.4f, 0.2f, 0, 0, 0, 0}}}) {
        SCOPED_TRACE(c.channels);
        auto h = host_with({device("out", 48000, c.channels)});
        auto p = Player::create(h, std::nullopt);
        ASSERT_TRUE(p);
        p->send(PlayerCommand::SetFmSound{false});
        p->send(PlayerCommand::SetSource{stereo_ring(48000, 0.4f, 0.2f, 96000), 1});
        auto stream = h->running();
        for (int i = 0; i < 3; ++i) stream->period(480);
        auto buf = stream->period(480);
        ASSERT_EQ(buf.size(), 480u * c.channels);
        for (std::size_t ch = 0; ch < c.channels; ++ch) {
            EXPECT_FLOAT_EQ(buf[ch], c.frame[ch]);
            // The last frame is checked too, so the mapping holds across the whole period and not
            // just at its start.
            EXPECT_FLOAT_EQ(buf[buf.size() - c.channels + ch], c.frame[ch]);
        }
    }
}

TEST(Player, AskForTenMillisecondPeriodsWhenTheDeviceAllowsThem) {
    struct Case {
        uint32_t rate;
        std::optional<audio::BufferRange> range;
        std::optional<uint32_t> period;
    };
    // 48000 / 100 = 480 and 44100 / 100 = 441 frames. A minimum of 512 frames cannot hold 480, and
    // a device with no range offers nothing to ask for; in both cases no period is requested.
    for (const auto& c : {Case{48000, audio::BufferRange{16, 8192}, 480}, Case{44100, audio::BufferRange{16, 8192}, 441},
                          Case{48000, audio::BufferRange{512, 8192}, std::nullopt}, Case{48000, std::nullopt, std::nullopt}}) {
        auto d = device("out", c.rate);
        d.config.buffer_range = c.range;
        auto h = host_with({d});
        auto p = Player::create(h, std::nullopt);
        ASSERT_TRUE(p);
        EXPECT_EQ(h->running()->config.period_frames, c.period) << c.rate;
        // The player's rate follows the device's default rate when no rate is wished for.
        EXPECT_EQ(p->rate(), c.rate);
    }
}

TEST(Player, ChoosesAFloatConfiguration) {
    using audio::ConfigRange;
    using audio::SampleFormat;
    struct Case {
        const char* what;
        audio::DeviceConfig def;
        std::vector<ConfigRange> ranges;
        std::optional<uint32_t> wish;
        uint32_t rate;
        uint16_t channels;
    };
    const audio::DeviceConfig def44{2, 44100, SampleFormat::F32, std::nullopt};
    for (const auto& c : {
             // Each case shows which rate and channel count win. With no wish, the default stays
             // even though a 6-channel range exists. A wished rate taken from a range prefers the
             // default's channel count. Between equal ranges the later one wins. An S16 range is
             // skipped, and when the F32 range cannot reach 48000, the default's 44100 stays.
             Case{"default fits", def44, {}, 44100, 44100, 2},
             Case{"no wish", def44, {{6, 8000, 192000, SampleFormat::F32, {}}}, std::nullopt, 44100, 2},
             Case{"a range keeps the wished rate, same channels preferred", def44,
                  {{2, 8000, 192000, SampleFormat::F32, {}}, {6, 8000, 192000, SampleFormat::F32, {}}}, 48000, 48000, 2},
             Case{"last equal range wins", def44,
                  {{6, 8000, 48000, SampleFormat::F32, {}}, {8, 8000, 48000, SampleFormat::F32, {}}}, 48000, 48000, 8},
             Case{"no float range at the rate", def44,
                  {{2, 8000, 192000, SampleFormat::S16, {}}, {2, 8000, 44100, SampleFormat::F32, {}}}, 48000, 44100, 2},
         }) {
        SCOPED_TRACE(c.what);
        // The spec's fields are a name, the default config and the list of supported ranges.
        FakeDeviceSpec spec{"d", c.def, c.ranges};
        FakeHost h;
        h.devices = {spec};
        auto d = h.default_device();
        auto cfg = output::choose_config(*d, c.wish);
        ASSERT_TRUE(cfg) << cfg.error().fmt();
        EXPECT_EQ(cfg->rate, c.rate);
        EXPECT_EQ(cfg->channels, c.channels);
        EXPECT_EQ(cfg->format, SampleFormat::F32);
    }
    // A default in S16 with no ranges leaves no float configuration, and the error is of the
    // Playback kind.
    FakeHost h;
    h.devices = {FakeDeviceSpec{"d", {2, 48000, SampleFormat::S16, std::nullopt}, {}}};
    auto cfg = output::choose_config(*h.default_device(), std::nullopt);
    ASSERT_FALSE(cfg);
    EXPECT_EQ(cfg.error().fmt(), "unsupported sample format i16");
    EXPECT_EQ(cfg.error().kind(), ErrorKind::Playback);
}

TEST(Player, OpeningFallsBackToTheDefaultDevice) {
    {
        auto h = host_with({device("speakers")});
        auto p = Player::create(h, std::string("usb"));
        ASSERT_TRUE(p);
        // The output's `device_name` stays empty because the requested "usb" was not present and
        // the default was used instead.
        EXPECT_EQ(p->output().device_name, std::nullopt);
        EXPECT_EQ(h->running()->device, std::optional<std::string>("speakers"));
        h->devices.push_back(device("usb"));  // plugged in later
        // Once "usb" appears in the listing, the device watch switches to it and reports
        // Kind::Using with its name.
        EXPECT_EQ(p->watch_device([&] { return h->names(); }), (WatchOutcome{Kind::Using, "usb"}));
        EXPECT_EQ(h->running()->device, std::optional<std::string>("usb"));
    }
    {
        auto broken = device("usb");
        // Building the stream fails for this device, so opening falls back to "speakers".
        broken.fail_build = true;
        auto h = host_with({device("speakers"), broken});
        auto p = Player::create(h, std::string("usb"));
        ASSERT_TRUE(p);
        EXPECT_EQ(h->running()->device, std::optional<std::string>("speakers"));
    }
    {
        // The requested device fails to start and the host has no default, so no fallback exists
        // and creation fails.
        auto h = host_with({device("usb")}, std::nullopt);
        h->devices[0].fail_start = true;
        auto p = Player::create(h, std::string("usb"));
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error().fmt(), "no default output device");
    }
    {
        auto h = host_with({device("speakers")});
        h->devices[0].fail_start = true;
        auto p = Player::create(h, std::nullopt);
        ASSERT_FALSE(p);
        // With no device requested, the default's start failure is returned as it stands.
        EXPECT_EQ(p.error().fmt(), "start refused");
    }
}

TEST(Player, ListsTheDefaultFirstAndEachNameOnce) {
    // The spec with an empty name is left out and the second "a" is dropped; index 1 makes "b" the
    // default, which is listed first.
    auto h = host_with({device("a"), device("b"), FakeDeviceSpec{}, device("a")}, 1);
    EXPECT_EQ(output::list_devices(*h), (std::vector<std::string>{"b", "a"}));
    h->fail_enumeration = true;
    // When enumeration fails, the default device is still listed.
    EXPECT_EQ(output::list_devices(*h), (std::vector<std::string>{"b"}));
}

TEST(Player, SwitchingKeepsTheMixerAndChangesRateOnlyWhenItMust) {
    auto hdmi_44 = device("hdmi", 44100);
    auto usb_44_with_48 = device("usb", 44100, 2);
    // The default config is 44100 Hz, but this range spans 8000 to 96000 Hz and so includes the
    // player's current 48000.
    usb_44_with_48.ranges = {{2, 8000, 96000, audio::SampleFormat::F32, audio::BufferRange{16, 8192}}};
    auto h = host_with({device("speakers"), hdmi_44, usb_44_with_48});
    auto p = Player::create(h, std::nullopt);
    ASSERT_TRUE(p);
    p->send(PlayerCommand::SetVolume{0.3f});
    h->running()->period(480);
    // Kept so the check after both switches can show the same mixer object survived them.
    auto mixer = p->output().mixer;

    ASSERT_TRUE(p->set_device(std::string("usb")));
    EXPECT_EQ(p->rate(), 48000u);  // the device offers the current rate
    // The rate did not change, so no rate change is reported.
    EXPECT_EQ(p->take_rate_changed(), std::nullopt);
    EXPECT_EQ(h->running()->device, std::optional<std::string>("usb"));
    EXPECT_EQ(h->running()->config.rate, 48000u);

    ASSERT_TRUE(p->set_device(std::string("hdmi")));
    EXPECT_EQ(p->rate(), 44100u);
    // The rate change is reported once; the second take finds nothing.
    EXPECT_EQ(p->take_rate_changed(), std::optional<uint32_t>(44100));
    EXPECT_EQ(p->take_rate_changed(), std::nullopt);
    EXPECT_EQ(p->output().mixer, mixer);
    // The fade is 25 ms of the new rate: 44100 × 0.025 = 1102.5, truncated to 1102, against 1200
    // at 48000.
    EXPECT_EQ(mixer->mixer.fade_frames, 1102u);
    EXPECT_EQ(mixer->mixer.volume, 0.3f);
    EXPECT_EQ(p->watch().requested, std::optional<std::string>("hdmi"));
    EXPECT_EQ(p->watch().actual, std::optional<std::string>("hdmi"));
    // The fake host holds streams by weak pointer, so an expired first entry shows the old stream
    // was destroyed.
    EXPECT_EQ(h->streams.front().lock(), nullptr);  // the first stream is gone
}

TEST(Player, AFailedSwitchResumesTheOldDeviceAtItsRate) {
    auto bad = device("hdmi", 44100);
    bad.fail_start = true;
    auto h = host_with({device("speakers"), bad});
    auto p = Player::create(h, std::nullopt);
    ASSERT_TRUE(p);
    auto before = h->running();
    auto r = p->set_device(std::string("hdmi"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().fmt(), "start refused");
    // The stream that was running before the failed switch is running again.
    EXPECT_EQ(h->running(), before);
    EXPECT_EQ(p->rate(), 48000u);
    EXPECT_EQ(p->output().mixer->mixer.rate, 48000u);
    EXPECT_EQ(p->output().mixer->mixer.fade_frames, 1200u);
    EXPECT_EQ(p->take_rate_changed(), std::nullopt);
    // A switch that failed leaves no request behind for the watch to retry.
    EXPECT_EQ(p->watch().requested, std::nullopt);
}

TEST(Player, TheWatchMovesToTheDefaultAndBack) {
    auto h = host_with({device("speakers"), device("usb")});
    auto p = Player::create(h, std::string("usb"));
    ASSERT_TRUE(p);
    auto list = [&] { return h->names(); };
    // The requested device is the one in use, so there is nothing to do.
    EXPECT_EQ(p->watch_device(list).kind, Kind::Nothing);

    h->devices.pop_back();  // unplugged
    // The device in use left the listing, so the player moves to the default and reports the loss
    // once; the next call finds nothing to do.
    EXPECT_EQ(p->watch_device(list).kind, Kind::DeviceLost);
    EXPECT_EQ(h->running()->device, std::optional<std::string>("speakers"));
    EXPECT_EQ(p->watch_device(list).kind, Kind::Nothing);

    h->devices.push_back(device("usb"));
    EXPECT_EQ(p->watch_device(list), (WatchOutcome{Kind::Using, "usb"}));

    // A failure while the device stays listed reopens it quietly.
    h->running()->raise(audio::StreamErrorKind::DeviceBusy);
    const int builds = h->builds;
    EXPECT_EQ(p->watch_device(list).kind, Kind::Nothing);
    EXPECT_EQ(h->builds, builds + 1);
    EXPECT_EQ(h->running()->device, std::optional<std::string>("usb"));
}

TEST(Player, AFailedReturnIsNotRetriedForThirtySeconds) {
    auto h = host_with({device("speakers"), device("usb")});
    h->devices[1].fail_start = true;
    auto p = Player::create(h, std::string("usb"));  // falls back to speakers
    ASSERT_TRUE(p);
    auto list = [&] { return h->names(); };
    const auto t0 = std::chrono::steady_clock::now();

    int builds = h->builds;
    // The watch passed the time to judge the retry by; this first call tries "usb", fails, and
    // arms a retry.
    EXPECT_EQ(p->watch_device(list, t0).kind, Kind::Nothing);
    EXPECT_EQ(h->builds, builds + 1);  // tried and failed
    ASSERT_TRUE(p->watch().retry);
    // At 10 s and 29 s after the failure no new build is attempted.
    for (auto later : {10s, 29s}) {
        EXPECT_EQ(p->watch_device(list, t0 + later).kind, Kind::Nothing);
        EXPECT_EQ(h->builds, builds + 1) << later.count();
    }
    h->devices[1].fail_start = false;
    // At 30 s the retry runs; the device now starts, and the player moves to it.
    EXPECT_EQ(p->watch_device(list, t0 + 30s), (WatchOutcome{Kind::Using, "usb"}));

    // Dropping out of the list and coming back allows an early retry.
    h->devices[1].fail_start = true;
    h->running()->raise(audio::StreamErrorKind::DeviceNotAvailable);
    // Reopening "usb" fails, so the player goes to the default and reports the device lost.
    EXPECT_EQ(p->watch_device(list, t0 + 31s).kind, Kind::DeviceLost);  // reopen failed: default
    builds = h->builds;
    // A copy of the spec, so the same device can be put back after it is removed.
    auto usb = h->devices[1];
    h->devices.pop_back();
    EXPECT_EQ(p->watch_device(list, t0 + 33s).kind, Kind::Nothing);
    // An unlisted device is not tried at all.
    EXPECT_EQ(h->builds, builds);
    usb.fail_start = false;
    h->devices.push_back(usb);
    // Only 4 s after the last failure, but the device left and came back, so it is tried at once.
    EXPECT_EQ(p->watch_device(list, t0 + 35s), (WatchOutcome{Kind::Using, "usb"}));
}

TEST(Player, WithTheDefaultChosenFailuresHealSilently) {
    auto h = host_with({device("speakers")});
    auto p = Player::create(h, std::nullopt);
    ASSERT_TRUE(p);
    auto list = [&] { return h->names(); };
    const int builds = h->builds;
    for (auto benign : {audio::StreamErrorKind::Xrun, audio::StreamErrorKind::Rerouted,
                        audio::StreamErrorKind::RealtimeDenied}) {
        h->running()->raise(benign);
        EXPECT_EQ(p->watch_device(list).kind, Kind::Nothing);
    }
    EXPECT_EQ(h->builds, builds);
    auto old = h->running();
    // A Backend error rebuilds the stream once. The `lost` flag is left false and Nothing is
    // reported because the default is in use.
    old->raise(audio::StreamErrorKind::Backend);
    EXPECT_EQ(p->watch_device(list).kind, Kind::Nothing);
    EXPECT_EQ(h->builds, builds + 1);
    EXPECT_NE(h->running(), old);
    EXPECT_FALSE(p->output().lost->load());
}

// A stream woken from its rest that never calls back, while commands wait for it, takes the
// lost device's road at the device watch: the device in use is reopened, quietly, and what
// waited plays there. One that called back is left alone, however late the watch looks.
TEST(Player, AStreamSilentAfterAWakeIsReopenedAsALostOne) {
    constexpr auto limit = 300ms;
    // Runs once with the default (an empty request) and once with "usb" requested.
    for (const std::optional<std::string>& requested : {std::optional<std::string>(), std::optional<std::string>("usb")}) {
        SCOPED_TRACE(requested.value_or("default"));
        auto h = host_with({device("speakers"), device("usb")});
        auto p = Player::create(h, requested, {}, OutputTimings{.silent_after_wake = limit});
        ASSERT_TRUE(p);
        auto list = [&] { return h->names(); };
        auto first = h->running();
        const std::string in_use = *first->device;
        const int builds = h->builds;
        first->period(480);
        // With nothing to play, one period is enough to put the stream at rest.
        ASSERT_TRUE(first->resting);

        p->send(PlayerCommand::SetFmSound{false});
        // The command woke the stream and this period called back, so the watch must not treat it
        // as silent however long it waits.
        first->period(480);
        ASSERT_TRUE(first->resting);
        std::this_thread::sleep_for(limit + 50ms);
        EXPECT_EQ(p->watch_device(list).kind, Kind::Nothing);
        EXPECT_EQ(h->builds, builds) << "it called back";

        p->send(PlayerCommand::SetSource{stereo_ring(48000, 0.5f, 0.5f, 96000), 9});
        // Right after the wake, less time than the limit has passed, so no rebuild yet.
        EXPECT_EQ(p->watch_device(list).kind, Kind::Nothing);
        EXPECT_EQ(h->builds, builds) << "not silent for long yet";
        // The stream was woken and never called back for longer than the limit, so the watch
        // rebuilds it on the device in use.
        std::this_thread::sleep_for(limit + 50ms);
        EXPECT_EQ(p->watch_device(list).kind, Kind::Nothing);
        EXPECT_EQ(h->builds, builds + 1);
        auto second = h->running();
        ASSERT_TRUE(second);
        EXPECT_NE(second, first);
        EXPECT_EQ(second->device, std::optional<std::string>(in_use));
        // The request is unchanged by the quiet reopen: empty for the default, "usb" otherwise.
        EXPECT_EQ(p->watch().actual, requested);
        // The source sent before the reopen plays on the new stream and reports its token once the
        // fade-in is past.
        for (int i = 0; i < 3; ++i) second->period(480);
        const auto report = p->take_report();
        ASSERT_TRUE(report);
        EXPECT_EQ(report->token, 9u);
        // The new stream called back, so a further watch leaves it alone.
        EXPECT_EQ(p->watch_device(list).kind, Kind::Nothing);
        EXPECT_EQ(h->builds, builds + 1);
    }
}

TEST(Player, CommandsSentDuringASwitchReachTheNewStream) {
    auto h = host_with({device("speakers"), device("usb")});
    auto p = Player::create(h, std::nullopt);
    ASSERT_TRUE(p);
    p->send(PlayerCommand::SetFmSound{false});
    p->send(PlayerCommand::SetSource{stereo_ring(48000, 0.5f, 0.5f, 96000), 3});
    // Both commands were sent before the switch; the report from the new stream shows they were
    // carried over.
    ASSERT_TRUE(p->set_device(std::string("usb")));
    auto stream = h->running();
    for (int i = 0; i < 3; ++i) stream->period(480);
    auto report = p->take_report();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->token, 3u);
}

}  // namespace
}  // namespace sm

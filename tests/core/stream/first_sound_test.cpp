// The whole way from a station to the speaker: the local icecast MP3 mount
// through the engine, the PCM ring and the player into a PulseAudio null
// sink, whose monitor must carry the source's 1 kHz tone at its level.

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "core/stream/engine.hpp"
#include "core/media/output.hpp"
#include "tests/support/icecast.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/stream_events.hpp"
#include "tests/support/temp_dir.hpp"

using namespace std::chrono_literals;
using namespace sm;
namespace pulse = test::pulse;

TEST(FirstSound, IcecastMp3ThroughEngineAndPlayerReachesTheSink) {
    ::unsetenv("http_proxy");
    auto server = pulse::Server::start();
    ASSERT_NE(server, nullptr) << "PulseAudio did not start";
    test::Icecast ice;
    ASSERT_TRUE(ice.start({.tones = {test::Tone::Mp3}, .wait_for_audio = true}));

    auto player = Player::create(audio::pulse_host(), std::string("radio_48k"));
    ASSERT_TRUE(player) << player.error().fmt();
    ASSERT_EQ(player->rate(), 48000u);
    player->send(PlayerCommand::SetFmSound{false});  // no static between stations in the capture

    test::TempDir dir;
    auto engine = Engine::create(dir / "resolve.json", player->rate());
    ASSERT_TRUE(engine);
    auto capture = pulse::Capture::start("radio_48k", 48000, server->dir() / "first_sound.raw");
    ASSERT_TRUE(capture);

    auto log = std::make_shared<test::EventLog>();
    Station station;
    station.id = "ice:mp3";
    station.name = "Tone";
    station.url = ice.url(test::Tone::Mp3);
    auto handle = Engine::start_stream((*engine)->context(), station, log->callback());
    player->send(PlayerCommand::SetSource{handle.ring, 1});

    ASSERT_TRUE(log->wait_for<stream_event::Playing>(20s)) << log->kinds();
    // The output holds back until the start buffer (1 s) is there, then reports.
    std::optional<StartReport> report;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!(report = player->take_report()) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(report) << "the output never started";
    EXPECT_EQ(report->token, 1u);
    std::this_thread::sleep_for(2500ms);
    const auto samples = capture->finish();

    const auto st = pulse::analyse(samples, 48000);
    EXPECT_GE(st.sounding_seconds, 2.0);
    EXPECT_NEAR(st.frequency, 1000.0, 5.0);
    // The sources' 1/8 mono sine reaches stereo at -3 dB.
    const double level = 0.125 / std::sqrt(2.0);
    EXPECT_NEAR(st.peak, level, 0.015);
    EXPECT_NEAR(st.rms, level / std::sqrt(2.0), 0.01);
    EXPECT_EQ(log->count<stream_event::Failed>(), 0);
}

// One station played through the engine and a Player into the null sink while its monitor is
// recorded, and the check that the recording holds the tone with the expected codec.

#include "tests/support/sink_play.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "core/media/output.hpp"
#include "core/stream/engine.hpp"
#include "tests/support/stream_events.hpp"
#include "tests/support/temp_dir.hpp"

namespace sm::test {

Heard play_into_sink(const std::string& url, std::chrono::milliseconds record, std::chrono::milliseconds start_limit) {
    Heard heard;
    auto player = Player::create(audio::pulse_host(), std::string("radio_48k"));
    if (!player) return heard;
    player->send(PlayerCommand::SetFmSound{false});  // no static between stations in the recording
    TempDir dir;
    auto engine = Engine::create(dir / "resolve.json", player->rate());
    if (!engine) return heard;
    auto log = std::make_shared<EventLog>();
    Station station;
    station.id = "sink:1";
    station.name = "Sink";
    station.url = url;
    std::optional<StreamHandle> handle = Engine::start_stream((*engine)->context(), station, log->callback());
    player->send(PlayerCommand::SetSource{handle->ring, 1});

    const auto end = std::chrono::steady_clock::now() + start_limit;
    std::optional<StartReport> report;
    // A short stream may end (Failed "Ended") before the output starts; one that fails first never will.
    while (!(report = player->take_report()) && std::chrono::steady_clock::now() < end &&
           !(log->count<stream_event::Failed>() && !log->count<stream_event::Playing>()))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (report && report->token == 1) {
        heard.started = true;
        auto capture = pulse::Capture::start("radio_48k", 48000, dir / "heard.raw");
        if (capture) {
            std::this_thread::sleep_for(record);
            heard.samples = capture->finish();
            heard.tone = pulse::analyse(heard.samples, 48000);
        }
    }
    for (const auto& e : log->entries()) {
        if (auto* i = std::get_if<stream_event::Info>(&e.event); i && !heard.info) heard.info = i->info;
        if (auto* f = std::get_if<stream_event::Failed>(&e.event); f && !heard.failed) heard.failed = f->text;
    }
    heard.kinds = log->kinds();
    return heard;
}

namespace {

// The right channel in the left one's place (analyse reads the left).
std::vector<float> right_channel(const std::vector<float>& stereo) {
    std::vector<float> out(stereo.size());
    for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) out[i] = out[i + 1] = stereo[i + 1];
    return out;
}

}  // namespace

void expect_tone(const Heard& heard, const std::string& codec, const std::string& what) {
    ASSERT_TRUE(heard.started) << what << ": " << heard.kinds << " " << heard.failed.value_or("");
    ASSERT_TRUE(heard.info) << what;
    EXPECT_EQ(heard.info->codec, codec) << what;
    // Of the 2 s recorded: the capture's own start and a loaded machine's lost blocks take up to
    // a few tenths; a stream that stalls or plays silence loses far more.
    EXPECT_GE(heard.tone.sounding_seconds, 1.5) << what;
    EXPECT_NEAR(heard.tone.frequency, 1000.0, 5.0) << what;
    // Level by the sounding part's RMS, which a lost block (a busy machine's
    // recorder) does not bend; the AAC encoder overshoots at its onset.
    EXPECT_NEAR(heard.tone.rms, 0.125 / std::sqrt(2.0), 0.01) << what;
    EXPECT_NEAR(pulse::analyse(right_channel(heard.samples), 48000).rms, 0.125 / std::sqrt(2.0), 0.01) << what;
    EXPECT_LT(heard.tone.peak, 0.125 * 1.35) << what;
}

}  // namespace sm::test

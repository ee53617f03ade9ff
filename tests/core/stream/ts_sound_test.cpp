// MPEG transport streams made by `ffmpeg -f mpegts` (AAC in ADTS, AAC in
// LATM, MPEG Layer II, AC-3), served as video/mp2t in real time by a loopback
// HTTP server and played through Engine::start_stream into a PulseAudio null
// sink; the service name ffmpeg writes is read back; a stream of video only
// fails.

#include <gtest/gtest.h>

#include <thread>

#include "core/media/hls.hpp"
#include "core/stream/engine.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/sink_play.hpp"
#include "tests/support/stream_events.hpp"
#include "tests/support/temp_dir.hpp"

using namespace std::chrono_literals;
using namespace sm;

namespace {

// Length in seconds of each tone file made below, and also the span over which the server spreads
// each file's bytes, so a file plays out at about its own speed.
constexpr double seconds = 6.0;

// Built from the byte range rather than as a C string, so the binary transport stream keeps its
// zero bytes.
std::string read_text(const std::filesystem::path& p) {
    auto b = test::read_bytes(p);
    return std::string(b.begin(), b.end());
}

// Serves each file at the pace of its own duration (after half a second at once).
void serve_in_real_time(test::HttpServer& http, std::map<std::string, std::string> files) {
    // The capture group picks the file by name, so "/mp2.ts" serves files["mp2"], and a name not
    // in the map gets a 404.
    http.server().Get(R"(/(\w+)\.ts)", [files](const httplib::Request& req, httplib::Response& res) {
        auto it = files.find(req.matches[1].str());
        if (it == files.end()) {
            res.status = 404;
            return;
        }
        const std::string body = it->second;
        const auto start = std::chrono::steady_clock::now();
        // The provider is called again and again with `offset`, the bytes already sent, until it
        // calls done() or returns false.
        res.set_chunked_content_provider("video/mp2t", [body, start](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
                sink.done();
                return true;
            }
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Bytes per second if the whole body lasts `seconds`: a 600000-byte file gives 100000
            // B/s, so 50000 bytes may go at once and 150000 by one second in.
            const double rate = static_cast<double>(body.size()) / seconds;
            const auto allowed = static_cast<std::size_t>((elapsed + 0.5) * rate);
            // Ahead of the pace, it waits 20 ms; returning is_writable() ends the provider once
            // the client has gone.
            if (allowed <= offset) {
                std::this_thread::sleep_for(20ms);
                return sink.is_writable();
            }
            // Sends what the pace allows, but never past the end of the body nor more than 16384
            // bytes a call.
            const std::size_t n = std::min({allowed - offset, body.size() - offset, std::size_t(16384)});
            return sink.write(body.data() + offset, n);
        });
    });
}

}  // namespace

TEST(TsSound, FfmpegTransportStreamsPlayTheTone) {
    ::unsetenv("http_proxy");
    auto pulse = test::pulse::Server::start();
    ASSERT_NE(pulse, nullptr) << "PulseAudio did not start";
    test::TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> codec;
        const char* info;
    } cases[] = {
        {"adts", {"-c:a", "aac", "-b:a", "96k"}, "AAC"},
        {"latm", {"-c:a", "aac", "-b:a", "96k", "-mpegts_flags", "latm"}, "AAC"},
        {"mp2", {"-c:a", "mp2", "-b:a", "192k"}, "MP2"},
        {"ac3", {"-c:a", "ac3", "-b:a", "192k"}, "AC-3"},
    };
    std::map<std::string, std::string> files;
    for (const auto& c : cases) {
        auto args = c.codec;
        // Every case gets the same service name and the mpegts muxer, so only the audio codec
        // differs between files.
        for (std::string a : {"-metadata", "service_name=Tone Radio", "-f", "mpegts"}) args.push_back(a);
        const auto path = dir / (std::string(c.name) + ".ts");
        ASSERT_TRUE(test::make_tone(path, args, seconds)) << c.name;
        files[c.name] = read_text(path);
        // The name is sought only in the first 4096 bytes, where ffmpeg's service table must
        // already appear.
        EXPECT_EQ(hls::ts_service_name(files[c.name].substr(0, 4096)), "Tone Radio") << c.name;
    }
    // Two seconds of test-pattern video with no audio stream, served beside the tone files.
    ASSERT_TRUE(test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "2", "-c:v",
                                  "mpeg2video", "-f", "mpegts", (dir / "video.ts").string()}));
    files["video"] = read_text(dir / "video.ts");
    test::HttpServer http;
    serve_in_real_time(http, files);
    http.start();

    for (const auto& c : cases) {
        // Each stream plays into the sink for two seconds; the info text names the codec the
        // player is expected to report.
        auto heard = test::play_into_sink(http.url("/" + std::string(c.name) + ".ts"), 2s);
        test::expect_tone(heard, c.info, c.name);
        EXPECT_EQ(heard.failed, std::nullopt) << c.name;
    }

    // A program of video only: no audio to extract.
    test::TempDir data;
    auto engine = Engine::create(data / "resolve.json", 48000);
    ASSERT_TRUE(engine);
    auto log = std::make_shared<test::EventLog>();
    Station s;
    s.id = "ts:video";
    s.url = http.url("/video.ts");
    auto handle = Engine::start_stream((*engine)->context(), s, log->callback());
    auto failed = log->wait_for<stream_event::Failed>(20s);
    ASSERT_TRUE(failed) << log->kinds();
    // The video-only stream must fail with this text, and the log must hold that failure alone and
    // nothing before it.
    EXPECT_EQ(test::failed_text(*failed), "Unsupported format");
    EXPECT_EQ(log->kinds(), "Failed");
}

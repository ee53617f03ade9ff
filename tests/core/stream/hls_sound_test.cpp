// HLS made by the ffmpeg command line, served by a loopback HTTP server and
// played through Engine::start_stream into a PulseAudio null sink: transport
// stream segments with AAC and with MP3, fragmented MP4, AES-128 with the key
// over HTTP, byte ranges of a single file, and a master playlist of two
// variants. Each must sound the source's 1 kHz tone at its level.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "tests/support/fixtures.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/sink_play.hpp"
#include "tests/support/temp_dir.hpp"

using namespace std::chrono_literals;
using namespace sm;

namespace {

// Length in seconds of the tone each stream is made from; with the one-second segment time passed
// by make_hls, each playlist holds about four segments.
constexpr double seconds = 4.0;

// Adds the HLS muxer options after the caller's codec and segment options, then has make_tone
// write the playlist named `playlist` into `dir`; the VOD type gives a finished playlist, which a
// played stream ends on.
bool make_hls(const std::filesystem::path& dir, std::vector<std::string> args, const std::string& playlist) {
    std::filesystem::create_directories(dir);
    std::vector<std::string> all = {"-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod"};
    args.insert(args.end(), all.begin(), all.end());
    return test::make_tone(dir / playlist, args, seconds);
}

}  // namespace

TEST(HlsSound, FfmpegMadeStreamsPlayTheTone) {
    ::unsetenv("http_proxy");
    auto pulse = test::pulse::Server::start();
    ASSERT_NE(pulse, nullptr) << "PulseAudio did not start";
    test::TempDir dir;
    const auto root = dir.path();
    const std::vector<std::string> aac = {"-c:a", "aac", "-b:a", "96k"};
    // Takes `a` by value, so the shared AAC options stay as they are for the later cases.
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    ASSERT_TRUE(make_hls(root / "ts", with(aac, {"-hls_segment_filename", (root / "ts/seg%d.ts").string()}),
                         "index.m3u8"));
    ASSERT_TRUE(make_hls(root / "mp3",
                         {"-c:a", "libmp3lame", "-b:a", "128k", "-hls_segment_filename",
                          (root / "mp3/seg%d.ts").string()},
                         "index.m3u8"));
    ASSERT_TRUE(make_hls(root / "fmp4",
                         with(aac, {"-hls_segment_type", "fmp4", "-hls_segment_filename",
                                    (root / "fmp4/seg%d.m4s").string()}),
                         "index.m3u8"));
    std::filesystem::create_directories(root / "aes");
    // Sixteen bytes make the AES-128 key; the key info file's first line is the URI written into
    // the playlist, and the second is the file ffmpeg reads the key from.
    std::ofstream(root / "aes/key.bin") << "0123456789abcdef";
    std::ofstream(root / "aes/keyinfo") << "key.bin\n" << (root / "aes/key.bin").string() << "\n";
    ASSERT_TRUE(make_hls(root / "aes",
                         with(aac, {"-hls_key_info_file", (root / "aes/keyinfo").string(), "-hls_segment_filename",
                                    (root / "aes/seg%d.ts").string()}),
                         "index.m3u8"));
    // One media file for the whole stream, so the playlist addresses its segments as byte ranges.
    ASSERT_TRUE(make_hls(root / "single", with(aac, {"-hls_flags", "single_file"}), "index.m3u8"));
    // Maps the audio twice and encodes the copies at 64k and 128k; the stream map makes two
    // variants, v0 and v1, under one master playlist.
    ASSERT_TRUE(make_hls(root / "master",
                         {"-map", "0:a", "-map", "0:a", "-c:a", "aac", "-b:a:0", "64k", "-b:a:1", "128k",
                          "-master_pl_name", "master.m3u8", "-var_stream_map", "a:0 a:1", "-hls_segment_filename",
                          (root / "master/v%v_%d.ts").string()},
                         "v%v.m3u8"));
    std::filesystem::remove(root / "aes/key.bin");  // served by the route below, not from the folder
    std::filesystem::remove(root / "aes/keyinfo");

    test::HttpServer http;
    http.server().set_file_extension_and_mimetype_mapping("m3u8", "application/vnd.apple.mpegurl");
    http.server().set_file_extension_and_mimetype_mapping("m4s", "video/iso.segment");
    // The playlist's relative key URI resolves to this path; with the file removed, this route
    // answers it with the same bytes.
    http.server().Get("/aes/key.bin", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("0123456789abcdef", "application/octet-stream");
    });
    // Serves the whole temp root, so each case's folder is reachable under its own name.
    ASSERT_TRUE(http.server().set_mount_point("/", root.string()));
    http.start();

    struct Case {
        const char* path;
        const char* codec;
    } cases[] = {
        {"/ts/index.m3u8", "AAC"},   {"/mp3/index.m3u8", "MP3"},       {"/fmp4/index.m3u8", "AAC"},
        {"/aes/index.m3u8", "AAC"},  {"/single/index.m3u8", "AAC"},     {"/master/master.m3u8", "AAC"},
    };
    for (const auto& c : cases) {
        // Clearing before every case leaves only the master case's requests in the log after the
        // loop, since that case runs last.
        http.clear_log();
        auto heard = test::play_into_sink(http.url(c.path), 2s);
        test::expect_tone(heard, c.codec, c.path);
        // A stream that never failed passes, and the only failure accepted is "Ended", the end of
        // a finished playlist.
        EXPECT_EQ(heard.failed.value_or("Ended"), "Ended") << c.path;
    }
    // The master playlist's higher audio-only variant was the one played.
    bool higher = false, lower = false;
    // Requests for v1 files show the 128k variant was fetched, and none for v0 show the 64k one
    // never was.
    for (const auto& t : http.targets()) {
        higher = higher || t.starts_with("/master/v1");
        lower = lower || t.starts_with("/master/v0");
    }
    EXPECT_TRUE(higher);
    EXPECT_FALSE(lower);
}

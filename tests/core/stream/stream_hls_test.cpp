// HLS and transport streams through the stream task: titles from ID3 tags
// and EXTINF lines become Title events once per change, an ended playlist
// ends the stream with "Ended", and dropping the stream's handle stops its
// HLS reader at once.

#include <gtest/gtest.h>

#include <thread>

#include "core/stream/engine.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/hls_server.hpp"
#include "tests/support/stream_events.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/ts_maker.hpp"

using namespace std::chrono_literals;
using namespace sm;
using test::EventLog;
using test::HlsServer;

namespace {

// `n` pieces of an ADTS AAC tone, cut at frame boundaries, about a second each.
std::vector<std::string> adts_pieces(std::size_t n) {
    test::TempDir dir;
    if (!test::make_tone(dir / "tone.aac", {"-c:a", "aac", "-b:a", "64k", "-f", "adts"}, double(n))) return {};
    auto bytes = test::read_bytes(dir / "tone.aac");
    std::vector<std::size_t> starts;
    for (std::size_t pos = 0; pos + 7 <= bytes.size();) {
        starts.push_back(pos);
        pos += ((bytes[pos + 3] & 0x03u) << 11) | (bytes[pos + 4] << 3) | (bytes[pos + 5] >> 5);
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t from = starts[i * starts.size() / n];
        const std::size_t to = i + 1 == n ? bytes.size() : starts[(i + 1) * starts.size() / n];
        out.emplace_back(reinterpret_cast<const char*>(bytes.data()) + from, to - from);
    }
    return out;
}

struct Rig {
    test::TempDir dir;
    std::unique_ptr<Engine> engine;
    EngineContext ctx;
    Rig() {
        ::unsetenv("http_proxy");
        auto e = Engine::create(dir / "resolve.json", 48000);
        if (!e) throw std::runtime_error(e.error().fmt());
        engine = std::move(*e);
        ctx = engine->context();
        ctx.timings.reconnect_window = 1500ms;
        ctx.timings.pauses[0] = 100ms;
    }
    StreamHandle start(const std::string& url, const std::shared_ptr<EventLog>& log) {
        Station s;
        s.id = "hls:1";
        s.url = url;
        return Engine::start_stream(ctx, s, log->callback());
    }
};

std::vector<std::optional<std::string>> titles_of(const EventLog& log) {
    std::vector<std::optional<std::string>> out;
    for (const auto& e : log.entries())
        if (auto* t = std::get_if<stream_event::Title>(&e.event)) out.push_back(t->text);
    return out;
}

}  // namespace

// Segments' ID3 titles win over EXTINF titles; the same title again is not
// reported; the ended playlist ends the stream with "Ended" after it played.
TEST(StreamHls, TitlesOncePerChangeThenEnded) {
    const auto pieces = adts_pieces(6);
    ASSERT_EQ(pieces.size(), 6u);
    const std::string one = "One", two = "Two";
    std::vector<std::string> segments = {test::ts::segment(pieces[0], &one), test::ts::segment(pieces[1], &one),
                                         test::ts::segment(pieces[2]),       test::ts::segment(pieces[3], &two),
                                         test::ts::segment(pieces[4]),       test::ts::segment(pieces[5])};
    HlsServer server(segments, {.live = false, .titles = {"Ignored", std::nullopt, "Two", "x", "Two", "Three"}});
    Rig rig;
    auto log = std::make_shared<EventLog>();
    auto handle = rig.start(server.url(), log);
    auto failed = log->wait_for<stream_event::Failed>(60s);
    ASSERT_TRUE(failed) << log->kinds();
    EXPECT_EQ(test::failed_text(*failed), "Ended");
    EXPECT_EQ(titles_of(*log), (std::vector<std::optional<std::string>>{"One", "Two", "Three"}));
    EXPECT_EQ(log->count<stream_event::Playing>(), 1);
    auto info = log->wait_for<stream_event::Info>(0ms);
    ASSERT_TRUE(info);
    EXPECT_EQ(std::get<stream_event::Info>(info->event).info.codec, "AAC");
    EXPECT_TRUE(log->kinds().starts_with("Title ")) << log->kinds();  // a chunk's title before its audio
}

// A transport stream over HTTP with an ID3 metadata stream: titles once per
// change, before their audio; after the station goes away, "Lost".
TEST(StreamHls, TransportStreamId3Titles) {
    const auto pieces = adts_pieces(4);
    ASSERT_EQ(pieces.size(), 4u);
    const std::string a = "Artist - Song", b = "Other";
    // One segment's packets at a time, as a broadcaster sends them.
    const std::vector<std::string> parts = {test::ts::segment(pieces[0], &a), test::ts::segment(pieces[1], &a),
                                            test::ts::segment(pieces[2], &b), test::ts::segment(pieces[3])};
    test::HttpServer http;
    std::atomic<int> served{0};
    http.server().Get("/radio", [&](const httplib::Request&, httplib::Response& res) {
        if (served++ > 0) {
            res.status = 404;
            return;
        }
        res.set_chunked_content_provider("video/MP2T", [parts](std::size_t, httplib::DataSink& sink) {
            for (const auto& p : parts) {
                if (!sink.write(p.data(), p.size())) return false;
                std::this_thread::sleep_for(200ms);
            }
            sink.done();
            return true;
        });
    });
    http.start();
    Rig rig;
    auto log = std::make_shared<EventLog>();
    auto handle = rig.start(http.url("/radio"), log);
    auto failed = log->wait_for<stream_event::Failed>(60s);
    ASSERT_TRUE(failed) << log->kinds();
    EXPECT_EQ(test::failed_text(*failed), "Lost");
    EXPECT_EQ(titles_of(*log), (std::vector<std::optional<std::string>>{"Artist - Song", "Other"}));
    EXPECT_TRUE(log->kinds().starts_with("Title ")) << log->kinds();
}

// Dropping the handle of a live HLS stream stops its reader: no request
// follows, though the window keeps moving.
TEST(StreamHls, DroppingTheHandleStopsTheReader) {
    const auto pieces = adts_pieces(8);
    ASSERT_EQ(pieces.size(), 8u);
    std::vector<std::string> segments;
    for (const auto& p : pieces) segments.push_back(test::ts::segment(p));
    HlsServer server(segments, {.window = 3, .advance = HlsServer::Advance::Clock, .every = 500ms});
    Rig rig;
    auto log = std::make_shared<EventLog>();
    std::optional<StreamHandle> handle = rig.start(server.url(), log);
    ASSERT_TRUE(log->wait_for<stream_event::Playing>(60s)) << log->kinds();
    std::this_thread::sleep_for(600ms);  // a reload or two
    const auto task = handle->task;
    const auto dropped = HlsServer::Clock::now();
    handle.reset();
    (void)task.join_blocking(std::chrono::steady_clock::now() + 30s);
    EXPECT_TRUE(task.finished());
    // A reader left running asks again every half second to a second. A request already sent at
    // the drop may reach a busy server later, but not a second later.
    std::this_thread::sleep_for(2500ms);
    for (const auto& hit : server.hits()) EXPECT_LT(hit.at, dropped + 1s) << hit.target;
    EXPECT_EQ(log->count<stream_event::Failed>(), 0);
}

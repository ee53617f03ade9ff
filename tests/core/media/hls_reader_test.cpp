// The HLS reader against loopback servers: where it starts, what it fetches
// and in which order (from the servers' request logs), keys, byte ranges,
// initialisation sections, titles, the texts it ends with, and the caps on
// what it reads. The cases that wait out the three-target-duration rule are
// in hls_reader_live_test.

#include "core/media/hls_reader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "core/base/buffer.hpp"
#include "tests/support/hls_server.hpp"
#include "tests/support/raw_server.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/ts_maker.hpp"
#include "tests/support/wait.hpp"

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace sm;
using test::HlsServer;

namespace {

std::vector<std::string> make_segments(std::size_t n, std::size_t size = 1000) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
        std::string s = "segment " + std::to_string(i) + ":";
        s.resize(size, static_cast<char>('a' + i % 26));
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<std::string> seg_targets(std::initializer_list<int> numbers) {
    std::vector<std::string> out;
    for (int n : numbers) out.push_back("/seg" + std::to_string(n) + ".ts");
    return out;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Behind {
    explicit Behind(std::uint32_t n) : saved(buffer::hls_segments_behind.load()) { buffer::hls_segments_behind = n; }
    ~Behind() { buffer::hls_segments_behind = saved; }
    std::uint32_t saved;
};

// A plain server of fixed answers by path, with a request log.
struct Answers {
    test::HttpServer http;
    explicit Answers(std::vector<std::pair<std::string, std::string>> bodies) {
        for (auto& [path, body] : bodies) {
            std::string type = path.ends_with(".m3u8") ? "application/vnd.apple.mpegurl" : "video/mp2t";
            if (path.starts_with("/chunked")) {  // no Content-Length
                http.server().Get(path, [body, type](const httplib::Request&, httplib::Response& res) {
                    res.set_chunked_content_provider(type, [body](std::size_t offset, httplib::DataSink& sink) {
                        if (offset >= body.size()) {
                            sink.done();
                            return true;
                        }
                        sink.write(body.data() + offset, std::min<std::size_t>(65536, body.size() - offset));
                        return true;
                    });
                });
                continue;
            }
            http.server().Get(path, [body, type](const httplib::Request&, httplib::Response& res) {
                res.set_content(body, type);
            });
        }
        http.start();
    }
    std::string url(const std::string& path) const { return http.url(path); }
};

}  // namespace

// Live: `behind` segments before the live edge, or the first of a shorter
// playlist. Ended playlists play from the first segment and end "Ended".
TEST(HlsReader, WhereItStartsAndWhereItEnds) {
    auto runtime = test::new_runtime();
    const auto segs = make_segments(6);
    struct Case {
        bool live;
        std::uint32_t behind;
        std::vector<std::string> want;
        const char* end;
    } cases[] = {
        {true, 2, seg_targets({104, 105}), "No data"},
        {true, 10, seg_targets({100, 101, 102, 103, 104, 105}), "No data"},
        {false, 2, seg_targets({100, 101, 102, 103, 104, 105}), "Ended"},
    };
    for (const auto& c : cases) {
        Behind behind(c.behind);
        HlsServer server(segs, {.first_sequence = 100, .live = c.live});
        // A live reader is stopped once it delivered what it should; it would wait for a reload.
        auto got = test::read_hls(runtime, server.url(), std::nullopt, c.live ? c.want.size() : SIZE_MAX);
        EXPECT_EQ(server.targets(), concat({"/live.m3u8"}, c.want)) << c.behind;
        ASSERT_EQ(got.chunks.size(), c.want.size());
        EXPECT_EQ(got.chunks.back(), segs.back());
        EXPECT_EQ(got.end_text, c.end);
    }
}

// The playlist text the resolver already fetched is used; its address is
// the base for relative segment addresses.
TEST(HlsReader, GivenPlaylistTextIsUsed) {
    auto runtime = test::new_runtime();
    HlsServer server(make_segments(2), {.live = false});
    auto got = test::read_hls(runtime, server.url(), server.playlist());
    EXPECT_EQ(server.targets(), seg_targets({0, 1}));
    EXPECT_EQ(got.chunks.size(), 2u);
    EXPECT_EQ(got.end_text, "Ended");
}

// Titles: the ID3 title of a segment over its EXTINF title; EXTINF titles
// trimmed, white space alone sends nothing; every segment sends its title.
TEST(HlsReader, TitlesFromId3AndExtinf) {
    auto runtime = test::new_runtime();
    const std::string audio = test::ts::adts_frames(4);
    const std::string id3 = "From ID3";
    std::vector<std::string> segs = {test::ts::segment(audio, &id3), test::ts::segment(audio),
                                     test::ts::segment(audio), test::ts::segment(audio),
                                     test::ts::packed_audio(audio, "Packed"), test::ts::segment(audio)};
    HlsServer server(segs, {.live = false,
                            .titles = {"Extinf ignored", "  Padded  ", " \t ", std::nullopt, "x", "Padded"}});
    auto got = test::read_hls(runtime, server.url());
    EXPECT_EQ(got.end_text, "Ended");
    ASSERT_EQ(got.chunks.size(), 6u);
    for (const auto& chunk : got.chunks) EXPECT_EQ(chunk, audio);
    EXPECT_EQ(got.titles, (std::vector<std::string>{"From ID3", "Padded", "Packed", "Padded"}));

    EXPECT_FALSE(hls::extinf_titles_allowed("https://video-weaver.fra05.hls.ttvnw.net/v1/playlist/x.m3u8"));
    EXPECT_TRUE(hls::extinf_titles_allowed("https://ttvnw.net/x.m3u8"));
    EXPECT_TRUE(hls::extinf_titles_allowed("https://a.ttvnw.net.example/x.m3u8"));
    EXPECT_TRUE(hls::extinf_titles_allowed("not an address"));
}

// A key that answers 15 bytes skips its segment (which is then not even
// fetched); the next segment fetches the key again; the key is cached.
// A segment answering 404 twice is skipped; once, it is retried at once.
TEST(HlsReader, KeysAndSegmentFailuresSkipSegments) {
    auto runtime = test::new_runtime();
    const auto segs = make_segments(4);
    const std::string key = "0123456789abcdef";
    {
        HlsServer server(segs, {.live = false, .key = key});
        server.queue_key_answers({"0123456789abcde"});
        auto got = test::read_hls(runtime, server.url());
        EXPECT_EQ(server.targets(), (std::vector<std::string>{"/live.m3u8", "/key.bin", "/key.bin", "/seg1.ts",
                                                              "/seg2.ts", "/seg3.ts"}));
        EXPECT_EQ(got.chunks, std::vector<std::string>(segs.begin() + 1, segs.end()));
        EXPECT_EQ(got.end_text, "Ended");
    }
    {
        HlsServer server(segs, {.live = false});
        server.fail_segment(0, 2);
        server.fail_segment(1, 1);
        auto got = test::read_hls(runtime, server.url());
        EXPECT_EQ(server.targets(), concat({"/live.m3u8"}, seg_targets({0, 0, 1, 1, 2, 3})));
        EXPECT_EQ(got.chunks, std::vector<std::string>(segs.begin() + 1, segs.end()));
        EXPECT_EQ(got.end_text, "Ended");
    }
}

// BYTERANGE of 1000 at 0, then 500 without offset on the same address; a
// map's range without offset starts at 0. The map goes first, once, as it is.
TEST(HlsReader, ByteRangesAndTheInitialisationSection) {
    auto runtime = test::new_runtime();
    std::string file(1500, 'x');
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>('a' + i / 100);
    const std::string init = "\x00\x00\x00\x18"s + "ftypiso6 init";
    Answers server({{"/all.ts", file}, {"/init.mp4", init + "tail"},
                    {"/ranges.m3u8",
                     "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n#EXT-X-BYTERANGE:1000@0\nall.ts\n"
                     "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"" + std::to_string(init.size()) + "\"\n"
                     "#EXTINF:1,\n#EXT-X-BYTERANGE:500\nall.ts\n#EXT-X-ENDLIST\n"}});
    auto got = test::read_hls(runtime, server.url("/ranges.m3u8"));
    EXPECT_EQ(got.end_text, "Ended");
    ASSERT_EQ(got.chunks.size(), 3u);
    EXPECT_EQ(got.chunks[0], init);
    EXPECT_EQ(got.chunks[1], file.substr(0, 1000));
    EXPECT_EQ(got.chunks[2], file.substr(1000));
    std::vector<std::string> asked;
    for (const auto& l : server.http.log())
        asked.push_back(l.target + " " + (l.headers.count("Range") ? l.headers.find("Range")->second : ""));
    EXPECT_EQ(asked, (std::vector<std::string>{"/ranges.m3u8 ", "/init.mp4 bytes=0-" + std::to_string(init.size() - 1),
                                               "/all.ts bytes=0-999", "/all.ts bytes=1000-1499"}));
    // Every request names the program.
    for (const auto& l : server.http.log()) EXPECT_EQ(l.headers.find("User-Agent")->second, net::user_agent);
}

// The rendition of the chosen variant's AUDIO group (DEFAULT first) is the
// playlist loaded; the highest audio-only variant is chosen over video.
TEST(HlsReader, MasterPlaylistChoosesVariantAndRendition) {
    auto runtime = test::new_runtime();
    const std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nseg.ts\n#EXT-X-ENDLIST\n";
    Answers server({{"/master.m3u8",
                     "#EXTM3U\n"
                     "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"hi\",NAME=\"a\",URI=\"a/index.m3u8\"\n"
                     "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"hi\",NAME=\"b\",DEFAULT=YES,URI=\"b/index.m3u8\"\n"
                     "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.2\"\nlo/index.m3u8\n"
                     "#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"mp4a.40.2\",AUDIO=\"hi\"\nhi/index.m3u8\n"
                     "#EXT-X-STREAM-INF:BANDWIDTH=2000000,CODECS=\"avc1.64001f,mp4a.40.2\"\nvideo/index.m3u8\n"},
                    {"/b/index.m3u8", media},
                    {"/b/seg.ts", "rendition audio"}});
    auto got = test::read_hls(runtime, server.url("/master.m3u8"));
    EXPECT_EQ(server.http.targets(), (std::vector<std::string>{"/master.m3u8", "/b/index.m3u8", "/b/seg.ts"}));
    EXPECT_EQ(got.chunks, std::vector<std::string>{"rendition audio"});
    EXPECT_EQ(got.end_text, "Ended");
}

// Start failures and the texts they end with.
TEST(HlsReader, StartFailures) {
    auto runtime = test::new_runtime();
    const std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nseg.ts\n#EXT-X-ENDLIST\n";
    std::string huge = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    while (huge.size() <= hls::max_playlist_bytes) huge += "#EXTINF:1,\nsegment-with-a-longish-name.ts\n";
    Answers server({
        {"/iframes.m3u8", "#EXTM3U\n#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=\"i.m3u8\"\n"},
        {"/file-variant.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nfile:///etc/hostname\n"},
        {"/nested.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\niframes.m3u8\n"},
        {"/sample-aes.m3u8", "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n#EXTINF:1,\ns.ts\n"},
        {"/file-map.m3u8", "#EXTM3U\n#EXT-X-MAP:URI=\"file:///etc/hostname\"\n#EXTINF:1,\ns.ts\n"},
        {"/missing-map.m3u8", "#EXTM3U\n#EXT-X-MAP:URI=\"gone.mp4\"\n#EXTINF:1,\ns.ts\n"},
        {"/text.m3u8", "Hello"},
        {"/chunked-huge.m3u8", huge},
    });
    // Answers a playlist type with a length past the cap, then nothing.
    test::RawServer stalled([](test::RawConnection& c) {
        c.read_request();
        c.write("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\nContent-Length: " +
                std::to_string(hls::max_playlist_bytes + 1) + "\r\n\r\n#EXTM3U\n");
        c.wait_for_close(10s);
    });
    struct Case {
        std::string url;
        std::optional<std::string> text;
        std::string end;
    } cases[] = {
        {"relative/index.m3u8", media, "Not a stream"},
        {"file:///etc/hostname", std::nullopt, "Not a stream"},
        {server.url("/given.m3u8"), "not a playlist", "Not a stream"},
        {server.url("/missing.m3u8"), std::nullopt, "HTTP 404"},
        {server.url("/text.m3u8"), std::nullopt, "Not a stream"},
        {server.url("/iframes.m3u8"), std::nullopt, "Unsupported format"},
        {server.url("/file-variant.m3u8"), std::nullopt, "Not a stream"},
        {server.url("/nested.m3u8"), std::nullopt, "Not a stream"},
        {server.url("/sample-aes.m3u8"), std::nullopt, "Unsupported format"},
        {server.url("/file-map.m3u8"), std::nullopt, "Not a stream"},
        {server.url("/missing-map.m3u8"), std::nullopt, "HTTP 404"},
        // Refused unread: reading it would have waited out the 5 s limit ("No data").
        {stalled.url("/index.m3u8"), std::nullopt, "Too large"},
        {"http://127.0.0.1:" + std::to_string(test::closed_port()) + "/x.m3u8", std::nullopt, "Unreachable"},
    };
    for (const auto& c : cases) {
        auto got = test::read_hls(runtime, c.url, c.text, SIZE_MAX, 15s);
        EXPECT_EQ(got.end_text, c.end) << c.url;
        EXPECT_TRUE(got.chunks.empty()) << c.url;
    }
    // A playlist without a length, past the cap, is refused once the cap is passed. Fetched under a
    // limit far from what a busy machine takes for its 4 MiB, so that only the cap can end it (the
    // reader's first fetch limit, 5 s, ends a machine that slow with "No data").
    auto too_large =
        test::run(runtime, hls::fetch_playlist(net::client(), server.url("/chunked-huge.m3u8"), 120s), 150s);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().fmt(), "Too large");
}

// Key and segment addresses are outside input: a file: address is never
// read, even when the file is there and would play.
TEST(HlsReader, FileAddressesNeverTouchTheFileSystem) {
    auto runtime = test::new_runtime();
    test::TempDir dir;
    const std::string key = "0123456789abcdef";
    std::ofstream(dir / "key.bin") << key;
    std::ofstream(dir / "seg.ts") << "local audio";
    const std::string encrypted = test::aes128_cbc_encrypt("remote audio", key, test::sequence_iv(1));
    const std::string file = "file://" + dir.path().string();
    Answers server({{"/enc.ts", encrypted},
                    {"/index.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + file + "/seg.ts\n" +
                                        "#EXT-X-KEY:METHOD=AES-128,URI=\"" + file + "/key.bin\"\n" +
                                        "#EXTINF:1,\nenc.ts\n#EXT-X-ENDLIST\n"}});
    auto got = test::read_hls(runtime, server.url("/index.m3u8"));
    EXPECT_TRUE(got.chunks.empty());
    EXPECT_EQ(got.end_text, "Ended");
    EXPECT_EQ(server.http.targets(), std::vector<std::string>{"/index.m3u8"});
}

// A key or a segment whose length passes its cap is refused before its body
// is read: the server sees the connection closed long before the fetch limit.
TEST(HlsReader, OversizedKeyAndSegmentAreRefusedUnread) {
    auto runtime = test::new_runtime();
    std::atomic<int> refused{0}, waited{0};
    test::RawServer big([&](test::RawConnection& c) {
        std::string req = c.read_request();
        const bool key = req.find("/key.bin") != std::string::npos;
        c.write("HTTP/1.1 200 OK\r\nContent-Length: " +
                std::to_string(key ? hls::max_key_bytes + 1 : hls::max_segment_bytes + 1) + "\r\n\r\n");
        // Closed long before the reader gives up at 6 s, however slowly a busy machine closes it.
        if (c.wait_for_close(4s))
            ++refused;
        else
            ++waited;
    });
    const std::string key_line = "#EXT-X-KEY:METHOD=AES-128,URI=\"" + big.url("/key.bin") + "\"\n";
    const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + big.url("/seg.ts") + "\n" +
                                 key_line + "#EXTINF:1,\n" + big.url("/seg2.ts") + "\n#EXT-X-ENDLIST\n";
    auto got = test::read_hls(runtime, big.url("/index.m3u8"), playlist, SIZE_MAX, 6s);
    EXPECT_TRUE(got.chunks.empty());
    EXPECT_EQ(got.end_text, "Ended");
    // An initialisation section past the cap ends the reader.
    const std::string with_map = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MAP:URI=\"" + big.url("/init.mp4") +
                                 "\"\n#EXTINF:1,\nseg.ts\n#EXT-X-ENDLIST\n";
    got = test::read_hls(runtime, big.url("/map.m3u8"), with_map, SIZE_MAX, 6s);
    EXPECT_EQ(got.end_text, "Too large");
    EXPECT_TRUE(test::wait_until([&] { return refused.load() + waited.load() >= 4; }, 30s));
    EXPECT_EQ(refused.load(), 4);  // the segment twice, the key, the map
    EXPECT_EQ(waited.load(), 0);
}

// A byte range whose end passes 2^64 skips its segment without a request.
TEST(HlsReader, ByteRangePastTwoToTheSixtyFourSkipsItsSegment) {
    auto runtime = test::new_runtime();
    Answers server({{"/a.ts", "first"}, {"/b.ts", "second"},
                    {"/index.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\na.ts\n"
                                    "#EXTINF:1,\n#EXT-X-BYTERANGE:10@18446744073709551610\nb.ts\n"
                                    "#EXTINF:1,\nb.ts\n#EXT-X-ENDLIST\n"}});
    auto got = test::read_hls(runtime, server.url("/index.m3u8"));
    EXPECT_EQ(got.chunks, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(got.end_text, "Ended");
    EXPECT_EQ(server.http.targets(), (std::vector<std::string>{"/index.m3u8", "/a.ts", "/b.ts"}));
}

// The stream side gone: the task ends with success after the chunk it could
// not hand over. Dropping the reader abandons the request in flight.
TEST(HlsReader, StreamSideGoneAndReaderDropped) {
    auto runtime = test::new_runtime();
    HlsServer server(make_segments(6), {.live = false});
    auto [chunk_tx, chunk_rx] = chan::bounded<SharedBytes>(64);
    auto [title_tx, title_rx] = chan::unbounded<std::string>();
    chunk_rx.reset();
    auto status = test::run(runtime, hls::reader_task(net::client(), server.url(), std::nullopt, std::move(chunk_tx),
                                                      std::move(title_tx)));
    EXPECT_TRUE(status);
    EXPECT_EQ(server.targets(), concat({"/live.m3u8"}, seg_targets({0})));

    std::atomic<bool> closed{false};
    std::atomic<int> requests{0};
    test::RawServer stall([&](test::RawConnection& c) {
        c.read_request();
        ++requests;
        closed = c.wait_for_close(10s);
    });
    const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:30\n#EXTINF:1,\nseg.ts\n#EXTINF:1,\nseg2.ts\n";
    {
        auto reader = hls::open_reader(net::client(), stall.url("/index.m3u8"), playlist);
        test::run(runtime, [](hls::HlsReader* r) -> rt::Async<void> {
            r->start(co_await asio::this_coro::executor);
            co_return;
        }(&reader));
        ASSERT_TRUE(test::wait_until([&] { return requests.load() > 0; }, 30s));
        ASSERT_EQ(requests.load(), 1);
    }
    EXPECT_TRUE(test::wait_until([&] { return closed.load(); }, 10s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(requests.load(), 1);
}

TEST(HlsReader, DecryptAes128) {
    const std::string key = "0123456789abcdef";
    const std::string iv = test::sequence_iv(7);
    auto decrypt = [&](const std::string& data) {
        std::array<std::uint8_t, 16> ivb;
        std::copy(iv.begin(), iv.end(), ivb.begin());
        auto out = hls::decrypt_aes128(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                                       std::span<const std::uint8_t, 16>(
                                           reinterpret_cast<const std::uint8_t*>(key.data()), 16),
                                       ivb);
        return out ? std::optional<std::string>(std::string(out->begin(), out->end())) : std::nullopt;
    };
    const std::string plain(1000, 'p');
    struct Case {
        const char* what;
        std::string data;
        std::optional<std::string> want;
    } cases[] = {
        {"padded", test::aes128_cbc_encrypt(plain, key, iv), plain},
        {"a whole block of padding", test::aes128_cbc_encrypt(std::string(32, 'q'), key, iv), std::string(32, 'q')},
        {"1000 bytes: not whole blocks", test::aes128_cbc_encrypt(plain, key, iv).substr(0, 1000), std::nullopt},
        {"empty", "", std::nullopt},
        {"last byte 0", test::aes128_cbc_encrypt(std::string(15, 'a') + '\0', key, iv, false), std::nullopt},
        {"last byte 17", test::aes128_cbc_encrypt(std::string(15, 'a') + '\x11', key, iv, false), std::nullopt},
        {"padding bytes differ", test::aes128_cbc_encrypt(std::string(13, 'a') + "\x02\x03\x03", key, iv, false),
         std::nullopt},
        {"one byte of padding", test::aes128_cbc_encrypt(std::string(15, 'a') + '\x01', key, iv, false),
         std::string(15, 'a')},
    };
    for (const auto& c : cases) EXPECT_EQ(decrypt(c.data), c.want) << c.what;
}

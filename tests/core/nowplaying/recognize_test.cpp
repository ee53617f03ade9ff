// Song recognition: the reply's reading rules and bounded memory, and against a loopback AudD
// each outcome, the silent service at the limit, the token's origin and a dropped task.

#include "core/nowplaying/recognize.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "core/nowplaying/now_playing_link.hpp"
#include "core/tuner/tuner.hpp"
#include "tests/support/memory.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/token_services.hpp"
#include "tests/support/wait.hpp"

using namespace std::chrono_literals;
using namespace sm;

namespace {

// A fixed token, so the test can look for it in the uploaded parts and make sure no captured
// output contains it.
constexpr std::string_view token = "audd-7d2c91e4b";

using Song = std::optional<RecognizedSong>;

// The third field of RecognizedSong is left empty, and the reply parser is expected to leave it
// empty as well.
Song song(std::string artist, std::string title) { return RecognizedSong{std::move(artist), std::move(title), {}}; }

// 12 s of a quiet tone, as the tuner cuts it.
const std::vector<std::uint8_t>& sample() {
    static const auto wav = [] {
        constexpr std::uint32_t rate = 44100;
        // Interleaved stereo floats: 12 s × 44,100 frames × 2 channels gives 1,058,400 values.
        std::vector<float> pcm(12 * rate * 2);
        // i / 2 gives both channels of a frame the same value, a sawtooth that climbs from 0 to
        // 0.2475 (0.25 × 99 / 100) and repeats every 100 frames.
        for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = 0.25f * static_cast<float>((i / 2) % 100) / 100.0f;
        // The static lambda builds the WAV once, so every recognition and every byte comparison
        // against sample() sees the same bytes.
        return *recognition_wav(pcm, rate);
    }();
    return wav;
}

// What the recognition service read of one request, parts in order.
struct Upload {
    std::vector<httplib::MultipartFormData> parts;
    httplib::Headers headers;
};

// The AudD stand-in: reads the multipart body, then answers as told.
class Audd {
public:
    // Never holds the handler on the stall, so the request is read but gets no answer until the
    // stall is released.
    enum class Answer { Success, NoArtist, NullResult, ErrorStatus, Html, Error500WithSong, Never };

    explicit Audd(const test::TokenServices& services) : server_(services.https()) {
        server_->server().Post("/", [this](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& reader) { serve(req, res, reader); });
        server_->start();
    }
    // Releases the stall so that a handler held by Never can return before server_ and the other
    // members are destroyed.
    ~Audd() { stall_.release(); }

    void answer(Answer a) { answer_ = a; }
    std::string root() const { return server_->url(""); }
    test::HttpServer& server() { return *server_; }
    // Returns a copy taken under the lock, because handlers append from the server's threads while
    // the test reads.
    std::vector<Upload> uploads() const {
        std::lock_guard lock(mutex_);
        return uploads_;
    }

private:
    // The content reader calls the first callback at the head of each part and the second with
    // chunks of that part's content, so chunks are always appended to the most recently started
    // part.
    void serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        Upload up;
        up.headers = req.headers;
        if (req.is_multipart_form_data())
            reader(
                [&](const httplib::MultipartFormData& part) {
                    up.parts.push_back(part);
                    return true;
                },
                [&](const char* data, std::size_t n) {
                    up.parts.back().content.append(data, n);
                    return true;
                });
        {
            // The upload is recorded before the answer is chosen, so a request held by Never still
            // shows up; the dropped-task test waits on exactly that.
            std::lock_guard lock(mutex_);
            uploads_.push_back(std::move(up));
        }
        const char* json = "application/json";
        // answer_ is atomic because the test thread changes it between cases while handler threads
        // read it.
        switch (answer_.load()) {
            case Answer::Success:
                // The artist has spaces at both ends and the reply has extra album and timecode
                // keys; the expected song is "Nina Simone" / "Feeling Good", so both ends are
                // trimmed and the extra keys are ignored.
                res.set_content(R"({"status":"success","result":{"artist":" Nina Simone ","title":"Feeling Good",)"
                                R"("album":"I Put a Spell on You","timecode":"00:42"}})",
                                json);
                break;
            case Answer::NoArtist:
                res.set_content(R"({"status":"success","result":{"title":"Untitled"}})", json);
                break;
            case Answer::NullResult: res.set_content(R"({"status":"success","result":null})", json); break;
            case Answer::ErrorStatus:
                // An error status that still carries a song must give no song: the status decides,
                // not the presence of a result.
                res.set_content(R"({"status":"error","error":{"error_code":900,"error_message":"bad token"},)"
                                R"("result":{"artist":"A","title":"T"}})",
                                json);
                break;
            case Answer::Html:
                res.status = 502;
                res.set_content("<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html");
                break;
            // A 500 status with a good body is expected to give the song, so the HTTP status is
            // not checked and the body alone decides; the 502 case gives nothing only because its
            // body is not JSON.
            case Answer::Error500WithSong:
                res.status = 500;
                res.set_content(R"({"status":"success","result":{"artist":"Low","title":"Words"}})", json);
                break;
            case Answer::Never: stall_.hold(); break;
        }
    }

    std::unique_ptr<test::HttpServer> server_;
    std::atomic<Answer> answer_{Answer::Success};
    mutable std::mutex mutex_;
    std::vector<Upload> uploads_;
    test::Stall stall_;
};

class Recognize : public ::testing::Test {
protected:
    // Only the AudD root and the recognition limit are set; the default of 30 s is the limit the
    // silent-service test shortens.
    Outbound outbound(std::string root, std::chrono::milliseconds limit = 30s) {
        Outbound o;
        o.client = services.client();
        o.roots.audd = std::move(root);
        o.timings.recognition = limit;
        return o;
    }

    struct Outcome {
        Song song;
        std::string station;
        std::chrono::milliseconds took{};
        // messages counts every reply the task posts, while only the first one is kept in the
        // other fields, so a second reply shows up as a count of 2.
        int messages = 0;
    };

    // Runs one recognition and collects every message it posts.
    Outcome recognise(Outbound o, std::string station = "rb:station-1") {
        auto [tx, rx] = chan::unbounded<RecognitionReply>();
        const auto start = std::chrono::steady_clock::now();
        // The task is detached; the test follows it only through the channel, whose sender it
        // owns.
        rt::spawn(runtime, recognize::recognize_sample(std::move(o), std::move(tx), std::string(token), sample(),
                                                       std::move(station)))
            .detach();
        Outcome out;
        // recv_blocking gives nothing either when the channel has closed because the task dropped
        // its sender, or after 60 s; the check below tells the two apart.
        while (auto reply = rx.recv_blocking(rt::Clock::now() + 60s)) {
            if (++out.messages == 1) {
                // took runs from the spawn to the first reply, which is what the silent-service
                // test bounds.
                out.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
                out.station = reply->first;
                out.song = reply->second;
            }
        }
        EXPECT_TRUE(rx.is_closed()) << "the task did not end";
        return out;
    }

    test::TokenServices services;
    rt::RuntimeHandle runtime = test::new_runtime();
};

}  // namespace

// Read together, the cases give the rules: the body must be one JSON object, status must be the
// exact string "success", result must be an object whose own title is a non-blank string, artist
// defaults to "" when absent or not a string, ends are trimmed, and a repeated key keeps its first
// value.
TEST(RecognizeReply, ReadingRules) {
    struct Case {
        const char* name;
        std::string reply;
        Song want;
    } cases[] = {
        {"song", R"({"status":"success","result":{"artist":"A","title":"T"}})", song("A", "T")},
        {"trimmed, Unicode space too", "{\"status\":\"success\",\"result\":{\"artist\":\"\xE3\x80\x80 A\\t\","
                                       "\"title\":\"\\n T \xC2\xA0\"}}",
         song("A", "T")},
        {"no artist", R"({"status":"success","result":{"title":"T"}})", song("", "T")},
        {"artist not a string", R"({"status":"success","result":{"artist":7,"title":"T"}})", song("", "T")},
        {"other keys ignored", R"({"x":[1,{"title":"no"}],"status":"success","result":{"title":"T","y":{"title":"z"}},"z":null})",
         song("", "T")},
        {"null result", R"({"status":"success","result":null})", std::nullopt},
        {"missing result", R"({"status":"success"})", std::nullopt},
        {"result not an object", R"({"status":"success","result":["T"]})", std::nullopt},
        {"error status with a result", R"({"status":"error","result":{"title":"T"}})", std::nullopt},
        {"status in other case", R"({"status":"Success","result":{"title":"T"}})", std::nullopt},
        {"status not a string", R"({"status":true,"result":{"title":"T"}})", std::nullopt},
        {"missing status", R"({"result":{"title":"T"}})", std::nullopt},
        {"empty title", R"({"status":"success","result":{"artist":"A","title":""}})", std::nullopt},
        {"blank title", R"({"status":"success","result":{"artist":"A","title":"   "}})", std::nullopt},
        {"title not a string", R"({"status":"success","result":{"title":12}})", std::nullopt},
        {"title only deeper down", R"({"status":"success","result":{"song":{"title":"T"}}})", std::nullopt},
        {"first of two keys counts", R"({"status":"success","status":"error","result":{"title":"T"}})", song("", "T")},
        {"first of two results counts", R"({"status":"success","result":null,"result":{"title":"T"}})", std::nullopt},
        {"HTML page", "<html><body>Service unavailable</body></html>", std::nullopt},
        {"not JSON after a good start", R"({"status":"success","result":{"title":"T"}} trailing)", std::nullopt},
        {"array", R"([{"status":"success","result":{"title":"T"}}])", std::nullopt},
        {"empty", "", std::nullopt},
    };
    // The case name labels any failure.
    for (const auto& c : cases) EXPECT_EQ(recognize::parse_reply(c.reply), c.want) << c.name;
}

// Whatever an answer holds, reading it keeps only the texts it needs.
TEST(RecognizeReply, HostileAnswersStayInBoundedMemory) {
    // Each hostile reply is grown to just under max_reply_bytes, so it passes the size cap and
    // reaches the parser.
    constexpr std::size_t size = recognize::max_reply_bytes;
    // A single array of about size / 2 zero elements inside result, next to a good title.
    std::string wide = R"({"status":"success","result":{"title":"T","junk":[)";
    while (wide.size() < size - 16) wide += "0,";
    wide += "0]}}";
    std::string keys = R"({"status":"success","result":{"title":"T")";
    // Thousands of distinct keys, each holding an empty object, again next to a good title.
    for (int i = 0; keys.size() < size - 16; ++i) keys += ",\"k" + std::to_string(i) + "\":{}";
    keys += "}}";
    // Brackets are opened and never closed, so this reply nests deeply and is never valid JSON.
    std::string deep = R"({"status":"success","result":{"title":"T","d":)";
    while (deep.size() < size - 16) deep += "[";
    for (const auto* reply : {&wide, &keys, &deep}) {
        // The watch records heap growth while the parse runs; it is stopped before the result is
        // checked so the check itself does not count.
        test::HeapWatch watch(1ms);
        auto got = recognize::parse_reply(*reply);
        watch.stop();
        // One copy of the answer, and nothing per element.
        EXPECT_LT(watch.growth(), 2 * size + 64 * 1024) << reply->substr(0, 60);
        // wide and keys carry a valid title and give a song; deep never closes, so it gives none.
        EXPECT_EQ(got.has_value(), reply != &deep);
    }
}

// Each answer of the service gives its outcome, and every recognition posts
// exactly one message for the station it was given.
TEST_F(Recognize, AnswersGiveTheirOutcome) {
    Audd audd(services);
    struct Case {
        Audd::Answer answer;
        Song want;
    } cases[] = {
        {Audd::Answer::Success, song("Nina Simone", "Feeling Good")},
        {Audd::Answer::NoArtist, song("", "Untitled")},
        {Audd::Answer::NullResult, std::nullopt},
        {Audd::Answer::ErrorStatus, std::nullopt},
        {Audd::Answer::Html, std::nullopt},
        {Audd::Answer::Error500WithSong, song("Low", "Words")},
    };
    for (const auto& c : cases) {
        audd.answer(c.answer);
        auto out = recognise(outbound(audd.root()), "tunein:s123");
        // The enum's index labels a failure, because the answer has no printable name.
        const int i = static_cast<int>(c.answer);
        EXPECT_EQ(out.messages, 1) << i;
        EXPECT_EQ(out.station, "tunein:s123") << i;
        EXPECT_EQ(out.song, c.want) << i;
    }

    // What the service read: the token, then the sample as a WAV file.
    auto uploads = audd.uploads();
    // One upload per case shows that each recognition made a single request, with no retry.
    ASSERT_EQ(uploads.size(), std::size(cases));
    for (const auto& up : uploads) {
        // The token part comes first and has no filename; the sample follows as a named WAV file.
        ASSERT_EQ(up.parts.size(), 2u);
        EXPECT_EQ(up.parts[0].name, "api_token");
        EXPECT_EQ(up.parts[0].content, token);
        EXPECT_EQ(up.parts[0].filename, "");
        EXPECT_EQ(up.parts[1].name, "file");
        EXPECT_EQ(up.parts[1].filename, "sample.wav");
        EXPECT_EQ(up.parts[1].content_type, "audio/wav");
        const auto& wav = up.parts[1].content;
        ASSERT_EQ(wav.size(), sample().size());
        // The part's content is a std::string of char, so each byte is cast to unsigned before it
        // is compared with the sample's uint8_t bytes.
        EXPECT_TRUE(std::equal(wav.begin(), wav.end(), sample().begin(), [](char a, std::uint8_t b) {
            return static_cast<std::uint8_t>(a) == b;
        }));
        // RIFF/WAVE, stereo 16-bit: the data holds 12 s at its byte rate.
        ASSERT_GE(wav.size(), 44u);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        EXPECT_EQ(wav.substr(8, 4), "WAVE");
        // Reads a little-endian 32-bit value at a byte offset of the WAV header.
        auto u32 = [&](std::size_t at) {
            return std::uint32_t(std::uint8_t(wav[at])) | std::uint32_t(std::uint8_t(wav[at + 1])) << 8 |
                   std::uint32_t(std::uint8_t(wav[at + 2])) << 16 | std::uint32_t(std::uint8_t(wav[at + 3])) << 24;
        };
        // In a 44-byte header, offset 28 holds the byte rate and offset 40 the data size; stereo
        // 16-bit at 44,100 Hz is 176,400 bytes/s, and 12 s of it is 2,116,800 bytes, which divides
        // to 12.
        EXPECT_EQ(u32(40) / u32(28), 12u);
        // Only the client's own headers and the body's type.
        EXPECT_EQ(up.headers.count("Authorization"), 0u);
        // Both finds are dereferenced directly, so the headers are expected to be present.
        EXPECT_TRUE(up.headers.find("Content-Type")->second.starts_with("multipart/form-data; boundary="));
        EXPECT_EQ(up.headers.find("User-Agent")->second, net::user_agent);
    }
}

// A service that takes the sample and never answers: the empty reply comes
// at the limit, once.
TEST_F(Recognize, SilentServiceGivesTheEmptyReplyAtTheLimit) {
    Audd audd(services);
    audd.answer(Audd::Answer::Never);
    // A 1500 ms limit keeps the test short; the service never answers, so only the limit can end
    // the exchange.
    auto out = recognise(outbound(audd.root(), 1500ms));
    EXPECT_EQ(out.messages, 1);
    EXPECT_EQ(out.song, std::nullopt);
    // The lower bound allows 100 ms of clock slack and shows that the reply did not come before
    // the limit.
    EXPECT_GE(out.took, 1400ms);
    EXPECT_LT(out.took, 15s);  // the silent service would never answer
}

// The token goes only to the configured origin, over https: a plain http
// root gets nothing, a redirect elsewhere is not followed (a same-origin 307
// is, body and all), and no output names the token.
TEST_F(Recognize, TokenStaysWithItsOrigin) {
    Audd audd(services);
    auto elsewhere = services.https();
    // Answers any path with the title "Stolen", so a followed redirect would show up both as that
    // song and in this server's log.
    elsewhere->server().Post(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"status":"success","result":{"title":"Stolen"}})", "application/json");
    });
    elsewhere->start();
    auto front = services.https();
    // A 307 from the root to a different https server, which is another origin.
    front->server().Post("/", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", elsewhere->url("/"));
    });
    front->server().Post("/api", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 308;
        res.set_header("Location", audd.server().url("/"));  // another port of the same host
    });
    front->start();
    // A plain http server: the token must never reach it, so its log stays empty.
    test::HttpServer plain;
    plain.server().Post(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    plain.start();
    auto same = services.https();
    same->server().Post("/", [](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        // A relative Location keeps the redirect within the origin, so the client follows it.
        res.set_header("Location", "/v2/");
    });
    // The redirected request must carry the whole multipart body again, or the reply holds no
    // title.
    same->server().Post("/v2/", [&](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
        std::vector<httplib::MultipartFormData> parts;
        reader(
            [&](const httplib::MultipartFormData& part) {
                parts.push_back(part);
                return true;
            },
            [&](const char* data, std::size_t n) {
                parts.back().content.append(data, n);
                return true;
            });
        // The body came along: the token and the whole sample.
        const bool whole = parts.size() == 2 && parts[0].content == token && parts[1].content.size() == sample().size();
        res.set_content(whole ? R"({"status":"success","result":{"title":"Moved"}})" : "{}", "application/json");
    });
    same->start();

    // Both streams are captured across all four cases, so a log line naming the token at any point
    // is caught.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    struct Case {
        const char* name;
        std::string root;
        Song want;
    } cases[] = {
        {"plain http", plain.url(""), std::nullopt},
        {"to another port", front->url(""), std::nullopt},
        {"to another port of the same host", front->url("/api"), std::nullopt},
        {"within the origin", same->url(""), song("", "Moved")},
    };
    for (const auto& c : cases) {
        auto out = recognise(outbound(c.root));
        EXPECT_EQ(out.messages, 1) << c.name;
        EXPECT_EQ(out.song, c.want) << c.name;
    }
    // GetCaptured* ends each capture, so the outputs are read once, after all the cases.
    std::string output = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_TRUE(plain.log().empty());
    EXPECT_TRUE(elsewhere->log().empty());
    EXPECT_TRUE(audd.uploads().empty());
    EXPECT_EQ(output.find(token), std::string::npos) << output;
}

// An answer larger than any the service gives is no song; the client stops
// taking it soon after the cap.
TEST_F(Recognize, OversizedAnswerIsNoSong) {
    auto audd = services.https();
    std::atomic<std::size_t> sent{0};
    audd->server().Post("/", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [&](std::size_t, httplib::DataSink& sink) {
            static const std::string head = R"({"status":"success","result":{"title":"T","pad":")";
            static const std::string pad(64 * 1024, 'x');
            // The JSON head goes out on the first call only; every later call sends another 64 KiB
            // of padding.
            const std::string& piece = sent.load() == 0 ? head : pad;
            // A 512 MiB ceiling ends the stream if the client never stops reading.
            if (sent.load() > 512u * 1024 * 1024) {
                sink.done();
                return true;
            }
            // A failed write means the client has closed the connection; returning false stops the
            // provider, so sent stops growing.
            if (!sink.write(piece.data(), piece.size())) return false;
            sent += piece.size();
            return true;
        });
    });
    audd->start();
    auto out = recognise(outbound(audd->url("")));
    EXPECT_EQ(out.messages, 1);
    EXPECT_EQ(out.song, std::nullopt);
    // Stopping under 32 MiB shows that the client dropped the connection soon after the cap, far
    // short of the 512 MiB ceiling.
    EXPECT_LT(sent.load(), 32u * 1024 * 1024);
}

// A task dropped mid-exchange (the runtime shut down) still posts its one
// reply, and a link with no runtime to run on answers at once.
TEST_F(Recognize, DroppedTaskStillReplies) {
    Audd audd(services);
    audd.answer(Audd::Answer::Never);
    auto [tx, rx] = chan::unbounded<RecognitionReply>();
    // The task runs on the fixture's runtime, which is shut down below while the request is still
    // held.
    rt::spawn(runtime, recognize::recognize_sample(outbound(audd.root()), std::move(tx), std::string(token),
                                                   sample(), "rb:x"))
        .detach();
    // Once the upload is recorded, the task is in the middle of the exchange and waits on a
    // request that Never holds.
    ASSERT_TRUE(test::wait_until([&] { return !audd.uploads().empty(); }, 10s));
    // No reply may come while the exchange is still pending.
    EXPECT_FALSE(rx.try_recv());
    // Shutting the runtime down drops the pending task, which must still send its empty reply.
    runtime->shutdown();
    auto reply = rx.recv_blocking(rt::Clock::now() + 10s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (RecognitionReply{"rb:x", std::nullopt}));
    // Nothing more, and the sender goes with its task: the wait ends when it has gone.
    EXPECT_FALSE(rx.recv_blocking(rt::Clock::now() + 30s));
    EXPECT_TRUE(rx.is_closed());

    // The link is built on the runtime that was just shut down, so its task cannot run.
    NowPlayingLink link(runtime, services.client());
    auto [tx2, rx2] = chan::unbounded<RecognitionReply>();
    link.recognize(std::string(token), sample(), "rb:y", std::move(tx2));
    // try_recv, which does not wait, already finds the empty reply, so recognize answers before it
    // returns when nothing can run.
    EXPECT_EQ(rx2.try_recv(), (RecognitionReply{"rb:y", std::nullopt}));
    EXPECT_TRUE(rx2.is_closed());
}

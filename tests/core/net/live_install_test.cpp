// Helper installs and yt-dlp runs against a loopback HTTPS code host that
// publishes stub programs (shell scripts) and their checksum files.

#include <gtest/gtest.h>

#include "tests/support/zip.hpp"
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "core/net/live.hpp"
#include "core/net/resolve.hpp"
#include "tests/support/code_host.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/proc_scan.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/result.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace sm {
namespace {

namespace fs = std::filesystem;
using live::LiveSite;
using namespace std::chrono_literals;
using test::read_file;
using test::write_file;


// Fixture for helper installs: XDG_DATA_HOME is pointed at a temp directory, so helpers land under
// Sundermere/helpers inside it, and live::settings().code_host is pointed at a loopback
// test::CodeHost whose CA file the client is built to trust. publish serves a stub as a helper's
// asset together with a checksum file, and install and ensure run download_helpers and
// ensure_helpers on the runtime. Tests count host hits to tell a real download apart from a mere
// checksum check. TearDown shuts the runtime down, then restores the settings and XDG_DATA_HOME
// that SetUp replaced.
class LiveInstall : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps any earlier value so TearDown can put it back, or unset the variable when there
        // was none.
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_xdg_ = old;
        ::setenv("XDG_DATA_HOME", tmp_.path().c_str(), 1);
        old_settings_ = live::settings();
        live::settings().code_host = host_.base_url();
        // The code host serves HTTPS under its own CA, so the client needs that CA file to
        // connect.
        auto c = net::build_client({.ca_file = host_.ca_file().string()});
        ASSERT_TRUE(c);
        client_ = *c;
        runtime_ = test::new_runtime();
    }
    void TearDown() override {
        runtime_->shutdown();
        live::settings() = old_settings_;
        if (old_xdg_) ::setenv("XDG_DATA_HOME", old_xdg_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }

    fs::path dir() const { return tmp_.path() / "Sundermere" / "helpers"; }
    // The Twitch helper list starts with yt-dlp; the YouTube list has deno second.
    live::HelperFile ytdlp() const { return live::helpers_for(LiveSite::Twitch)[0]; }
    live::HelperFile deno() const { return live::helpers_for(LiveSite::YouTube)[1]; }
    std::string path_of(const live::HelperFile& h, const std::string& name) const {
        // Cuts the host's base URL off the front of release_base to get the server-side path. This
        // relies on release_base starting with code_host, which SetUp set to that base URL.
        return h.release_base.substr(host_.base_url().size()) + "/" + name;
    }
    std::string asset_path(const live::HelperFile& h) const { return path_of(h, h.asset); }
    std::string sums_path(const live::HelperFile& h) const { return path_of(h, h.sums_file); }

    // Publishes a program as the helper's asset with a matching checksum file.
    void publish(const live::HelperFile& h, const std::string& bytes) {
        host_.put(asset_path(h), bytes);
        // The checksum file lists a digest for another asset first, so the installer must pick the
        // line that names this asset.
        host_.put(sums_path(h), live::sha256_hex(std::string(64, 'f')) + "  some-other-asset\n" +
                                    live::sha256_hex(bytes) + "  " + h.asset + "\n");
    }
    // A yt-dlp stub: a shell script.
    void publish_ytdlp(const std::string& body) { publish(ytdlp(), "#!/bin/sh\n" + body); }

    Result<bool> install(const live::HelperFile& h) {
        // The bool is true when the call installed the helper and false when it found the helper
        // already current.
        return test::run(runtime_, live::download_helpers(client_, h));
    }
    Result<live::LiveStream> ensure(const std::string& address) {
        return test::run(runtime_, live::ensure_helpers(client_, address), 60s);
    }

    test::TempDir tmp_;
    test::CodeHost host_;
    std::optional<std::string> old_xdg_;
    live::Settings old_settings_;
    net::ClientHandle client_;
    rt::RuntimeHandle runtime_;
};

TEST_F(LiveInstall, TwoConcurrentInstallsDownloadOnce) {
    publish_ytdlp("exit 0\n");
    host_.set_delay(150ms);  // so that the two overlap
    // Both tasks are spawned before either is joined, and with the host's delay they run at the
    // same time.
    auto a = rt::spawn(runtime_, live::download_helpers(client_, ytdlp()));
    auto b = rt::spawn(runtime_, live::download_helpers(client_, ytdlp()));
    auto ra = a.join_blocking(rt::Clock::now() + 30s);
    auto rb = b.join_blocking(rt::Clock::now() + 30s);
    ASSERT_TRUE(ra && rb);
    ASSERT_TRUE(*ra && *rb);
    // One task installed the helper and the other found it current, so the two bools differ.
    EXPECT_NE(**ra, **rb);  // one installed, the other found it current
    EXPECT_EQ(host_.hits(asset_path(ytdlp())), 1);
    // Both tasks fetched the checksum file, but only one fetched the asset.
    EXPECT_EQ(host_.hits(sums_path(ytdlp())), 2);
    EXPECT_EQ(fs::status(dir() / "yt-dlp").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
    // The stamp holds the program's digest with no line end.
    EXPECT_EQ(read_file(dir() / "yt-dlp.sha256"), live::sha256_hex("#!/bin/sh\nexit 0\n"));
}

TEST_F(LiveInstall, WrongChecksumLeavesNoExecutable) {
    host_.put(asset_path(ytdlp()), "#!/bin/sh\necho evil\n");
    // A checksum line in the " *name" form whose digest does not match the asset.
    host_.put(sums_path(ytdlp()), live::sha256_hex("something else") + " *" + ytdlp().asset + "\n");
    auto r = install(ytdlp());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::network("Bad download"));
    EXPECT_FALSE(fs::exists(dir() / "yt-dlp"));
    // Neither the partial download nor the stamp survives a mismatch.
    EXPECT_FALSE(fs::exists(dir() / "yt-dlp.part"));
    EXPECT_FALSE(fs::exists(dir() / "yt-dlp.sha256"));
}

TEST_F(LiveInstall, PublishingFailures) {
    struct Case {
        std::string sums;
        int sums_status;
        bool asset;
        Error want;
    } cases[] = {
        {"no digest in here  yt-dlp_linux\n", 200, true, Error::network("No checksum")},
        {"gone", 404, true, Error::network("HTTP 404")},
        {"", 200, false, Error::network("Unreachable")},  // the asset answers 404
    };
    for (const auto& c : cases) {
        // An empty sums field means a valid checksum file for the asset "x". In the third case the
        // asset is removed, and its 404 is reported as "Unreachable", whereas a 404 on the
        // checksum file reads "HTTP 404".
        std::string sums = c.sums.empty() ? live::sha256_hex("x") + "  " + ytdlp().asset + "\n" : c.sums;
        host_.put(sums_path(ytdlp()), sums, c.sums_status);
        if (c.asset) host_.put(asset_path(ytdlp()), "x");
        else host_.remove(asset_path(ytdlp()));
        auto r = install(ytdlp());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.want);
        EXPECT_FALSE(fs::exists(dir() / "yt-dlp"));
    }
}

TEST_F(LiveInstall, CurrentStampIsOnlyRenewed) {
    std::string program = "#!/bin/sh\nexit 0\n";
    publish_ytdlp("exit 0\n");
    ASSERT_TRUE(install(ytdlp()));
    // A stamp with a line end, two days old.
    write_file(dir() / "yt-dlp.sha256", live::sha256_hex(program) + "\n");
    timespec old[2] = {{::time(nullptr) - 2 * 86400, 0}, {::time(nullptr) - 2 * 86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir() / "yt-dlp.sha256").c_str(), old, 0), 0);
    ASSERT_TRUE(live::is_stale(ytdlp()));

    // The digest is unchanged, so the call returns false without downloading; it rewrites the
    // stamp without the line end, and the fresh stamp is no longer stale.
    auto r = install(ytdlp());
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_EQ(host_.hits(asset_path(ytdlp())), 1);  // only the first install
    EXPECT_EQ(read_file(dir() / "yt-dlp.sha256"), live::sha256_hex(program));
    EXPECT_FALSE(live::is_stale(ytdlp()));
}

TEST_F(LiveInstall, YouTubePageRunsWithBothHelpersAndTheExactArguments) {
    fs::path log = tmp_.path() / "args";
    // The stub logs each argument on its own line, then the value of DENO_NO_UPDATE_CHECK, then
    // prints a live JSON document with a video format and an audio-only format.
    publish_ytdlp("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + log.string() +
                  "\necho \"DENO_NO_UPDATE_CHECK=$DENO_NO_UPDATE_CHECK\" >> " + log.string() +
                  "\ncat <<'EOF'\n"
                  R"({"live_status": "is_live", "uploader": "Up", "formats": [
                      {"protocol": "m3u8_native", "vcodec": "avc1", "tbr": 900, "url": "https://cdn.test/v.m3u8"},
                      {"protocol": "m3u8_native", "vcodec": "none", "format_id": "234", "tbr": 128, "url": "https://cdn.test/a.m3u8"}]})"
                  "\nEOF\n");
    // deno is published as a zip; the install unpacks the program into the helper directory.
    std::string zip = test::make_zip({{"deno", "#!/bin/sh\necho deno\n"}});
    host_.put(asset_path(deno()), zip);
    host_.put(sums_path(deno()), live::sha256_hex(zip) + "  " + deno().asset + "\n");

    auto r = ensure("https://www.youtube.com/watch?v=abc");
    ASSERT_TRUE(r) << r.error().fmt();
    // The audio-only format (vcodec none) is chosen, and the uploader becomes the stream name.
    EXPECT_EQ(r->url, "https://cdn.test/a.m3u8");
    EXPECT_EQ(r->name, "Up");
    EXPECT_EQ(read_file(dir() / "deno"), "#!/bin/sh\necho deno\n");
    // The exact argument list: deno is passed by path through --js-runtimes, and "--" comes before
    // the address so that it cannot be read as an option.
    EXPECT_EQ(read_file(log), "--ignore-config\n--no-warnings\n--no-playlist\n--extractor-retries\n0\n-J\n"
                              "--js-runtimes\ndeno:" + (dir() / "deno").string() + "\n--\n"
                              "https://www.youtube.com/watch?v=abc\nDENO_NO_UPDATE_CHECK=1\n");
}

TEST_F(LiveInstall, FailedRunIsRetriedOnceAfterAnUpdate) {
    fs::path runs = tmp_.path() / "runs";
    // The installed version fails with an extractor ERROR line on stderr.
    publish_ytdlp("echo v1 >> " + runs.string() + "\necho 'ERROR: [twitch] x: extractor broke' >&2\nexit 1\n");
    ASSERT_TRUE(install(ytdlp()));
    // A fixed version is published.
    publish_ytdlp("echo v2 >> " + runs.string() +
                  "\necho '{\"live_status\": \"is_live\", \"formats\": [{\"protocol\": \"m3u8\", \"vcodec\": "
                  "\"none\", \"url\": \"https://cdn.test/t.m3u8\"}]}'\n");
    // After the failure a newer version is found and installed, and the run is tried once more,
    // this time with v2.
    auto r = ensure("https://twitch.tv/x");
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_EQ(r->url, "https://cdn.test/t.m3u8");
    // Without an uploader, the name falls back to "Live stream".
    EXPECT_EQ(r->name, "Live stream");
    EXPECT_EQ(read_file(runs), "v1\nv2\n");
}

TEST_F(LiveInstall, FailedRunWithNothingNewReturnsTheFirstFailure) {
    fs::path runs = tmp_.path() / "runs";
    publish_ytdlp("echo run >> " + runs.string() + "\necho 'ERROR: [twitch] x: extractor broke' >&2\nexit 1\n");
    // Nothing is installed yet, so ensure installs first; the run fails, and the single update
    // check finds the same digest.
    auto r = ensure("https://twitch.tv/x");
    ASSERT_FALSE(r);
    // The reported error is the message of the ERROR line, without its prefix.
    EXPECT_EQ(r.error(), Error::network("x: extractor broke"));
    EXPECT_EQ(read_file(runs), "run\n");
    EXPECT_EQ(host_.hits(sums_path(ytdlp())), 2);  // the install, then the one check
    EXPECT_EQ(host_.hits(asset_path(ytdlp())), 1);
}

TEST_F(LiveInstall, NotLiveLeadsToNoHelperCheck) {
    publish_ytdlp("echo '{\"live_status\": \"was_live\"}'\n");
    // A page that is not live ends the request without an update check.
    auto r = ensure("https://www.twitch.tv/x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::network("Not live"));
    EXPECT_EQ(host_.hits(sums_path(ytdlp())), 1);  // the install only
}

TEST_F(LiveInstall, MissingHelperThatCannotBeInstalledEndsTheRequest) {
    auto r = ensure("https://twitch.tv/x");  // nothing published
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::network("HTTP 404"));
    // An address from no live site is not a stream, and no install is tried for it.
    EXPECT_EQ(test::error_of(ensure("https://example.com/")), Error::not_a_stream());
}

TEST_F(LiveInstall, LivePageResolvesToTheHlsPlaylistYtDlpFound) {
    test::HttpServer cdn;
    std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nseg0.ts\n";
    cdn.server().Get("/live.m3u8", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(media, "application/vnd.apple.mpegurl");
    });
    cdn.start();
    publish_ytdlp("echo '{\"live_status\": \"is_live\", \"formats\": [{\"protocol\": \"m3u8\", \"vcodec\": "
                  "\"none\", \"url\": \"" + cdn.url("/live.m3u8") + "\"}]}'\n");
    // Resolving a live-site address goes through yt-dlp, then fetches the HLS playlist that yt-dlp
    // named from the CDN.
    auto r = test::run(runtime_, net::resolve(client_, "https://www.twitch.tv/someone", 0), 60s);
    ASSERT_TRUE(r) << r.error().fmt();
    ASSERT_TRUE(r->hls());
    EXPECT_EQ(r->url(), cdn.url("/live.m3u8"));
    EXPECT_EQ(r->hls()->playlist, media);
}

TEST_F(LiveInstall, SleepingRunIsKilledAtTheLimitWithNothingLeft) {
    fs::path pid = tmp_.path() / "pid";
    // The script records its pid, then leaves one sleep in the background and one in the
    // foreground, so the test can see whether the whole process group is killed.
    publish_ytdlp("echo $$ > " + pid.string() + "\nsleep 60 &\nsleep 60\n");
    ASSERT_TRUE(install(ytdlp()));
    // A limit far from a busy machine's start of the script, so that it has written its id.
    live::settings().run_limit = 3s;
    auto t0 = std::chrono::steady_clock::now();
    auto r = test::run(runtime_, live::run_ytdlp("https://twitch.tv/x", LiveSite::Twitch));
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::network("No data"));
    // The run must not end before the 3 s limit.
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 20s);  // far from the script's 60 s
    ASSERT_FALSE(read_file(pid).empty());
    // The script's pid is used as its process group id, and every member, the background sleep
    // included, must be gone.
    EXPECT_TRUE(test::group_ends(static_cast<pid_t>(std::stol(read_file(pid)))));
}

TEST_F(LiveInstall, DroppingTheWaitingTaskKillsTheRun) {
    fs::path pid = tmp_.path() / "pid";
    publish_ytdlp("echo $$ > " + pid.string() + "\nsleep 60 &\nsleep 60\n");
    ASSERT_TRUE(install(ytdlp()));
    auto task = rt::spawn(runtime_, live::run_ytdlp("https://twitch.tv/x", LiveSite::Twitch));
    // Waits until the script has started before cancelling it.
    ASSERT_TRUE(test::wait_until([&] { return !read_file(pid).empty(); }, 30s));
    pid_t group = static_cast<pid_t>(std::stol(read_file(pid)));
    EXPECT_FALSE(test::live_group_members(group).empty());
    task.cancel();
    // The cancelled task yields no value, and the whole group must still end.
    EXPECT_FALSE(task.join_blocking(rt::Clock::now() + 10s));  // cancelled: no value
    EXPECT_TRUE(test::group_ends(group));
}

}  // namespace
}  // namespace sm

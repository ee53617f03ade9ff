// The icecast helper checked on its own: four tone formats, ICY titles, a source killed and
// started again, and nothing left running after stop.

#include "tests/support/icecast.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/support/proc_scan.hpp"

namespace sm::test {
namespace {

using namespace std::chrono_literals;

// The body of a listener that asked for ICY metadata, until `needle` shows
// up or the time is over; the answer's icy-metaint header in `metaint`.
std::string listen_for(const Icecast& ice, const std::string& mount, const std::string& needle, std::string& metaint) {
    httplib::Client c("127.0.0.1", ice.port());
    c.set_read_timeout(20, 0);
    std::string body;
    auto end = std::chrono::steady_clock::now() + 20s;
    c.Get(
        mount, {{"Icy-MetaData", "1"}},
        [&](const httplib::Response& r) {
            metaint = r.get_header_value("icy-metaint");
            return true;
        },
        [&](const char* d, std::size_t n) {
            body.append(d, n);
            return body.find(needle) == std::string::npos && std::chrono::steady_clock::now() < end;
        });
    return body;
}

TEST(IcecastSupport, FourFormatsTitlesAndSourceRestart) {
    Icecast ice;
    ASSERT_TRUE(ice.start({.tones = {Tone::Mp3, Tone::Ogg, Tone::Aac, Tone::Opus}, .wait_for_audio = true}));
    EXPECT_NE(ice.port(), 8000);
    auto listed = ice.list_mounts();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 4u);

    // Ogg mounts start with their header pages; the others carry audio frames.
    for (auto tone : {Tone::Ogg, Tone::Opus}) EXPECT_EQ(ice.read_mount(default_mount(tone), 4, 5s), "OggS");
    EXPECT_EQ(ice.read_mount("/tone.mp3", 8192, 5s).size(), 8192u);
    EXPECT_EQ(ice.read_mount("/tone.aac", 8192, 5s).size(), 8192u);

    std::string title = "Artist - Song One \xC3\xA9";
    ASSERT_TRUE(ice.set_title("/tone.mp3", title));
    std::string metaint;
    auto body = listen_for(ice, "/tone.mp3", "StreamTitle='" + title + "';", metaint);
    EXPECT_EQ(metaint, "16000");
    EXPECT_NE(body.find("StreamTitle='" + title + "';"), std::string::npos);

    ASSERT_TRUE(ice.kill_source("/tone.mp3", SIGKILL));
    EXPECT_TRUE(ice.read_mount("/tone.mp3", 1, 500ms).empty());
    ASSERT_TRUE(ice.start_source(Tone::Mp3));
    EXPECT_TRUE(ice.wait_for_audio("/tone.mp3", 30s));
    EXPECT_TRUE(ice.restart_source("/tone.aac"));
    EXPECT_TRUE(ice.wait_for_audio("/tone.aac", 30s));
}

TEST(IcecastSupport, StopLeavesNothingRunning) {
    pid_t server;
    std::filesystem::path dir;
    {
        Icecast ice;
        ASSERT_TRUE(ice.start());
        dir = ice.dir();
        auto pidfile = dir / "icecast" / "icecast.pid";
        std::ifstream in(pidfile);
        in >> server;
        ASSERT_GT(server, 0);
        EXPECT_FALSE(live_group_members(server).empty());
        EXPECT_TRUE(ice.wait_for_mounts({"/tone.mp3"}, 1s));
    }
    EXPECT_TRUE(live_group_members(server).empty());
    EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
}  // namespace sm::test

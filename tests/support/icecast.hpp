#pragma once
// A real icecast2 server on 127.0.0.1, fed by ffmpeg tone sources, for tests
// that need a stream server that speaks the real protocol.
//
//   test::Icecast ice;
//   ASSERT_TRUE(ice.start({.tones = {test::Tone::Mp3, test::Tone::Ogg}}));
//   std::string url = ice.url(test::Tone::Mp3);        // http://127.0.0.1:PORT/tone.mp3
//   ASSERT_TRUE(ice.set_title("/tone.mp3", "Artist - Song One"));
//   ASSERT_TRUE(ice.kill_source("/tone.mp3"));         // listeners get EOF at once
//   ASSERT_TRUE(ice.start_source(test::Tone::Mp3));    // same mount again
//
//   // Mounts a capture tells apart: their own tone, or one that rises each second.
//   ice.start({.tones = {}, .mounts = {{test::Tone::Mp3, "/a.mp3", {.frequency = 500}},
//                                      {test::Tone::Mp3, "/b.mp3", {.frequency = 400, .rise = 50}}}});
//
// What it does for you:
// - a per-server temporary folder (mode 0755, so that icecast, which drops to
//   nobody:nogroup when started as root, can reach it) with a log folder owned
//   by nobody; the config carries <changeowner> only when we run as root;
// - a free loopback port (picked again when icecast loses the race for it),
//   random source and admin passwords, <sources> 8;
// - one ffmpeg process per mount (a sine, 1 kHz unless the mount asks for
//   another or for a lavfi source of its own, real time, -nostdin) for MP3,
//   Ogg Vorbis, AAC (ADTS) and Opus, with the right -content_type;
// - readiness by polling /admin/stats and /admin/listmounts against deadlines,
//   and optionally until every mount hands a new listener its first bytes
//   (Ogg mounts take about 2.3 s for that after a fresh start);
// - a server that crashes while starting (icecast2 2.4 now and then does, as
//   its first sources and listeners connect) started again on a new port, and
//   a source that gave up before its mount was listed started again;
// - teardown by saved PID (sources first, SIGTERM then SIGKILL, then icecast,
//   SIGTERM with 5 s before SIGKILL) in stop() and in the destructor, so a
//   failed assertion cleans up too. Each process is also registered with the
//   watcher of guard.hpp, which kills it if the test program itself dies.
//
// Every call that can fail returns a testing::AssertionResult whose message
// says what went wrong (with the tail of the relevant log), so
// ASSERT_TRUE(ice.start()) prints the reason.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace sm::test {

enum class Tone { Mp3, Ogg, Aac, Opus };

// "/tone.mp3", "/tone.ogg", "/tone.aac", "/tone.opus".
std::string default_mount(Tone tone);

// What a source sends: a sine of `frequency` Hz at 1/8 full scale. With a
// `rise`, the frequency goes up by that many Hz at every whole second of the
// source's time, so that the audio tells when in the stream it was sent.
struct Signal {
    int frequency = 1000;
    int rise = 0;
    // The type the mount declares, when not its codec's own (a station that
    // does not say what it sends: "application/octet-stream").
    std::string content_type;
    // Quiet pink noise (amplitude 0.05) in place of the sine.
    bool pink_noise = false;
    // A lavfi source of the caller's in place of all of the above, say a file played in a
    // loop ("amovie=PATH:loop=0,asetpts=N/SR/TB": the source is read at its timestamps' pace,
    // so they must keep rising through each loop).
    std::string lavfi;
};

// A mount of its own name and signal.
struct MountSpec {
    Tone tone = Tone::Mp3;
    std::string mount;
    Signal signal;
};

class Icecast {
public:
    struct Options {
        std::vector<Tone> tones = {Tone::Mp3};
        // More mounts, after those of `tones`.
        std::vector<MountSpec> mounts;
        // For everything start() waits on: a bound for a loaded machine (several tests
        // start icecast and three ffmpeg sources at once under the sanitizers), not a wait.
        std::chrono::milliseconds deadline{30000};
        // Also wait until each mount delivers bytes to a new listener.
        bool wait_for_audio = false;
    };

    Icecast();
    ~Icecast();
    Icecast(const Icecast&) = delete;
    Icecast& operator=(const Icecast&) = delete;

    testing::AssertionResult start(const Options& options);
    testing::AssertionResult start() { return start(Options{}); }
    // Stops every source, then the server; safe to call twice.
    void stop();
    // Whether the server is still there (icecast2 2.4 now and then crashes).
    bool running() const;

    int port() const { return port_; }
    std::string base_url() const;                  // http://127.0.0.1:PORT
    std::string url(std::string_view mount) const;  // base_url() + mount
    std::string url(Tone tone) const { return url(default_mount(tone)); }
    const std::string& admin_password() const { return admin_pass_; }
    const std::string& source_password() const { return source_pass_; }
    const std::filesystem::path& dir() const { return dir_; }

    // Starts an ffmpeg tone source on the mount (default_mount(tone) when
    // empty) and waits until the mount is listed (not at all for a deadline of 0).
    testing::AssertionResult start_source(Tone tone, std::string mount = {},
                                          std::chrono::milliseconds deadline = std::chrono::seconds(30),
                                          Signal signal = {});
    // Ends the mount's source with the signal and waits until the mount is
    // gone from the listing. SIGKILL and SIGTERM both work.
    testing::AssertionResult kill_source(std::string_view mount, int sig = SIGTERM,
                                         std::chrono::milliseconds deadline = std::chrono::seconds(30));
    // kill_source then start_source with the same tone and signal.
    testing::AssertionResult restart_source(std::string_view mount);
    // Any signal to the source alone, e.g. SIGSTOP to stall it (listeners get
    // EOF after <source-timeout>, 10 s; after SIGCONT that ffmpeg exits, so
    // start a new one).
    bool signal_source(std::string_view mount, int sig);

    // Sets the mount's title through /admin/metadata (UTF-8 passes unchanged).
    testing::AssertionResult set_title(std::string_view mount, std::string_view title);
    // The mounts that are live now, e.g. "/tone.mp3"; nothing when the admin
    // interface does not answer.
    std::optional<std::vector<std::string>> list_mounts() const;
    testing::AssertionResult wait_for_mounts(const std::vector<std::string>& mounts,
                                             std::chrono::milliseconds deadline) const;
    // Waits until a new listener of the mount receives its first body bytes.
    testing::AssertionResult wait_for_audio(std::string_view mount, std::chrono::milliseconds deadline) const;
    // The first `bytes` body bytes a plain new listener receives (no ICY
    // metadata requested); fewer when the deadline passes first.
    std::string read_mount(std::string_view mount, std::size_t bytes, std::chrono::milliseconds deadline) const;
    // The raw XML of /admin/stats.
    std::optional<std::string> stats() const;

    // The tails of the logs, for failure messages.
    std::string server_log() const;
    std::string source_log(std::string_view mount) const;

private:
    struct Source {
        Tone tone;
        Signal signal;
        std::vector<std::string> argv;
        process::Child child;
        std::filesystem::path log;
    };
    testing::AssertionResult start_with_sources(const std::vector<MountSpec>& wanted, bool audio,
                                                std::chrono::steady_clock::time_point deadline);
    testing::AssertionResult start_server(std::chrono::milliseconds deadline);
    testing::AssertionResult spawn_source(Source& s);
    // Ends the sources and the server, keeping the folder.
    void end_all();
    // Waits until the mounts are listed, starting again each source that gave up first.
    testing::AssertionResult wait_for_sources(const std::vector<std::string>& mounts,
                                              std::chrono::milliseconds deadline);
    void stop_source(Source& s, int sig, std::chrono::milliseconds grace);

    std::filesystem::path dir_;
    int port_ = 0;
    std::string source_pass_;
    std::string admin_pass_;
    std::string relay_pass_;
    process::Child server_;
    std::map<std::string, Source, std::less<>> sources_;
};

}  // namespace sm::test

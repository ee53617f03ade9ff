// Running icecast2 for a test: its configuration written to a temp folder, tone sources fed by
// ffmpeg, mounts killed, restarted and retitled through the admin interface, audio awaited.

#include "tests/support/icecast.hpp"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <fstream>
#include <future>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/guard.hpp"

namespace sm::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// Returns n digits drawn from 0-9a-f, each from its own std::random_device draw; the three
// passwords use 16, and since the output is only hex digits it goes into the XML config and the
// source URL without escaping.
std::string random_hex(std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::random_device rd;
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += digits[rd() % 16];
    return s;
}

// Reads the whole file and keeps only its last `max` bytes, so failure messages stay short; a file
// that does not exist yet reads as an empty string.
std::string tail(const fs::path& p, std::size_t max = 2000) {
    std::ifstream in(p, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return s.size() > max ? s.substr(s.size() - max) : s;
}

// Encodes every byte except ASCII letters, digits, "-._~" and "/", so a mount such as "/tone.mp3"
// passes unchanged and "A & B" becomes "A%20%26%20B"; a UTF-8 character such as é (bytes C3 A9)
// becomes "%C3%A9", byte by byte.
std::string percent_encode(std::string_view s) {
    std::string out;
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The mount, declared content type, ffmpeg muxer and encoder arguments of one Tone; start_source
// appends the codec list after the input and the muxer after that.
struct ToneSpec {
    const char* mount;
    const char* content_type;
    const char* muxer;
    std::vector<std::string> codec;
};

ToneSpec spec(Tone t) {
    switch (t) {
        case Tone::Mp3: return {"/tone.mp3", "audio/mpeg", "mp3", {"-ac", "2", "-ar", "44100", "-c:a", "libmp3lame", "-b:a", "128k"}};
        case Tone::Ogg: return {"/tone.ogg", "audio/ogg", "ogg", {"-ac", "2", "-ar", "44100", "-c:a", "libvorbis", "-b:a", "96k"}};
        case Tone::Aac: return {"/tone.aac", "audio/aac", "adts", {"-ac", "2", "-ar", "44100", "-c:a", "aac", "-b:a", "96k"}};
        // Opus goes out in an Ogg container, hence the "ogg" muxer and audio/ogg type, and at
        // 48000 Hz, the rate libopus works at.
        case Tone::Opus: return {"/tone.opus", "audio/ogg", "ogg", {"-ac", "2", "-ar", "48000", "-c:a", "libopus", "-b:a", "64k"}};
    }
    return {};
}

// Builds the complete icecast.xml: loopback only, on the given port, with every path absolute
// under `dir` so the server's working directory does not matter.
std::string config_xml(int port, const std::string& source, const std::string& relay, const std::string& admin,
                       const fs::path& dir, bool as_root) {
    std::ostringstream x;
    x << "<icecast>\n"
         "  <location>test</location>\n  <admin>test@localhost</admin>\n"
         "  <limits>\n    <clients>32</clients>\n    <sources>8</sources>\n"
         "    <queue-size>524288</queue-size>\n    <client-timeout>30</client-timeout>\n"
         "    <header-timeout>15</header-timeout>\n    <source-timeout>10</source-timeout>\n"
         "    <burst-on-connect>1</burst-on-connect>\n    <burst-size>65535</burst-size>\n  </limits>\n"
         "  <authentication>\n"
      << "    <source-password>" << source << "</source-password>\n"
      << "    <relay-password>" << relay << "</relay-password>\n"
      << "    <admin-user>admin</admin-user>\n"
      << "    <admin-password>" << admin << "</admin-password>\n  </authentication>\n"
      << "  <hostname>127.0.0.1</hostname>\n"
      << "  <listen-socket>\n    <port>" << port << "</port>\n    <bind-address>127.0.0.1</bind-address>\n  </listen-socket>\n"
      << "  <fileserve>0</fileserve>\n"
      << "  <paths>\n    <basedir>" << (dir / "icecast").string() << "</basedir>\n"
      << "    <logdir>" << (dir / "icecast" / "log").string() << "</logdir>\n"
      << "    <pidfile>" << (dir / "icecast" / "icecast.pid").string() << "</pidfile>\n  </paths>\n"
      << "  <logging>\n    <accesslog>access.log</accesslog>\n    <errorlog>error.log</errorlog>\n"
         "    <loglevel>3</loglevel>\n  </logging>\n"
      << "  <security>\n    <chroot>0</chroot>\n";
    // Only when running as root: icecast then drops to nobody:nogroup, which is why start() hands
    // the log folder to that user.
    if (as_root) x << "    <changeowner><user>nobody</user><group>nogroup</group></changeowner>\n";
    x << "  </security>\n</icecast>\n";
    return x.str();
}

// The user "admin" matches <admin-user> in config_xml; the short timeouts keep each readiness poll
// brief so the polling loops can notice their deadlines.
httplib::Client admin_client(int port, const std::string& pass) {
    httplib::Client c("127.0.0.1", port);
    c.set_basic_auth("admin", pass);
    c.set_connection_timeout(1, 0);
    c.set_read_timeout(2, 0);
    return c;
}

}  // namespace

std::string default_mount(Tone tone) { return spec(tone).mount; }

Icecast::Icecast() = default;

Icecast::~Icecast() { stop(); }

std::string Icecast::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string Icecast::url(std::string_view mount) const { return base_url() + std::string(mount); }

std::string Icecast::server_log() const {
    return "--- stdout ---\n" + tail(dir_ / "icecast" / "stdout.log") + "\n--- error.log ---\n" +
           tail(dir_ / "icecast" / "log" / "error.log");
}

std::string Icecast::source_log(std::string_view mount) const {
    auto it = sources_.find(mount);
    return it == sources_.end() ? std::string() : tail(it->second.log);
}

// A second start without stop() is refused, because dir_ stays set until stop() clears it.
testing::AssertionResult Icecast::start(const Options& options) {
    if (!dir_.empty()) return testing::AssertionFailure() << "icecast already started";
    std::string tmpl = (fs::temp_directory_path() / "sm-icecast-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so tmpl holds the created folder's name
    // afterwards.
    if (!::mkdtemp(tmpl.data())) return testing::AssertionFailure() << "mkdtemp failed";
    dir_ = tmpl;
    // icecast runs as nobody and must traverse the folder and write its logs.
    ::chmod(dir_.c_str(), 0755);
    std::error_code ec;
    fs::create_directories(dir_ / "icecast" / "log", ec);
    fs::create_directories(dir_ / "src", ec);
    // When root, icecast writes its logs as nobody:nogroup, so the log folder must belong to them;
    // without these accounts the server could not log and start fails early.
    if (::geteuid() == 0) {
        const passwd* pw = ::getpwnam("nobody");
        const group* gr = ::getgrnam("nogroup");
        if (!pw || !gr) return testing::AssertionFailure() << "no user nobody or group nogroup";
        if (::chown((dir_ / "icecast" / "log").c_str(), pw->pw_uid, gr->gr_gid) != 0)
            return testing::AssertionFailure() << "chown of the log folder failed";
    }
    // Made once per start(): a server restarted on a new port by the loop below reuses the same
    // passwords.
    source_pass_ = random_hex(16);
    admin_pass_ = random_hex(16);
    relay_pass_ = random_hex(16);

    const auto deadline = Clock::now() + options.deadline;
    std::vector<MountSpec> wanted;
    // Mounts from `tones` come first, with the default signal, then the caller's own mounts;
    // start_with_sources skips any later entry whose mount is already taken.
    for (Tone t : options.tones) wanted.push_back({t, spec(t).mount, {}});
    wanted.insert(wanted.end(), options.mounts.begin(), options.mounts.end());
    // icecast2 2.4 now and then crashes (SIGSEGV) while its first sources and listeners connect,
    // more often on a busy machine: a server that ended while starting is started again, on a
    // new port.
    testing::AssertionResult r = testing::AssertionFailure();
    for (int attempt = 0; attempt < 3 && Clock::now() < deadline; ++attempt) {
        r = start_with_sources(wanted, options.wait_for_audio, deadline);
        // A failure while the server is still up (a source that never appeared, say) is returned
        // as is; only a server that ended is worth another attempt.
        if (r || running()) return r;
        const auto ended = server_.wait_for(0ms);
        r << "\n--- the server ended while starting, signal " << (ended ? ended->signal : 0) << " ---\n"
          << server_log();
        // Clears the sources and the server but keeps the folder, so the next attempt writes a
        // fresh config into the same place and spawns every source again.
        end_all();
    }
    return r;
}

testing::AssertionResult Icecast::start_with_sources(const std::vector<MountSpec>& wanted, bool audio,
                                                     Clock::time_point deadline) {
    // Time remaining before `deadline`, clamped at zero so each step gets a non-negative limit.
    auto left = [&] {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()), 0ms);
    };
    if (auto r = start_server(left()); !r) return r;
    std::vector<std::string> mounts;
    for (const auto& m : wanted) {
        const std::string mount = m.mount.empty() ? spec(m.tone).mount : m.mount;
        if (sources_.count(mount)) continue;
        mounts.push_back(mount);
        // A limit of 0 makes start_source return without waiting; all new mounts are then awaited
        // together below.
        if (auto r = start_source(m.tone, mount, std::chrono::milliseconds(0), m.signal); !r) return r;
    }
    if (auto r = wait_for_sources(mounts, left()); !r) return r;
    if (audio) {
        // In parallel: a fresh Ogg mount alone takes over 2 s.
        std::vector<std::future<testing::AssertionResult>> waits;
        // Each wait gets the time left when it is launched; returning early on a failure still
        // blocks until the other async tasks finish, since futures from std::async wait in their
        // destructors.
        for (const auto& m : mounts)
            waits.push_back(std::async(std::launch::async, [this, m, t = left()] { return wait_for_audio(m, t); }));
        for (auto& w : waits)
            if (auto r = w.get(); !r) return r;
    }
    return testing::AssertionSuccess();
}

bool Icecast::running() const { return server_.pid() > 0 && !server_.exited(); }

// Tries up to five times, each time on a newly picked port with a rewritten config, because
// free_port closes its socket before icecast binds and another process can take the port in
// between.
testing::AssertionResult Icecast::start_server(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    std::string why;
    for (int attempt = 0; attempt < 5 && Clock::now() < deadline; ++attempt) {
        port_ = free_port();
        if (port_ == 0) return testing::AssertionFailure() << "no free port";
        fs::path cfg = dir_ / "icecast" / "icecast.xml";
        {
            std::ofstream out(cfg);
            out << config_xml(port_, source_pass_, relay_pass_, admin_pass_, dir_, ::geteuid() == 0);
        }
        process::Options o;
        o.capture = false;
        o.log_file = dir_ / "icecast" / "stdout.log";
        auto child = process::spawn({"icecast2", "-c", cfg.string()}, o);
        if (!child) return testing::AssertionFailure() << "cannot start icecast2: " << child.error().fmt();
        server_ = std::move(*child);
        // Registers the process group with the watcher from guard.hpp, so it is killed even if the
        // test program dies; every guard_group here is matched by an unguard_group once the
        // process is ended.
        guard_group(server_.pid());
        while (Clock::now() < deadline) {
            if (server_.exited()) break;
            auto c = admin_client(port_, admin_pass_);
            // A 200 from /admin/stats means the listener is bound and the admin password from the
            // config is in effect.
            if (auto res = c.Get("/admin/stats"); res && res->status == 200) return testing::AssertionSuccess();
            std::this_thread::sleep_for(20ms);
        }
        // Lost the port to another process, crashed, or failed to start at all.
        server_.wait_for(5s);
        server_.kill();
        unguard_group(server_.pid());
        why = server_log();
        const bool crashed = server_.status() && server_.status()->signal != 0;
        // Only a crash by signal or a lost port race is retried; any other failure, such as a bad
        // config, would repeat, so the loop stops with that log.
        if (!crashed && why.find("Could not create listener socket") == std::string::npos) break;
    }
    return testing::AssertionFailure() << "icecast did not become ready\n" << why;
}

testing::AssertionResult Icecast::start_source(Tone tone, std::string mount, std::chrono::milliseconds deadline,
                                              Signal signal) {
    // port_ is non-zero only between a successful start_server and stop().
    if (port_ == 0) return testing::AssertionFailure() << "icecast is not running";
    auto s = spec(tone);
    if (mount.empty()) mount = s.mount;
    // A mount holds one source: an existing one is ended (SIGTERM, 2 s grace) and dropped before
    // the new one is spawned.
    if (auto it = sources_.find(mount); it != sources_.end()) {
        stop_source(it->second, SIGTERM, 2s);
        sources_.erase(it);
    }
    const std::string f = std::to_string(signal.frequency);
    // The phase t x (f + rise x floor(t)) sounds at f + rise x floor(t) Hz through each second.
    const std::string source =
        !signal.lavfi.empty() ? signal.lavfi
        : signal.pink_noise ? "anoisesrc=color=pink:amplitude=0.05:sample_rate=48000"
        : signal.rise == 0
            ? "sine=frequency=" + f + ":sample_rate=48000"
            : "aevalsrc=exprs=0.125*sin(2*PI*t*(" + f + "+" + std::to_string(signal.rise) +
                  "*floor(t))):sample_rate=48000";
    // -re makes ffmpeg read the generated input at real-time pace, so the mount receives audio at
    // playback speed rather than as fast as it can encode.
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "warning", "-re",
                                     "-f", "lavfi", "-i", source};
    argv.insert(argv.end(), s.codec.begin(), s.codec.end());
    // The last path component, e.g. "/a.mp3" gives "a.mp3", naming both the stream ("test a.mp3")
    // and the log file src/a.mp3.log; a mount without "/" is used whole, since npos + 1 wraps to
    // 0.
    std::string name = mount.substr(mount.rfind('/') + 1);
    const std::string content_type = signal.content_type.empty() ? s.content_type : signal.content_type;
    for (std::string a : {std::string("-f"), std::string(s.muxer), std::string("-content_type"), content_type,
                          std::string("-ice_name")})
        argv.push_back(std::move(a));
    argv.push_back("test " + name);
    argv.push_back("icecast://source:" + source_pass_ + "@127.0.0.1:" + std::to_string(port_) + mount);
    // The full argv is kept with the source so wait_for_sources can respawn exactly the same
    // command.
    Source src{tone, signal, std::move(argv), {}, dir_ / "src" / (name + ".log")};
    if (auto r = spawn_source(src); !r) return r;
    sources_.emplace(mount, std::move(src));
    if (deadline.count() == 0) return testing::AssertionSuccess();
    return wait_for_sources({mount}, deadline);
}

// Fills s.child with the new ffmpeg, whose output goes to s.log, and guards its process group.
testing::AssertionResult Icecast::spawn_source(Source& s) {
    process::Options o;
    o.capture = false;
    o.log_file = s.log;
    auto child = process::spawn(s.argv, o);
    if (!child) return testing::AssertionFailure() << "cannot start ffmpeg: " << child.error().fmt();
    s.child = std::move(*child);
    guard_group(s.child.pid());
    return testing::AssertionSuccess();
}

testing::AssertionResult Icecast::wait_for_sources(const std::vector<std::string>& mounts,
                                                   std::chrono::milliseconds deadline) {
    // On a loaded machine a source can be refused while the server is still opening its
    // listener; one that gave up before its mount was listed is started again.
    const auto end = Clock::now() + deadline;
    // Polls in 250 ms slices so that between slices a source that has already exited can be
    // respawned.
    while (!wait_for_mounts(mounts, 250ms)) {
        // Once out of time, or with the server gone, one last check with no waiting builds the
        // failure message listing the missing mounts and their logs.
        if (Clock::now() >= end || !running()) return wait_for_mounts(mounts, 0ms);
        for (const auto& m : mounts) {
            auto it = sources_.find(m);
            if (it == sources_.end() || !it->second.child.exited()) continue;
            // The exited process's group is unguarded before spawn_source replaces s.child with
            // the new one.
            unguard_group(it->second.child.pid());
            if (auto r = spawn_source(it->second); !r) return r;
        }
    }
    return testing::AssertionSuccess();
}

void Icecast::stop_source(Source& s, int sig, std::chrono::milliseconds grace) {
    // Nothing to do for a source that was never spawned.
    if (s.child.pid() <= 0) return;
    s.child.signal(sig);
    // The signal is asked for first; SIGKILL follows only if the process has not ended within
    // `grace`.
    if (!s.child.wait_for(grace)) s.child.kill();
    unguard_group(s.child.pid());
}

testing::AssertionResult Icecast::kill_source(std::string_view mount, int sig, std::chrono::milliseconds deadline) {
    auto it = sources_.find(mount);
    if (it == sources_.end()) return testing::AssertionFailure() << "no source on " << mount;
    stop_source(it->second, sig, 2s);
    // Removed from the map at once, so start_source or restart_source can reuse the mount even if
    // the wait below fails.
    sources_.erase(it);
    auto end = Clock::now() + deadline;
    while (Clock::now() < end) {
        auto listed = list_mounts();
        // A failed listing (no answer) is not taken as "gone"; the loop keeps polling every 10 ms
        // until the deadline.
        if (listed && std::find(listed->begin(), listed->end(), mount) == listed->end())
            return testing::AssertionSuccess();
        std::this_thread::sleep_for(10ms);
    }
    return testing::AssertionFailure() << mount << " is still listed after its source ended";
}

testing::AssertionResult Icecast::restart_source(std::string_view mount) {
    auto it = sources_.find(mount);
    if (it == sources_.end()) return testing::AssertionFailure() << "no source on " << mount;
    // Copied before kill_source, which erases the map entry that `it` points to.
    const Tone tone = it->second.tone;
    const Signal signal = it->second.signal;
    if (auto r = kill_source(mount); !r) return r;
    return start_source(tone, std::string(mount), std::chrono::seconds(30), signal);
}

bool Icecast::signal_source(std::string_view mount, int sig) {
    auto it = sources_.find(mount);
    // False both for an unknown mount and when sending the signal fails.
    return it != sources_.end() && it->second.child.signal(sig);
}

testing::AssertionResult Icecast::set_title(std::string_view mount, std::string_view title) {
    // With mount "/tone.mp3" and title "A & B" this asks for
    // /admin/metadata?mount=/tone.mp3&mode=updinfo&song=A%20%26%20B.
    std::string path = "/admin/metadata?mount=" + percent_encode(mount) + "&mode=updinfo&song=" + percent_encode(title);
    // A busy server may miss one request's time limit; setting the same title again is harmless.
    auto res = admin_client(port_, admin_pass_).Get(path);
    // Retries only when there was no response at all, with a new client each time; an answer with
    // an error status is returned as a failure without retrying.
    for (const auto end = Clock::now() + 30s; !res && Clock::now() < end;) {
        std::this_thread::sleep_for(20ms);
        res = admin_client(port_, admin_pass_).Get(path);
    }
    if (!res) return testing::AssertionFailure() << "admin/metadata: no answer";
    // icecast reports success in the body, so the status alone is not enough.
    if (res->status != 200 || res->body.find("<return>1</return>") == std::string::npos)
        return testing::AssertionFailure() << "admin/metadata: " << res->status << " " << res->body;
    return testing::AssertionSuccess();
}

std::optional<std::vector<std::string>> Icecast::list_mounts() const {
    // Before start(), or after stop(), there is no server to ask.
    if (port_ == 0) return std::nullopt;
    auto c = admin_client(port_, admin_pass_);
    auto res = c.Get("/admin/listmounts");
    if (!res || res->status != 200) return std::nullopt;
    std::vector<std::string> out;
    // Picks every mount="..." attribute out of the XML, e.g. <source mount="/tone.mp3"> gives
    // "/tone.mp3".
    static const std::regex re("mount=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(res->body.begin(), res->body.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

testing::AssertionResult Icecast::wait_for_mounts(const std::vector<std::string>& mounts,
                                                  std::chrono::milliseconds deadline) const {
    auto end = Clock::now() + deadline;
    std::vector<std::string> missing = mounts;
    // A do-while, so even a deadline of 0 makes one full check; when the listing fails, every
    // mount counts as missing.
    do {
        missing.clear();
        auto listed = list_mounts();
        for (const auto& m : mounts)
            if (!listed || std::find(listed->begin(), listed->end(), m) == listed->end()) missing.push_back(m);
        if (missing.empty()) return testing::AssertionSuccess();
        std::this_thread::sleep_for(20ms);
    } while (Clock::now() < end && running());
    auto r = testing::AssertionFailure() << "mounts not listed in time:";
    for (const auto& m : missing) r << " " << m << "\n--- source ---\n" << source_log(m);
    return r << "\n" << server_log();
}

std::string Icecast::read_mount(std::string_view mount, std::size_t bytes, std::chrono::milliseconds deadline) const {
    std::string body;
    if (port_ == 0) return body;
    auto end = Clock::now() + deadline;
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(1, 0);
    // httplib takes whole seconds, so the read timeout is the deadline rounded down but at least 1
    // s: 2500 ms gives 2 s and 300 ms gives 1 s.
    auto secs = std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(deadline).count());
    c.set_read_timeout(static_cast<time_t>(secs), 0);
    c.Get(
        std::string(mount), [](const httplib::Response& r) { return r.status == 200; },
        [&](const char* data, std::size_t n) {
            body.append(data, n);
            // Returning false ends the transfer once enough bytes arrived or time ran out; the
            // last chunk can overshoot, hence the resize below.
            return body.size() < bytes && Clock::now() < end;
        });
    // A non-200 answer is rejected by the response handler, so no body bytes are kept and the
    // result is empty.
    if (body.size() > bytes) body.resize(bytes);
    return body;
}

testing::AssertionResult Icecast::wait_for_audio(std::string_view mount, std::chrono::milliseconds deadline) const {
    auto end = Clock::now() + deadline;
    do {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        // One byte is enough to show that a new listener receives data; the limit is never below 1
        // ms, and read_mount then still allows a 1 s read.
        if (!read_mount(mount, 1, std::max(left, std::chrono::milliseconds(1))).empty())
            return testing::AssertionSuccess();
        std::this_thread::sleep_for(20ms);
    } while (Clock::now() < end && running());
    return testing::AssertionFailure() << "no audio from " << mount << " in time\n--- source ---\n" << source_log(mount);
}

std::optional<std::string> Icecast::stats() const {
    // Returns nullopt when the server does not answer or answers with anything other than 200.
    auto c = admin_client(port_, admin_pass_);
    auto res = c.Get("/admin/stats");
    if (!res || res->status != 200) return std::nullopt;
    return res->body;
}

void Icecast::end_all() {
    // Every source gets SIGTERM first so they all wind down together; stop_source then waits for
    // each in turn, killing any still running after 2 s.
    for (auto& [mount, s] : sources_) s.child.signal(SIGTERM);
    for (auto& [mount, s] : sources_) stop_source(s, SIGTERM, 2s);
    sources_.clear();
    if (server_.pid() > 0) {
        // A server whose status is already known has ended and needs no signal, only unguarding.
        if (!server_.status()) {
            server_.signal(SIGTERM);
            if (!server_.wait_for(5s)) server_.kill();
        }
        unguard_group(server_.pid());
    }
    // A default Child leaves nothing for running() or a later end_all to act on.
    server_ = process::Child();
}

void Icecast::stop() {
    end_all();
    if (!dir_.empty()) {
        std::error_code ec;
        // Errors are ignored: stop() runs from the destructor too and must not fail there.
        fs::remove_all(dir_, ec);
        // Clearing dir_ lets start() be called again; port_ = 0 then makes start_source,
        // list_mounts and read_mount report that no server is there.
        dir_.clear();
    }
    port_ = 0;
}

}  // namespace sm::test

// The test PulseAudio daemon: started in its own folders, null sinks loaded through pactl, a
// sink's monitor captured with parec, and the captured tone analysed for frequency and level.

#include "tests/support/pulse_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// Handed to posix_spawnp, so children get the current environment, including the variables
// Server::start sets.
extern char** environ;

namespace sm::test::pulse {

// stdin is /dev/null. stdout and stderr go to the given files, created or truncated, or else to
// /dev/null. argv must not be empty, and argv[0] is looked up in PATH. `args` points into `argv`'s
// strings, which live through the call.
std::optional<Child> Child::spawn(const std::vector<std::string>& argv,
                                  const std::optional<std::filesystem::path>& out_file,
                                  const std::optional<std::filesystem::path>& err_file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = out_file ? out_file->string() : "/dev/null";
    const std::string err = err_file ? err_file->string() : "/dev/null";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    return Child(pid);
}

// Blocks and retries on EINTR. It returns the exit code, or minus the signal number, so a child
// ended by SIGKILL gives -9. pid_ is then cleared, so a second wait returns -1.
int Child::wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Sends `sig`, then polls every 5 ms without blocking; waitpid returning 0 means the child still
// runs. Past the grace period it sends SIGKILL and waits for good. The result is coded as in
// wait().
int Child::stop(int sig, std::chrono::milliseconds grace) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        if (r < 0 && errno != EINTR) {
            pid_ = -1;
            return -1;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// stdout goes to a temporary file read back on success; stderr is dropped with the folder. A spawn
// failure or any non-zero exit gives nullopt.
std::optional<std::string> run(const std::vector<std::string>& argv) {
    TempDir tmp;
    auto child = Child::spawn(argv, tmp / "out", tmp / "err");
    if (!child) return std::nullopt;
    if (child->wait() != 0) return std::nullopt;
    return read_file(tmp / "out");
}

// Points HOME, the runtime and state paths and PULSE_SERVER at fresh folders, so the daemon and
// every later pactl or parec use only this private socket. These are process-wide changes and are
// not undone here.
std::unique_ptr<Server> Server::start() {
    std::unique_ptr<Server> s(new Server());
    const auto& d = s->dir_.path();
    for (const char* sub : {"home", "pulse/run", "pulse/state"}) std::filesystem::create_directories(d / sub);
    const std::string socket = (d / "pulse/native").string();
    setenv("HOME", (d / "home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (d / "pulse/run").c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (d / "pulse/run").c_str(), 1);
    setenv("PULSE_STATE_PATH", (d / "pulse/state").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    unsetenv("PULSE_SINK");
    s->daemon_ = Child::spawn(
        {"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit=yes", "-n", "--use-pid-file=no",
         "--realtime=no", "--high-priority=no", "--log-target=stderr", "--log-level=notice",
         "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
         "--load=module-null-sink sink_name=radio_48k rate=48000 sink_properties=device.description=radio_48k",
         "--load=module-null-sink sink_name=radio_44k rate=44100 sink_properties=device.description=radio_44k"},
        std::nullopt, d / "pulse.log");
    // On any nullptr return, `s` goes out of scope and its destructor stops the daemon.
    if (!s->daemon_) return nullptr;
    // Far from a busy machine's start of the daemon.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 20 ms for radio_44k, the last sink loaded at startup.
    while (std::chrono::steady_clock::now() < deadline) {
        auto out = s->pactl({"list", "short", "sinks"});
        if (out && out->find("radio_44k") != std::string::npos) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

Server::~Server() { stop(); }

void Server::stop() {
    if (daemon_) daemon_->stop();
    daemon_.reset();
}

std::optional<std::string> Server::pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

// pactl prints the new module's index. stoul throws when the output has no leading number, which
// gives nullopt.
std::optional<uint32_t> Server::load_null_sink(const std::string& name, uint32_t rate) const {
    auto out = pactl({"load-module", "module-null-sink", "sink_name=" + name, "rate=" + std::to_string(rate)});
    if (!out) return std::nullopt;
    try {
        return static_cast<uint32_t>(std::stoul(*out));
    } catch (...) {
        return std::nullopt;
    }
}

bool Server::unload_module(uint32_t index) const { return pactl({"unload-module", std::to_string(index)}).has_value(); }

bool Server::set_default_sink(const std::string& name) const { return pactl({"set-default-sink", name}).has_value(); }

// Returns the module index of the line whose second column is `name`.
std::optional<uint32_t> Server::module_of_sink(const std::string& name) const {
    // "list short sinks": index, name, module, ...
    auto out = pactl({"list", "short", "sinks"});
    if (!out) return std::nullopt;
    std::istringstream lines(*out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string index, sink, module;
        f >> index >> sink >> module;
        if (sink == name) return static_cast<uint32_t>(std::stoul(module));
    }
    return std::nullopt;
}

// Records `sink`'s monitor as raw 16-bit little-endian stereo at `rate` into `file`, and returns
// only once bytes have arrived, so the capture is already running when the caller starts playing.
std::optional<Capture> Capture::start(const std::string& sink, uint32_t rate, const std::filesystem::path& file) {
    auto child = Child::spawn({"parec", "-d", sink + ".monitor", "--raw", "--latency-msec=20",
                               "--rate=" + std::to_string(rate), "--channels=2", "--format=s16le"},
                              file);
    if (!child) return std::nullopt;
    // The monitor of a running sink delivers silence at once: wait for the first bytes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code ec;
    // `ec` is set while parec has not yet created the file.
    while (std::filesystem::file_size(file, ec) == 0 || ec) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Capture(std::move(*child), file);
}

// parec is stopped with SIGINT. Each 16-bit sample is divided by 32768, so -32768 maps to -1.0 and
// 32767 to just under 1.0; an odd last byte is dropped. Samples stay interleaved, left first.
std::vector<float> Capture::finish() {
    if (child_) child_->stop(SIGINT);
    child_.reset();
    const std::string bytes = read_file(file_);
    std::vector<float> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        int16_t v;
        std::memcpy(&v, bytes.data() + 2 * i, 2);
        out[i] = static_cast<float>(v) / 32768.0f;
    }
    return out;
}

ToneStats analyse(const std::vector<float>& stereo, uint32_t rate) {
    // Works on 10 ms blocks of the left channel: only blocks louder than
    // -40 dBFS count. The frequency is the median distance between rising zero
    // crossings (interpolated), so a dropout or a jump does not bend it.
    ToneStats st;
    // -40 dBFS is an RMS amplitude of 0.01.
    const double threshold = std::pow(10.0, -40.0 / 20.0);
    // At 48000 Hz a block is 480 frames. The max keeps a rate below 100 from giving blocks of 0
    // frames.
    const std::size_t block = std::max<uint32_t>(rate / 100, 1);
    const std::size_t frames = stereo.size() / 2;
    double sum = 0;
    std::size_t loud_frames = 0;
    std::vector<double> periods;
    std::optional<double> last_rise;
    // Frames after the last full block are left out.
    for (std::size_t b = 0; b + block <= frames; b += block) {
        double e = 0;
        for (std::size_t i = b; i < b + block; ++i) e += static_cast<double>(stereo[2 * i]) * stereo[2 * i];
        // A quiet block clears the last rise, so the gap across a dropout never counts as a
        // period.
        if (std::sqrt(e / static_cast<double>(block)) < threshold) {
            last_rise.reset();
            continue;
        }
        sum += e;
        loud_frames += block;
        for (std::size_t i = b; i < b + block; ++i) {
            st.peak = std::max(st.peak, static_cast<double>(std::abs(stereo[2 * i])));
            // The first frame has no sample before it to form a crossing with.
            if (i == 0) continue;
            const double a = stereo[2 * (i - 1)], c = stereo[2 * i];
            if (a < 0 && c >= 0) {
                // Linear interpolation of where the wave meets zero. With a = -0.2 and c = 0.3 at
                // i = 10, the crossing lies at 9 + 0.2 / 0.5 = 9.4.
                const double at = static_cast<double>(i - 1) + a / (a - c);
                if (last_rise) periods.push_back(at - *last_rise);
                last_rise = at;
            }
        }
    }
    // The peak may already be set here even when no frequency or level is.
    if (loud_frames == 0 || periods.empty()) return st;
    st.sounding_seconds = static_cast<double>(loud_frames) / rate;
    st.rms = std::sqrt(sum / static_cast<double>(loud_frames));
    // With an even count this takes the upper of the two middle periods: index 2 of 4. A median
    // period of about 109.09 frames at 48000 Hz gives about 440 Hz.
    std::nth_element(periods.begin(), periods.begin() + static_cast<long>(periods.size() / 2), periods.end());
    st.frequency = rate / periods[periods.size() / 2];
    return st;
}

}  // namespace sm::test::pulse

#pragma once
// mpv as a running player: `mpv --idle --no-video` with its JSON IPC socket, told to play a
// station with `loadfile URL replace` and to stop with `stop`, the way a running program
// switches stations. Timed from the command to the first sound on the sink's monitor.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.hpp"
#include "bench/sound_monitor.hpp"
#include "tests/support/pulse_server.hpp"

namespace sm::bench {

class RunningMpv {
public:
    // Starts mpv idle on the default sink and connects to its socket.
    explicit RunningMpv(const std::filesystem::path& socket) {
        child_ = test::pulse::Child::spawn({"mpv", "--no-config", "--idle", "--no-video", "--no-terminal",
                                            "--ao=pulse", "--input-ipc-server=" + socket.string()});
        if (!child_) fail("cannot start mpv");
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (socket.string().size() >= sizeof addr.sun_path) fail("the mpv socket's path is too long");
        std::strcpy(addr.sun_path, socket.c_str());
        const auto end = Clock::now() + 15s;
        while (fd_ < 0) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                fd_ = fd;
                break;
            }
            if (fd >= 0) ::close(fd);
            if (Clock::now() > end) fail("mpv's IPC socket did not open");
            std::this_thread::sleep_for(20ms);
        }
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~RunningMpv() {
        if (fd_ >= 0) ::close(fd_);
    }
    RunningMpv(const RunningMpv&) = delete;
    RunningMpv& operator=(const RunningMpv&) = delete;

    pid_t pid() const { return child_->pid(); }

    // One JSON command; what mpv sends back (replies and events) is read and dropped.
    void command(const std::string& json) {
        drain();
        const std::string line = json + "\n";
        if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            fail("cannot send mpv a command");
    }
    void loadfile(const std::string& url) { command(R"({"command":["loadfile",")" + url + R"(","replace"]})"); }
    void stop() { command(R"({"command":["stop"]})"); }

    // `loadfile URL replace` to the first block in which the tone stands on the monitor; ms.
    double loadfile_to_sound(Monitor& monitor, const std::string& url, double tone_hz) {
        monitor.arm(tone_hz);
        const auto t0 = Clock::now();
        loadfile(url);
        const auto end = t0 + 15s;
        while (!monitor.hit() && Clock::now() < end) std::this_thread::sleep_for(2ms);
        const auto hit = monitor.hit();
        monitor.disarm();
        if (!hit) fail("no sound from mpv after loadfile " + url);
        return std::chrono::duration<double, std::milli>(*hit - t0).count();
    }

    // From a silent sink: loadfile to the tone, then stop until the sink is silent again.
    double play_from_silence(Monitor& monitor, const std::string& url, double tone_hz) {
        if (!wait_quiet(monitor)) fail("the sink did not fall silent before loadfile");
        const double ms = loadfile_to_sound(monitor, url, tone_hz);
        stop();
        if (!wait_quiet(monitor)) fail("mpv did not stop");
        return ms;
    }

private:
    void drain() {
        char buf[4096];
        while (::read(fd_, buf, sizeof buf) > 0) {
        }
    }
    std::optional<test::pulse::Child> child_;
    int fd_ = -1;
};

}  // namespace sm::bench

#pragma once
// A headless PulseAudio daemon for one test program: its own folders under a
// temp folder, null sinks at 48 and 44.1 kHz, stopped by its PID. Starting it
// points this process's libpulse clients (and the tools it runs) at it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace sm::test::pulse {

// A child process started with an argv (no shell), ended by its PID.
class Child {
public:
    // stdout goes to out_file when given, else to /dev/null; stderr to err_file or /dev/null.
    static std::optional<Child> spawn(const std::vector<std::string>& argv,
                                      const std::optional<std::filesystem::path>& out_file = std::nullopt,
                                      const std::optional<std::filesystem::path>& err_file = std::nullopt);
    Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    Child& operator=(Child&& other) noexcept {
        if (this != &other) {
            stop();
            pid_ = std::exchange(other.pid_, -1);
        }
        return *this;
    }
    ~Child() { stop(); }

    pid_t pid() const { return pid_; }
    // Sends sig, waits up to grace, then SIGKILL; returns the exit status (or -signal).
    int stop(int sig = 15, std::chrono::milliseconds grace = std::chrono::milliseconds(5000));
    // Waits for a normal end; returns the exit status.
    int wait();

private:
    explicit Child(pid_t pid) : pid_(pid) {}
    pid_t pid_ = -1;
};

// Runs a command to its end; returns its stdout, or nothing when it failed.
std::optional<std::string> run(const std::vector<std::string>& argv);

class Server {
public:
    // Starts the daemon and waits until both sinks are listed.
    static std::unique_ptr<Server> start();
    ~Server();

    const std::filesystem::path& dir() const { return dir_.path(); }
    // pactl against this server; returns its stdout.
    std::optional<std::string> pactl(const std::vector<std::string>& args) const;
    // Loads one more null sink; returns the module index.
    std::optional<uint32_t> load_null_sink(const std::string& name, uint32_t rate) const;
    bool unload_module(uint32_t index) const;
    std::optional<uint32_t> module_of_sink(const std::string& name) const;
    bool set_default_sink(const std::string& name) const;
    // Ends the daemon (the server-loss case).
    void stop();

private:
    Server() = default;
    TempDir dir_;
    std::optional<Child> daemon_;
};

// Records a sink's monitor as raw 16-bit stereo at rate while alive.
class Capture {
public:
    static std::optional<Capture> start(const std::string& sink, uint32_t rate, const std::filesystem::path& file);
    Capture(Capture&&) = default;
    // Stops recording and returns interleaved stereo samples scaled to [-1, 1].
    std::vector<float> finish();

private:
    Capture(Child child, std::filesystem::path file) : child_(std::move(child)), file_(std::move(file)) {}
    std::optional<Child> child_;
    std::filesystem::path file_;
};

struct ToneStats {
    double frequency = 0;  // from rising zero crossings of the left channel in the sounding part
    double peak = 0;
    double rms = 0;  // of the sounding part
    double sounding_seconds = 0;
};

// Looks at the 10 ms blocks of a stereo capture louder than -40 dBFS.
ToneStats analyse(const std::vector<float>& stereo, uint32_t rate);

}  // namespace sm::test::pulse

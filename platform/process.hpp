#pragma once
// Child processes: started with posix_spawn from an argument vector (never a
// shell), each the leader of its own process group, so that stopping one
// also stops whatever it started.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.hpp"

namespace sm::process {

struct Options {
    // Variables set in (or replaced in) the child's copy of our environment.
    std::vector<std::pair<std::string, std::string>> env;
    // The child's working folder; ours when absent.
    std::optional<std::filesystem::path> cwd;
    // True: standard output and error go to pipes that the caller reads.
    // False: both are appended to `log_file`, or go to the null device.
    bool capture = true;
    std::optional<std::filesystem::path> log_file;
    // Becomes the child's standard input when set; the null device otherwise.
    int stdin_fd = -1;
    // True: what the child leaves running in its group when it ends goes on (a program it
    // started on purpose, as an opener starts a browser); false: it is killed with the child.
    bool keep_group = false;
};

struct ExitStatus {
    int code = -1;   // exit code when it exited
    int signal = 0;  // the signal that ended it, else 0
    bool ok() const { return signal == 0 && code == 0; }
};

// A running child. Dropping it kills its whole process group and reaps it.
class Child {
public:
    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    // Pipes of the captured outputs; -1 when not captured or already closed.
    int stdout_fd() const { return out_; }
    int stderr_fd() const { return err_; }
    // Becomes readable once the child has ended; -1 when the system offers none.
    int exit_fd() const { return pidfd_; }
    void close_stdout();
    void close_stderr();

    // Sends a signal to the child alone, or to its whole group. False once it is reaped.
    bool signal(int sig) const;
    bool signal_group(int sig) const;

    // True when the child has ended (it is not reaped by asking).
    bool exited() const;
    // Waits at most `limit` for the child to end. When it ended, whatever is
    // left of its group is killed, the child is reaped and its status returned.
    std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit);
    // Kills the whole group and reaps the child (no-op when already reaped).
    void kill();
    // Stops owning the child: it runs on, untouched, and a thread of its own reaps it when it
    // ends, so it never lingers as a zombie.
    void release();

    const std::optional<ExitStatus>& status() const { return status_; }

private:
    friend Result<Child> spawn(const std::vector<std::string>& argv, const Options& options);
    void reap();
    void close_all();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool keep_group_ = false;
    std::optional<ExitStatus> status_;
};

// Starts argv[0] (looked up on PATH when it holds no "/") with the arguments.
// Standard input is the null device unless `stdin_fd` says otherwise. The child gets no other
// descriptor of ours than its standard input, output and error.
Result<Child> spawn(const std::vector<std::string>& argv, const Options& options = {});

enum class RunEnd { Exited, TimedOut, Cancelled };

struct Outcome {
    RunEnd end = RunEnd::Exited;
    ExitStatus status;  // meaningful when `end` is Exited
    std::string out;
    std::string err;
};

// Runs to the end and captures both outputs whole. When `limit` passes, or
// `cancel` turns true, the whole group is killed. Blocking: run it on a
// thread that may wait.
Result<Outcome> run(const std::vector<std::string>& argv, Options options, std::chrono::milliseconds limit,
                    const std::atomic<bool>* cancel = nullptr);

}  // namespace sm::process

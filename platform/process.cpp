// Spawning and watching children: posix_spawn with pipes and a process group, waits with a
// time limit (on a pidfd where there is one), signals to the group, and run() with its output.

#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace sm::process {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

Error sys_error(int err) { return Error(ErrorKind::Io, std::strerror(err)); }

// Sets the descriptor to -1 after closing, so a second call on the same variable does nothing;
// spawn's pipe cleanup and close_all rely on that.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A normal exit fills only code and a killing signal fills only signal: exit(3) gives {3, 0},
// SIGKILL gives {-1, 9}. A status that is neither keeps the defaults, and ok() is false for it.
ExitStatus to_status(int wstatus) {
    ExitStatus s;
    if (WIFEXITED(wstatus)) s.code = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) s.signal = WTERMSIG(wstatus);
    return s;
}

// Each of our variables is copied unless Options::env names it; the option pairs are then appended
// in their order. With PATH=/bin and LANG=C here and env {LANG, en}, the child gets PATH=/bin and
// LANG=en. A name given twice in env is appended twice.
std::vector<std::string> child_environment(const Options& options) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view var(*e);
        auto eq = var.find('=');
        std::string_view name = var.substr(0, eq);
        bool replaced = false;
        for (const auto& [k, v] : options.env)
            if (k == name) replaced = true;
        if (!replaced) env.emplace_back(var);
    }
    for (const auto& [k, v] : options.env) env.push_back(k + "=" + v);
    return env;
}

// The pointers point into v's strings, so v must outlive the result and stay unchanged. The
// trailing nullptr is the terminator the spawn calls expect.
std::vector<char*> c_strings(std::vector<std::string>& v) {
    std::vector<char*> out;
    out.reserve(v.size() + 1);
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Spawn resources released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

// Members start at their defaults, so the kill and close_all inside the assignment do nothing
// here.
Child::Child(Child&& other) noexcept { *this = std::move(other); }

// Kills and reaps whatever this object held before taking over. The source is left with pid -1, so
// its destructor does nothing.
Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        kill();
        close_all();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::exchange(other.pidfd_, -1);
        out_ = std::exchange(other.out_, -1);
        err_ = std::exchange(other.err_, -1);
        keep_group_ = std::exchange(other.keep_group_, false);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

Child::~Child() {
    kill();
    close_all();
}

void Child::close_all() {
    close_fd(pidfd_);
    close_fd(out_);
    close_fd(err_);
}

void Child::close_stdout() { close_fd(out_); }
void Child::close_stderr() { close_fd(err_); }

bool Child::signal(int sig) const { return pid_ > 0 && !status_ && ::kill(pid_, sig) == 0; }

// While the leader is not reaped its pid cannot be reused, so the group id
// still names our group.
bool Child::signal_group(int sig) const { return pid_ > 0 && !status_ && ::kill(-pid_, sig) == 0; }

// WNOWAIT leaves the child waitable, so reap can still collect its status. Because info is zeroed,
// si_pid stays 0 while the child runs. A failing waitid is treated as ended.
bool Child::exited() const {
    if (pid_ <= 0 || status_) return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    return info.si_pid == pid_;
}

// waitpid blocks and is retried on EINTR. Any other failure records a default ExitStatus, which is
// not ok(). The output pipes stay open so run can drain them.
void Child::reap() {
    if (pid_ <= 0 || status_) return;
    // Members the leader left behind go with it, unless they were meant to outlive it.
    if (!keep_group_) ::kill(-pid_, SIGKILL);
    int wstatus = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &wstatus, 0);
    } while (r < 0 && errno == EINTR);
    status_ = r == pid_ ? to_status(wstatus) : ExitStatus{};
    close_fd(pidfd_);
}

// With a pidfd it sleeps in poll until the child ends; otherwise it checks every 10 ms. With a 25
// ms limit and no pidfd, it sleeps 10, 10 and 5 ms, then returns nullopt. A child that has already
// ended is reaped even with a zero limit, because exited() is checked before the deadline.
std::optional<ExitStatus> Child::wait_for(milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    if (status_) return status_;
    auto deadline = Clock::now() + limit;
    while (!exited()) {
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        if (pidfd_ >= 0) {
            pollfd p{pidfd_, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        } else {
            std::this_thread::sleep_for(std::min(left, milliseconds(10)));
        }
    }
    reap();
    return status_;
}

// The group gets SIGKILL first. The leader is also signalled by its own pid, which reaches it even
// if it has moved to another group.
void Child::kill() {
    if (pid_ <= 0 || status_) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    reap();
}

// Clearing pid_ makes the destructor and every later call see no child. No group kill happens,
// because reap never runs for it. The detached thread blocks in waitpid until the child ends.
void Child::release() {
    if (pid_ <= 0 || status_) return;
    close_all();
    pid_t pid = std::exchange(pid_, -1);
    std::thread([pid] {
        int wstatus = 0;
        while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

Result<Child> spawn(const std::vector<std::string>& argv, const Options& options) {
    // Fails with EINVAL before any pipe or action is made.
    if (argv.empty() || argv[0].empty()) return fail(sys_error(EINVAL));
    SpawnSetup setup;
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    auto close_pipes = [&] {
        for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_fd(*fd);
    };

    // Close-on-exec everywhere, so that no other child inherits these ends;
    // dup2 in the child clears the flag on 1 and 2.
    if (options.capture) {
        // If the second pipe fails, the first pair is closed as well.
        if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
            int e = errno;
            close_pipes();
            return fail(sys_error(e));
        }
        // The write ends become the child's 1 and 2. Their original numbers are closed in the
        // child by the closefrom action below.
        posix_spawn_file_actions_adddup2(&setup.actions, out_pipe[1], 1);
        posix_spawn_file_actions_adddup2(&setup.actions, err_pipe[1], 2);
    } else {
        // Output is opened for appending, created with 0644 if absent. Error is duplicated from 1,
        // so both share one open file.
        std::string log = options.log_file ? options.log_file->string() : "/dev/null";
        posix_spawn_file_actions_addopen(&setup.actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
    }
    // Because closefrom runs after this dup2, the child keeps only the copy on 0.
    if (options.stdin_fd >= 0)
        posix_spawn_file_actions_adddup2(&setup.actions, options.stdin_fd, 0);
    else
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    std::string cwd = options.cwd ? options.cwd->string() : std::string();
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&setup.actions, cwd.c_str());
    // Only what is handed on above: a descriptor some library opened without close-on-exec (a
    // server connection) would stay open in the child, and in what it leaves running.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    // Own process group; default signal handling and an empty mask, whatever
    // the spawning thread had.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // SETPGROUP with 0 makes the child's group id equal to its pid. signal_group and kill address
    // the group as -pid_ and depend on that.
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);

    // Copied because c_strings needs writable strings and argv is const.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = child_environment(options);
    auto c_args = c_strings(args);
    auto c_env = c_strings(env);
    pid_t pid = -1;
    // "ls" is looked up on PATH, while "./tool" or "/usr/bin/ls" is used as given.
    bool search = argv[0].find('/') == std::string::npos;
    int rc = search ? ::posix_spawnp(&pid, c_args[0], &setup.actions, &setup.attr, c_args.data(), c_env.data())
                    : ::posix_spawn(&pid, c_args[0], &setup.actions, &setup.attr, c_args.data(), c_env.data());
    // The parent drops its write ends at once, so reads reach end of file when the child's group
    // closes theirs. rc is itself the error number, not errno.
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    if (rc != 0) {
        close_pipes();
        return fail(sys_error(rc));
    }

    Child child;
    child.pid_ = pid;
    child.keep_group_ = options.keep_group;
    // When pidfd_open fails, -1 is stored and waits fall back to polling with sleeps. The pidfd is
    // marked close-on-exec so later children do not inherit it.
    child.pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (child.pidfd_ >= 0) ::fcntl(child.pidfd_, F_SETFD, FD_CLOEXEC);
    child.out_ = out_pipe[0];
    child.err_ = err_pipe[0];
    return child;
}

// Each turn checks, in order: cancel, the deadline, the child's exit, then one poll and read
// round. The loop ends only when the child has exited and both pipes have reached end of file.
Result<Outcome> run(const std::vector<std::string>& argv, Options options, milliseconds limit,
                    const std::atomic<bool>* cancel) {
    options.capture = true;
    auto started = spawn(argv, options);
    if (!started) return fail(started.error());
    Child child = std::move(*started);
    auto deadline = Clock::now() + limit;
    Outcome outcome;
    bool ended = false;
    char buf[16384];

    for (;;) {
        // A cancelled or timed-out outcome keeps the output read so far and a default status.
        if (cancel && cancel->load()) {
            child.kill();
            outcome.end = RunEnd::Cancelled;
            return outcome;
        }
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            child.kill();
            outcome.end = RunEnd::TimedOut;
            return outcome;
        }
        // Exit is noticed once. Killing the group then ends any leftover writers, so both pipes
        // can reach end of file.
        if (!ended && child.exited()) {
            ended = true;
            // Whatever the program left running would hold the pipes open.
            child.signal_group(SIGKILL);
        }
        if (ended && child.stdout_fd() < 0 && child.stderr_fd() < 0) break;

        pollfd fds[3];
        int n = 0;
        if (child.stdout_fd() >= 0) fds[n++] = {child.stdout_fd(), POLLIN, 0};
        if (child.stderr_fd() >= 0) fds[n++] = {child.stderr_fd(), POLLIN, 0};
        // The pidfd is watched only before the exit, because afterwards it stays readable and poll
        // would return at once.
        bool watch_pid = !ended && child.exit_fd() >= 0;
        if (watch_pid) fds[n++] = {child.exit_fd(), POLLIN, 0};
        // Short slices so that a cancel is seen soon, and the exit is seen
        // when there is no pidfd.
        int slice = static_cast<int>(std::min<long long>(left.count(), cancel || !watch_pid ? 50 : left.count()));
        int r = ::poll(fds, static_cast<nfds_t>(n), slice);
        // EINTR only wastes a round, since the loop checks everything again.
        if (r < 0 && errno != EINTR) {
            child.kill();
            return fail(sys_error(errno));
        }
        for (int i = 0; i < n; ++i) {
            // POLLHUP with nothing left to read makes read return 0, which closes that pipe.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            bool is_out = fds[i].fd == child.stdout_fd();
            bool is_err = fds[i].fd == child.stderr_fd();
            if (!is_out && !is_err) continue;
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                (is_out ? outcome.out : outcome.err).append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                if (is_out) child.close_stdout();
                else child.close_stderr();
            }
        }
    }
    // The child has already ended, so this usually reaps it at once. Otherwise kill reaps it and
    // status() holds what reap recorded.
    auto status = child.wait_for(std::chrono::milliseconds(1000));
    if (!status) {
        child.kill();
        status = child.status();
    }
    outcome.status = status.value_or(ExitStatus{});
    return outcome;
}

}  // namespace sm::process

// The install script: how it is started (a logging stand-in for /bin/sh), what the real one
// does once the old process is gone, what it leaves when killed at any moment, the program's
// first step (the swap it does for the script), the relaunch marker and the exit timer.

#include "harnwick/relaunch.hpp"
#include "harnwick/download.hpp"
#include "harnwick/start.hpp"
#include "harnwick/ui.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <ranges>
#include <thread>

#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

std::vector<std::string> split_nul(const std::string& s) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t nul; (nul = s.find('\0', at)) != std::string::npos; at = nul + 1) out.push_back(s.substr(at, nul - at));
    return out;
}

// Whatever a path may hold reaches the script as one argument, byte for byte, and the script
// runs in its own session with its streams on /dev/null.
TEST(Script, PathsReachItAsArgumentsByteForByte) {
    sm::test::TempDir dir;
    const auto log = dir / "args";
    const auto facts = dir / "facts";
    const auto shell = dir / "sh";
    sm::test::write_file(shell, "#!/bin/sh\n"
                                "{ readlink /proc/$$/fd/0; readlink /proc/$$/fd/2; cut -d' ' -f6 /proc/$$/stat; echo $$; } > '" +
                                    facts.string() + ".part'\n"
                                "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + log.string() + ".part'\n"
                                "mv '" + facts.string() + ".part' '" + facts.string() + "'\n"
                                "mv '" + log.string() + ".part' '" + log.string() + "'\n");
    fs::permissions(shell, static_cast<fs::perms>(0755));
    const std::string program = "-dash/it's a $HOME `id`\nline/sundermere";
    const std::string staged = "/tmp/sp ace/$(touch x)/'\"staging";
    const std::string folder = "-rf";
    auto failed = harnwick::spawn_update_script(shell, 4242, program, staged, folder);
    ASSERT_FALSE(failed) << *failed;
    ASSERT_TRUE(wait_until([&] { return fs::exists(log) && fs::exists(facts); }));
    const auto paths = harnwick::install_paths(folder, staged);
    const std::vector<std::string> want = {"-c",   std::string(harnwick::install_script), "sh", "4242", program, staged, folder,
                                           paths.fresh, paths.old, paths.note, paths.started, paths.exchanger};
    EXPECT_EQ(split_nul(sm::test::read_file(log)), want);
    const std::string f = sm::test::read_file(facts);
    std::vector<std::string> lines;
    for (std::size_t at = 0, nl; (nl = f.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(f.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 4u) << f;
    EXPECT_EQ(lines[0], "/dev/null");
    EXPECT_EQ(lines[1], "/dev/null");
    EXPECT_EQ(lines[2], lines[3]);  // leads its own session
}

TEST(Script, AShellThatCannotStartIsReported) {
    sm::test::TempDir dir;
    auto failed = harnwick::spawn_update_script(dir / "no-such-shell", 4242, "/p", "/s", "/f");
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->starts_with("Failed to launch update script: ")) << *failed;
    EXPECT_GT(failed->size(), std::string("Failed to launch update script: ").size());
}

// Every entry under a folder: its type, mode and bytes (or link target), links not followed.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path& folder) {
    Snapshot out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        lstat(it->path().c_str(), &st);
        std::string what = std::to_string(st.st_mode) + " ";
        if (S_ISREG(st.st_mode)) what += sm::test::read_file(it->path());
        else if (S_ISLNK(st.st_mode)) what += fs::read_symlink(it->path()).string();
        out[fs::relative(it->path(), folder).string()] = what;
    }
    return out;
}

// The old program and the release: each program logs which it is; the new one, as every
// release does at the top of main, removes the marker that says it runs. Asked to swap two
// folders, each hands over to the exchange helper, as the program's main does.
struct Install {
    fs::path root, folder, staged, log;
    std::size_t lib_bytes;
    pid_t old = 0;

    // The program's folder under `at`, the staged release in `work` (default: `at`/cache).
    explicit Install(const fs::path& at, const fs::path& work = {}, std::size_t lib_bytes = 256 * 1024)
        : root(at), folder(at / "app"), staged((work.empty() ? at / "cache" : work) / "staging"), log(at / "ran"),
          lib_bytes(lib_bytes) {
        fs::create_directories(folder / "data");
        program("old");
        sm::test::write_file(folder / "data" / "settings.json", "the user's portable data");
        fs::permissions(folder, static_cast<fs::perms>(0750));
        stage();
    }
    ~Install() {
        if (old > 0) {
            kill(old, SIGKILL);
            waitpid(old, nullptr, 0);
        }
    }
    // The release, staged anew.
    void stage() {
        fs::remove_all(staged);
        fs::create_directories(staged / "data");
        fs::create_directories(staged / "lib");
        sm::test::write_file(staged / "data" / "readme.txt", "notes");
        fs::permissions(staged / "data" / "readme.txt", static_cast<fs::perms>(0604));
        sm::test::write_file(staged / "lib" / "libx.so", std::string(lib_bytes, 'x'));
        fs::create_symlink("libx.so", staged / "lib" / "libx.so.1");
        fs::permissions(staged, static_cast<fs::perms>(0700));
        program("new", staged, true);
        fs::permissions(staged / "sundermere", static_cast<fs::perms>(0750));
    }
    // A program that logs its name, whether it was relaunched and its arguments' count.
    void program(const std::string& name, const fs::path& in = {}, bool says_it_runs = false,
                 const std::string& interpreter = "/bin/sh") {
        const fs::path at = (in.empty() ? folder : in) / "sundermere";
        sm::test::write_file(at, "#!" + interpreter + "\n[ \"$1\" != --harnwick-exchange ] || exec '" +
                                     std::string(HARNWICK_EXCHANGE_HELPER) + "' \"$@\"\n" +
                                     (says_it_runs ? "rm -f \"$HARNWICK_STARTED\"\n" : "") + "printf '%s\\n' " + name +
                                     " \"HARNWICK_RELAUNCHED=${HARNWICK_RELAUNCHED-unset}\" " +
                                     "\"HARNWICK_STARTED=${HARNWICK_STARTED-unset}\" \"$#\" > '" + log.string() +
                                     ".part'\nmv '" + log.string() + ".part' '" + log.string() + "'\n");
        fs::permissions(at, static_cast<fs::perms>(0755));
    }
    // What the program folder must hold after a whole install: the old folder's files with the
    // release over them.
    Snapshot installed() const {
        Snapshot want = snapshot(folder);
        for (auto& [name, what] : snapshot(staged)) want[name] = what;
        return want;
    }
    // Starts the old process and the script (through `shell`), ends the old process once the
    // script waits for it, and waits for a program to log and the script to be done.
    std::string run(const fs::path& shell = "/bin/sh") {
        char sleep_arg[] = "sleep", forever[] = "60";
        char* argv[] = {sleep_arg, forever, nullptr};
        if (posix_spawnp(&old, "sleep", nullptr, nullptr, argv, environ) != 0) return "no old process";
        if (auto failed = harnwick::spawn_update_script(shell, old, folder / "sundermere", staged, folder)) return *failed;
        std::this_thread::sleep_for(300ms);
        if (fs::exists(log)) return "a program ran before the old one ended";
        kill(old, SIGKILL);
        waitpid(old, nullptr, 0);
        old = 0;
        const auto paths = harnwick::install_paths(folder, staged);
        if (!wait_until([&] {
                return fs::exists(log) && !fs::exists(staged) && !fs::exists(paths.fresh) && !fs::exists(paths.started) &&
                       (fs::exists(paths.note) || (!fs::exists(paths.old) && !fs::exists(paths.note.string() + ".log")));
            }, 60s))
            return "the script did not finish";
        return sm::test::read_file(log);
    }
};

unsigned mode_and_owner_of(const fs::path& p, uid_t* uid = nullptr, gid_t* gid = nullptr) {
    struct stat st {};
    stat(p.c_str(), &st);
    if (uid) *uid = st.st_uid;
    if (gid) *gid = st.st_gid;
    return st.st_mode & 07777;
}

// The program's folder is wholly the old release or wholly the new one, whatever stops the
// install; it keeps its own mode and owner, and whatever it holds besides the release.
TEST(Script, TheFolderIsWhollyOldOrWhollyNew) {
    struct Case {
        const char* what;
        std::function<void(Install&)> arrange;
        bool installs;
        std::string note;  // the failure note's last line, when it does not install
    };
    sm::test::TempDir limits;
    const auto limited_shell = limits / "sh";
    sm::test::write_file(limited_shell, "#!/bin/sh\nulimit -f 128\nexec /bin/sh \"$@\"\n");  // 64 KiB
    fs::permissions(limited_shell, static_cast<fs::perms>(0755));
    const Case cases[] = {
        {"a whole install", [](Install&) {}, true, ""},
        {"a folder where the release has a file",
         [](Install& i) { fs::create_directories(i.folder / "lib" / "libx.so" / "old"); }, false,
         "cp: cannot overwrite directory"},
        {"a file-size limit", [](Install&) {}, false, ""},
        {"a new program that cannot start",
         [](Install& i) { i.program("new", i.staged, true, "/nonexistent/interpreter"); }, false,
         "the new program did not start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sm::test::TempDir dir;
        fs::permissions(dir.path(), static_cast<fs::perms>(0755));
        Install install(dir.path());
        c.arrange(install);
        const bool root = geteuid() == 0;
        if (root) chown(install.folder.c_str(), 65534, 65534);
        uid_t uid_before = 0;
        gid_t gid_before = 0;
        mode_and_owner_of(install.folder, &uid_before, &gid_before);
        const Snapshot before = snapshot(install.folder), after = install.installed();

        const std::string ran = install.run(std::string(c.what) == "a file-size limit" ? limited_shell : fs::path("/bin/sh"));
        uid_t uid = 0;
        gid_t gid = 0;
        EXPECT_EQ(mode_and_owner_of(install.folder, &uid, &gid), 0750u);
        EXPECT_EQ(uid, uid_before);
        EXPECT_EQ(gid, gid_before);
        const auto paths = harnwick::install_paths(install.folder, install.staged);
        EXPECT_FALSE(fs::exists(paths.fresh));
        EXPECT_FALSE(fs::exists(paths.old));
        EXPECT_FALSE(fs::exists(install.staged));
        if (c.installs) {
            EXPECT_EQ(ran, "new\nHARNWICK_RELAUNCHED=1\nHARNWICK_STARTED=" + paths.started.string() + "\n0\n");
            EXPECT_EQ(snapshot(install.folder), after);
            EXPECT_FALSE(fs::exists(paths.note));
        } else {
            EXPECT_EQ(ran, "old\nHARNWICK_RELAUNCHED=1\nHARNWICK_STARTED=unset\n0\n");
            EXPECT_EQ(snapshot(install.folder), before);
            ASSERT_TRUE(fs::exists(paths.note));
            EXPECT_NE(sm::test::read_file(paths.note).find(c.note), std::string::npos) << sm::test::read_file(paths.note);
        }
    }
}

// The real script through `shell`, for an old process that is already gone, started as the
// program starts it (leading a session of its own); -1 when it could not start.
pid_t start_script(const fs::path& shell, const Install& install, pid_t gone) {
    const auto pid =
        harnwick::start_update_script(shell, gone, install.folder / "sundermere", install.staged, install.folder);
    return pid ? *pid : -1;
}

// Waits for every process of the script's session: the caller adopts the orphans (a child
// subreaper), so each of them ends as its child.
void reap_session(pid_t script) {
    while (waitpid(-script, nullptr, 0) > 0 || errno == EINTR) {
    }
}

enum class State : int { old, fresh, missing, mixed };
const char* name_of(State s) {
    constexpr const char* names[] = {"old", "new", "missing", "mixed"};
    return names[static_cast<int>(s)];
}

// What the program's folder is: wholly the old one, wholly the new one, missing, or neither.
State state_of(const Install& install, const Snapshot& before, const Snapshot& after) {
    if (!fs::exists(install.folder)) return State::missing;
    if (mode_and_owner_of(install.folder) != 0750) return State::mixed;
    const Snapshot now = snapshot(install.folder);
    return now == before ? State::old : now == after ? State::fresh : State::mixed;
}

// One install killed at a moment, and the next run of the script. Plain data: it comes back
// from a worker process through a pipe.
struct Trial {
    long length_us = 0;  // the script's length as last measured
    long delay_us = 0;   // the kill's moment after the start
    bool ended = false;  // the script had ended before the kill
    State killed = State::mixed, again = State::mixed;
    bool aside_whole = false;  // when missing: the old folder lies whole beside it
    bool tidy = false;         // after the run again: nothing beside the folder or in the cache
};

struct KillCase {
    fs::path shell;
    bool broken;  // the new program cannot start: the old folder is put back
    bool rerun;   // run the script again after the kill
    pid_t gone;   // the old process, already ended
};

// The release of a case in a fresh folder.
void arrange(Install& install, const KillCase& c) {
    if (c.broken) install.program("new", install.staged, true, "/nonexistent/interpreter");
}

// The whole script, its length in microseconds.
long length_of(const KillCase& c) {
    sm::test::TempDir dir;
    Install install(dir.path(), {}, 4096);
    arrange(install, c);
    const auto start = std::chrono::steady_clock::now();
    const pid_t script = start_script(c.shell, install, c.gone);
    if (script < 0) return -1;
    waitpid(script, nullptr, 0);
    const auto length = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    reap_session(script);
    return static_cast<long>(length.count());
}

// An install killed (its whole session, -9) `delay` after its start, then, when the case asks,
// run again for the next update, its staging whole: that run must finish the job.
Trial kill_and_rerun(const KillCase& c, long delay_us) {
    sm::test::TempDir dir;
    Install install(dir.path(), {}, 4096);
    arrange(install, c);
    const Snapshot before = snapshot(install.folder), after = install.installed();
    const auto paths = harnwick::install_paths(install.folder, install.staged);
    Trial t;
    t.delay_us = delay_us;
    const pid_t script = start_script(c.shell, install, c.gone);
    if (script < 0) return t;
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    t.ended = waitpid(script, nullptr, WNOHANG) == script;
    kill(-script, SIGKILL);
    reap_session(script);
    t.killed = state_of(install, before, after);
    if (t.killed == State::missing) t.aside_whole = fs::exists(paths.old) && snapshot(paths.old) == before;
    if (t.killed == State::mixed || !c.rerun) return t;

    install.stage();
    arrange(install, c);
    const pid_t again = start_script(c.shell, install, c.gone);
    if (again < 0) return t;
    reap_session(again);
    t.again = state_of(install, before, after);
    t.tidy = !fs::exists(paths.fresh) && !fs::exists(paths.old) && !fs::exists(install.staged) &&
             !fs::exists(paths.started) && !fs::exists(paths.exchanger);
    return t;
}

// Runs `work` in a child process that adopts the orphans of what it starts, and hands its
// trials back; several run at once.
class Worker {
public:
    explicit Worker(const std::function<std::vector<Trial>()>& work) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            int status = 1;
            if (prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) {
                const auto trials = work();
                const auto* bytes = reinterpret_cast<const char*>(trials.data());
                std::size_t left = trials.size() * sizeof(Trial);
                while (left > 0) {
                    const ssize_t n = write(fds[1], bytes, left);
                    if (n <= 0) _exit(1);
                    bytes += n;
                    left -= static_cast<std::size_t>(n);
                }
                status = 0;
            }
            _exit(status);
        }
        close(fds[1]);
        fd_ = fds[0];
    }
    // Its trials; none when it failed.
    std::vector<Trial> take() {
        std::string bytes;
        char block[4096];
        while (fd_ >= 0) {
            const ssize_t n = read(fd_, block, sizeof block);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            bytes.append(block, static_cast<std::size_t>(n));
        }
        if (fd_ >= 0) close(fd_);
        int status = 1;
        if (pid_ > 0) waitpid(pid_, &status, 0);
        std::vector<Trial> trials(bytes.size() / sizeof(Trial));
        if (status != 0 || bytes.size() % sizeof(Trial) != 0) return {};
        std::memcpy(trials.data(), bytes.data(), bytes.size());
        return trials;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

// The install, and its roll-back, killed at random moments spread over its length: the
// program's folder is wholly the old one or wholly the new one, never missing, never mixed.
// Where the file system refuses the exchange, the two renames may leave the folder missing for
// a moment: then the old one lies whole beside it, and the next run of the script puts it back
// first and installs.
TEST(Script, AKilledInstallLeavesTheFolderWhole) {
    sm::test::TempDir limits;
    const auto refusing = limits / "sh";
    sm::test::write_file(refusing, "#!/bin/sh\nexec '" + std::string(HARNWICK_EXCHANGE_HELPER) +
                                       "' --refuse-exchange /bin/sh \"$@\"\n");
    fs::permissions(refusing, static_cast<fs::perms>(0755));
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);

    struct Case {
        const char* what;
        KillCase kill;
        int runs;
    };
    const Case cases[] = {
        {"install", {"/bin/sh", false, false, gone}, 300},
        {"roll-back", {"/bin/sh", true, false, gone}, 50},
        {"install by renames (exchange refused), then run again", {refusing, false, true, gone}, 60},
    };
    constexpr int workers = 4;
    std::mt19937 random(std::random_device{}());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto in_workers = [&](const std::function<std::vector<Trial>(int)>& work) {
            std::vector<std::unique_ptr<Worker>> started;
            for (int w = 0; w < workers; ++w) started.push_back(std::make_unique<Worker>([&, w] { return work(w); }));
            std::vector<Trial> trials;
            for (auto& w : started) std::ranges::move(w->take(), std::back_inserter(trials));
            return trials;
        };
        // Spread evenly over a little more than the script's whole length, each at a random point
        // of its share, dealt out in a random order. Each worker measures the length as it goes
        // (the machine's load comes and goes): the middle one of its last three runs, one every
        // ten kills.
        std::vector<double> shares;
        std::uniform_real_distribution<double> within(0, 1);
        for (int i = 0; i < c.runs; ++i) shares.push_back(1.05 * (i + within(random)) / c.runs);
        std::ranges::shuffle(shares, random);
        const auto trials = in_workers([&](int w) {
            std::vector<Trial> out;
            std::vector<long> lengths;
            long length = 0;
            for (std::size_t i = static_cast<std::size_t>(w), n = 0; i < shares.size(); i += workers, ++n) {
                if (n % 10 == 0) {
                    lengths.push_back(length_of(c.kill));
                    if (lengths.size() > 3) lengths.erase(lengths.begin());
                    auto sorted = lengths;
                    std::ranges::sort(sorted);
                    length = sorted[sorted.size() / 2];
                    if (length <= 0) return std::vector<Trial>{};
                }
                out.push_back(kill_and_rerun(c.kill, static_cast<long>(shares[i] * static_cast<double>(length))));
                out.back().length_us = length;
            }
            return out;
        });
        ASSERT_EQ(trials.size(), shares.size());
        const auto [shortest, longest] = std::ranges::minmax(trials | std::views::transform(&Trial::length_us));

        std::map<State, int> killed, again;
        int ended = 0, aside_whole = 0, untidy = 0;
        std::string faults;
        for (const Trial& t : trials) {
            ++killed[t.killed];
            ended += t.ended;
            aside_whole += t.aside_whole;
            const bool whole = t.killed == State::old || t.killed == State::fresh ||
                               (c.kill.shell == refusing && t.killed == State::missing && t.aside_whole);
            bool recovered = true;
            if (c.kill.rerun && t.killed != State::mixed) {
                ++again[t.again];
                untidy += !t.tidy;
                recovered = t.again == State::fresh && t.tidy;
            }
            if (!whole || !recovered)
                faults += "killed at " + std::to_string(t.delay_us) + " us: " + name_of(t.killed) +
                          (c.kill.rerun ? std::string(", run again: ") + name_of(t.again) + (t.tidy ? "" : ", untidy") : "") + "\n";
        }
        std::printf("%s: %d runs, killed at 0-105%% of the script's length (%.0f-%.0f ms; %d kills after its end): "
                    "old %d, new %d, missing %d (the old folder whole beside it: %d), mixed %d",
                    c.what, c.runs, shortest / 1000.0, longest / 1000.0, ended, killed[State::old], killed[State::fresh],
                    killed[State::missing], aside_whole, killed[State::mixed]);
        if (c.kill.rerun)
            std::printf("; run again: old %d, new %d, missing %d, mixed %d, untidy %d", again[State::old], again[State::fresh],
                        again[State::missing], again[State::mixed], untidy);
        std::printf("\n");
        EXPECT_EQ(faults, "");
    }
}

// An install stopped between its two renames (where the file system has no exchange) leaves
// the old folder aside and no folder in its place; the next run puts it back before anything
// else (whatever lies beside it), and installs.
TEST(Script, ARunStoppedBetweenTheRenamesIsPutRightByTheNext) {
    for (const bool with_new : {false, true}) {
        SCOPED_TRACE(with_new ? "the new folder beside it" : "the old folder alone");
        sm::test::TempDir dir;
        fs::permissions(dir.path(), static_cast<fs::perms>(0755));
        Install install(dir.path(), {}, 4096);
        const Snapshot after = install.installed();
        const auto paths = harnwick::install_paths(install.folder, install.staged);
        fs::rename(install.folder, paths.old);
        if (with_new) fs::copy(install.staged, paths.fresh, fs::copy_options::recursive);
        EXPECT_EQ(install.run(), "new\nHARNWICK_RELAUNCHED=1\nHARNWICK_STARTED=" + paths.started.string() + "\n0\n");
        EXPECT_EQ(snapshot(install.folder), after);
        EXPECT_EQ(mode_and_owner_of(install.folder), 0750u);
        EXPECT_FALSE(fs::exists(paths.old));
        EXPECT_FALSE(fs::exists(paths.fresh));
    }
}

// Blocks of the file system's size that the files under a folder take.
unsigned long long blocks_under(const fs::path& folder, unsigned long block) {
    unsigned long long sectors = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        if (lstat(e.path().c_str(), &st) == 0) sectors += static_cast<unsigned long long>(st.st_blocks);
    }
    return sectors * 512 / block;
}

// A full disk under the program's folder (a small tmpfs in a mount namespace of a child's own),
// the cache elsewhere or on the same disk: the old folder stays, byte for byte, the disk is as
// full as before (less the staged release, when it was there), and the note keeps cp's reason.
TEST(Script, AFullDiskKeepsTheOldFolderAndSaysWhy) {
    sm::test::TempDir dir;
    const auto disk = dir / "disk";
    const auto result = dir / "result";
    fs::create_directories(disk);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        auto put = [](const char* file, const std::string& text) {
            int fd = open(file, O_WRONLY);
            bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            if (fd >= 0) close(fd);
            return ok;
        };
        if (uid == 0) {
            if (unshare(CLONE_NEWNS) != 0) _exit(77);
        } else if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
                   !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                   !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            _exit(77);
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
        std::string failures;
        for (const bool shared : {false, true}) {
            const std::string what = shared ? "the cache on the disk: " : "the cache elsewhere: ";
            // Room for the folder and the staged release, not for a copy of both.
            const auto mounted = disk / (shared ? "shared" : "alone");
            fs::create_directories(mounted);
            if (mount("tmpfs", mounted.c_str(), "tmpfs", 0, shared ? "size=320k" : "size=192k") != 0) _exit(77);
            const auto cache = (shared ? mounted : dir.path()) / (shared ? "xdg" : "xdg-alone");
            setenv("XDG_CACHE_HOME", cache.c_str(), 1);
            harnwick::UpdateConfig config;
            config.asset_name = "Sundermere";
            Install install(mounted, *harnwick::update_dir_path(config));
            const Snapshot before = snapshot(install.folder);
            struct statvfs free_before {}, free_after {};
            statvfs(mounted.c_str(), &free_before);
            const unsigned long long staged = shared ? blocks_under(install.staged, free_before.f_frsize) : 0;
            const std::string ran = install.run();
            statvfs(mounted.c_str(), &free_after);
            const auto paths = harnwick::install_paths(install.folder, install.staged);
            if (ran != "old\nHARNWICK_RELAUNCHED=1\nHARNWICK_STARTED=unset\n0\n") failures += what + "ran: " + ran + "\n";
            if (snapshot(install.folder) != before) failures += what + "the folder changed\n";
            if (fs::exists(paths.fresh) || fs::exists(paths.old)) failures += what + "a folder beside it stays\n";
            // The log of the program that ran takes a block; nothing else stays.
            if (free_after.f_bfree + 2 < free_before.f_bfree + staged) failures += what + "the disk stays fuller\n";
            const auto reason = harnwick::take_install_failure(config);
            if (!reason) failures += what + "no failure noted\n";
            else if (reason->find("No space left on device") == std::string::npos) failures += what + "the note says: " + *reason + "\n";
        }
        sm::test::write_file(result, failures);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace for a small disk here";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(sm::test::read_file(result), "");
}

// Runs a program to its end; its exit status, or -1.
int status_of(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program's first step, asked to swap: two folders change places in one step, or it says
// why not; a file system without the swap is told apart from other failures. Asked nothing, it
// answers nothing and the program runs on.
TEST(Start, SwapsTwoFoldersOrSaysWhy) {
    sm::test::TempDir dir;
    const auto a = dir / "a", b = dir / "b";
    for (const auto& d : {a, b}) {
        fs::create_directories(d);
        sm::test::write_file(d / "was", d.filename().string());
    }
    auto first_step = [](std::vector<std::string> args) {
        args.insert(args.begin(), "sundermere");
        std::vector<char*> argv;
        for (auto& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);
        return harnwick::at_start(static_cast<int>(args.size()), argv.data());
    };
    const std::string swap = harnwick::exchange_option;
    EXPECT_EQ(first_step({swap, a, b}), 0);
    EXPECT_EQ(sm::test::read_file(a / "was"), "b");
    EXPECT_EQ(sm::test::read_file(b / "was"), "a");
    EXPECT_EQ(first_step({swap, a, dir / "none"}), harnwick::exchange_failed);
    EXPECT_EQ(first_step({swap, a}), harnwick::exchange_failed);
    EXPECT_EQ(first_step({swap, a, b, b}), harnwick::exchange_failed);
    EXPECT_EQ(sm::test::read_file(a / "was"), "b");
    EXPECT_EQ(first_step({}), std::nullopt);
    EXPECT_EQ(first_step({"--other", a, b}), std::nullopt);
    EXPECT_EQ(sm::test::read_file(a / "was"), "b");

    // Where the kernel refuses the swap as a file system without one does.
    const std::string helper = HARNWICK_EXCHANGE_HELPER;
    EXPECT_EQ(status_of({helper, "--refuse-exchange", helper, swap, a, b}), harnwick::exchange_refused);
    EXPECT_EQ(sm::test::read_file(a / "was"), "b");
    EXPECT_EQ(status_of({helper, swap, a, b}), 0);
    EXPECT_EQ(sm::test::read_file(a / "was"), "a");
}

// A program started from the old folder that an install cut short left aside, with no folder
// where it belongs, puts it back; with anything there, or from any other folder, it moves
// nothing.
TEST(Start, AProgramInTheOldFolderSetAsidePutsItBack) {
    struct Case {
        const char* what;
        const char* from;    // the folder the program runs from
        const char* beside;  // made beside it first, when set
        const char* after;   // the folder that holds the program afterwards
    };
    const Case cases[] = {
        {"set aside, nothing in its place", ".app.update-old", nullptr, "app"},
        {"set aside, a folder in its place", ".app.update-old", "app", ".app.update-old"},
        {"set aside, a file in its place", ".app.update-old", "app=file", ".app.update-old"},
        {"the new folder", ".app.update-new", nullptr, ".app.update-new"},
        {"no leading dot", "app.update-old", nullptr, "app.update-old"},
        {"no name", ".update-old", nullptr, ".update-old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sm::test::TempDir dir;
        fs::create_directories(dir / c.from);
        fs::copy_file(HARNWICK_EXCHANGE_HELPER, dir / c.from / "sundermere");
        if (c.beside && std::string_view(c.beside).ends_with("=file")) sm::test::write_file(dir / "app", "a file");
        else if (c.beside) fs::create_directories(dir / c.beside);
        EXPECT_EQ(status_of({dir / c.from / "sundermere"}), 0);
        EXPECT_TRUE(fs::exists(dir / c.after / "sundermere"));
        if (std::string_view(c.after) != c.from) {
            EXPECT_FALSE(fs::exists(dir / c.from));
        }
    }
}

// Present with any value, the empty one too; read once, removed, remembered. The install
// script's marker is taken from the environment at once (no child inherits it) but removed
// only once the window has shown, and only the once.
TEST(Relaunch, MarkersReadOnceTheStartedOneRemovedWhenTheWindowShows) {
    sm::test::TempDir dir;
    const auto started = dir / "started";
    sm::test::write_file(started, "");
    setenv("HARNWICK_RELAUNCHED", "", 1);
    setenv("HARNWICK_STARTED", started.c_str(), 1);
    EXPECT_TRUE(harnwick::is_relaunched());
    EXPECT_EQ(getenv("HARNWICK_RELAUNCHED"), nullptr);
    EXPECT_EQ(getenv("HARNWICK_STARTED"), nullptr);
    EXPECT_TRUE(harnwick::is_relaunched());
    EXPECT_TRUE(fs::exists(started));
    harnwick::confirm_started();
    EXPECT_FALSE(fs::exists(started));
    sm::test::write_file(started, "");
    harnwick::confirm_started();
    EXPECT_TRUE(fs::exists(started));
}

// The old program, started again after a failed install, learns so once: the note's last line
// is the reason, shown after a fixed text unless it is not UTF-8.
TEST(Relaunch, AFailedInstallIsToldOnce) {
    sm::test::TempDir dir;
    setenv("XDG_CACHE_HOME", dir.path().c_str(), 1);
    harnwick::UpdateConfig config;
    config.asset_name = "Sundermere";
    EXPECT_FALSE(harnwick::take_install_failure(config));
    const auto update = dir / "sundermere" / "update";
    fs::create_directories(update);
    const auto note = harnwick::install_paths(dir / "app", update / "staging").note;
    EXPECT_EQ(note.parent_path(), update);
    sm::test::write_file(note, "cp: a first complaint\ncp: error writing 'x': No space left on device\n");
    EXPECT_EQ(harnwick::take_install_failure(config), "cp: error writing 'x': No space left on device");
    EXPECT_FALSE(fs::exists(note));
    EXPECT_FALSE(harnwick::take_install_failure(config));
    sm::test::write_file(note, "");
    EXPECT_EQ(harnwick::take_install_failure(config), "");
    unsetenv("XDG_CACHE_HOME");

    const std::string text = "The update could not be installed, so this version was started again.";
    EXPECT_EQ(harnwick::failed_install_text(""), text);
    EXPECT_EQ(harnwick::failed_install_text("No space left"), text + "\n\nNo space left");
    EXPECT_EQ(harnwick::failed_install_text("bad \xff byte"), text);
}

TEST(Relaunch, ExitTimerEndsTheProcessWithStatusZero) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        harnwick::exit_after(50ms);
        std::this_thread::sleep_for(30s);
        _exit(3);
    }
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    waitpid(pid, &status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace

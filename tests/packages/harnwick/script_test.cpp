// The install script: how it is started (a logging stand-in for /bin/sh), what the real one
// does once the old process is gone, what it leaves when killed at any moment, where the file
// system refuses the swap, in which order it syncs, the program's first step (the swap it does
// for the script), the relaunch marker and the exit timer.

#include "harnwick/relaunch.hpp"
#include "harnwick/download.hpp"
#include "harnwick/start.hpp"
#include "harnwick/ui.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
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
#include <sstream>
#include <thread>

#include "tests/support/private_mounts.hpp"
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

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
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
    const std::string folder = "-dash/it's a $HOME `id`\nline";
    const std::string program = folder + "/-rf";
    const std::string release = "/tmp/sp ace/$(touch x)/'\"Sundermere.tar.gz";
    const std::string staged = "/tmp/sp ace/$(touch x)/'\"staging";
    auto failed = harnwick::spawn_update_script(shell, 4242, {program, release, staged});
    ASSERT_FALSE(failed) << *failed;
    ASSERT_TRUE(wait_until([&] { return fs::exists(log) && fs::exists(facts); }));
    const auto paths = harnwick::install_paths(folder, staged);
    const std::vector<std::string> want = {"-c",        std::string(harnwick::install_script), "sh",     "4242",
                                           program,     release,                                staged,   folder,
                                           paths.fresh, paths.old,                              paths.note, paths.refused,
                                           paths.started};
    EXPECT_EQ(split_nul(sm::test::read_file(log)), want);
    const auto lines = lines_of(sm::test::read_file(facts));
    ASSERT_EQ(lines.size(), 4u) << sm::test::read_file(facts);
    EXPECT_EQ(lines[0], "/dev/null");
    EXPECT_EQ(lines[1], "/dev/null");
    EXPECT_EQ(lines[2], lines[3]);  // leads its own session
}

TEST(Script, AShellThatCannotStartIsReported) {
    sm::test::TempDir dir;
    auto failed = harnwick::spawn_update_script(dir / "no-such-shell", 4242, {"/f/p", "/s/r.tar.gz", "/s/staging"});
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

// How the old program, asked to swap, goes about it.
enum class Swapper {
    whole,       // as the program does: the swap, and the process ends
    dies_after,  // the process is killed right after a swap it made
};

// The old program and the release: each program logs which it is; the new one, as a release
// does once its window has shown, notes that in `shown` and removes the marker that says it
// works. Asked to swap two folders, each notes it in `order` and hands over to the exchange
// helper, as the program's main does.
struct Install {
    fs::path root, folder, staged, release, log, shown, order;
    std::size_t lib_bytes;
    pid_t old = 0;

    // The program's folder under `at`, the staged release and the release file in `work`
    // (default: `at`/cache).
    explicit Install(const fs::path& at, const fs::path& work = {}, std::size_t lib_bytes = 256 * 1024)
        : root(at), folder(at / "app"), staged((work.empty() ? at / "cache" : work) / "staging"),
          release((work.empty() ? at / "cache" : work) / "Sundermere-linux-x86_64.tar.gz"), log(at / "ran"),
          shown(at / "shown"), order(at / "order"), lib_bytes(lib_bytes) {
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
    // The release, downloaded and staged anew.
    void stage() {
        fs::remove_all(staged);
        fs::create_directories(staged / "data");
        fs::create_directories(staged / "lib");
        sm::test::write_file(release, "the verified release");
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
                 const std::string& interpreter = "/bin/sh", Swapper swapper = Swapper::whole) {
        const fs::path at = (in.empty() ? folder : in) / "sundermere";
        const std::string helper = "'" + std::string(HARNWICK_EXCHANGE_HELPER) + "' \"$@\"";
        sm::test::write_file(
            at, "#!" + interpreter + "\nif [ \"$1\" = --harnwick-exchange ]; then\n  echo swap >> '" + order.string() + "'\n" +
                    (swapper == Swapper::whole ? "  exec " + helper + "\n" : "  " + helper + " || exit\n  kill -KILL $$\n") +
                    "fi\n" +
                    (says_it_runs ? "echo shown >> '" + order.string() + "'\n: > '" + shown.string() +
                                        "'\nrm -f \"$HARNWICK_STARTED\"\n"
                                  : "") +
                    "printf '%s\\n' " + name + " \"HARNWICK_RELAUNCHED=${HARNWICK_RELAUNCHED-unset}\" " +
                    "\"HARNWICK_STARTED=${HARNWICK_STARTED-unset}\" \"$#\" > '" + log.string() + ".part'\nmv '" +
                    log.string() + ".part' '" + log.string() + "'\n");
        fs::permissions(at, static_cast<fs::perms>(0755));
    }
    harnwick::InstallJob job() const { return {folder / "sundermere", release, staged}; }
    harnwick::InstallPaths paths() const { return harnwick::install_paths(folder, staged); }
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
        if (auto failed = harnwick::spawn_update_script(shell, old, job())) return *failed;
        std::this_thread::sleep_for(300ms);
        if (fs::exists(log)) return "a program ran before the old one ended";
        kill(old, SIGKILL);
        waitpid(old, nullptr, 0);
        old = 0;
        const auto p = paths();
        if (!wait_until([&] {
                return fs::exists(log) && !fs::exists(staged) && !fs::exists(p.fresh) && !fs::exists(p.started) &&
                       (fs::exists(p.note) || fs::exists(p.refused) ||
                        (!fs::exists(p.old) && !fs::exists(p.note.string() + ".log")));
            }, 60s))
            return "the script did not finish";
        return sm::test::read_file(log);
    }
    // How often the old program was asked to swap.
    long swaps() const {
        const auto lines = lines_of(sm::test::read_file(order));
        return std::ranges::count(lines, std::string("swap"));
    }
};

// What a program started by the script logs: the new one with the marker it removes, the old
// one (after a failed or refused install) without.
std::string new_ran(const harnwick::InstallPaths& paths) {
    return "new\nHARNWICK_RELAUNCHED=1\nHARNWICK_STARTED=" + paths.started.string() + "\n0\n";
}
constexpr const char* old_ran = "old\nHARNWICK_RELAUNCHED=1\nHARNWICK_STARTED=unset\n0\n";

unsigned mode_and_owner_of(const fs::path& p, uid_t* uid = nullptr, gid_t* gid = nullptr) {
    struct stat st {};
    stat(p.c_str(), &st);
    if (uid) *uid = st.st_uid;
    if (gid) *gid = st.st_gid;
    return st.st_mode & 07777;
}

// A shell that runs the script where the kernel refuses every swap, as a file system without
// one does (vfat of old kernels, exFAT, most FUSE mounts).
fs::path refusing_shell(const fs::path& dir) {
    const auto shell = dir / "refusing-sh";
    sm::test::write_file(shell, "#!/bin/sh\nexec '" + std::string(HARNWICK_EXCHANGE_HELPER) +
                                    "' --refuse-exchange /bin/sh \"$@\"\n");
    fs::permissions(shell, static_cast<fs::perms>(0755));
    return shell;
}

enum class Outcome { installed, failed, refused };

// The program's folder is wholly the old release or wholly the new one, whatever stops the
// install; it keeps its own mode and owner, and whatever it holds besides the release. Where
// the swap was made is told by the folders, also when the swapping process dies after it. A
// file system without the swap keeps the old folder and the verified release, and says so.
TEST(Script, TheFolderIsWhollyOldOrWhollyNew) {
    struct Case {
        const char* what;
        std::function<void(Install&)> arrange;
        Outcome outcome;
        std::string note;  // the failure note's last line, when it fails
        bool limited = false, refusing = false;
    };
    sm::test::TempDir shells;
    const auto limited_shell = shells / "sh";
    sm::test::write_file(limited_shell, "#!/bin/sh\nulimit -f 128\nexec /bin/sh \"$@\"\n");  // 64 KiB
    fs::permissions(limited_shell, static_cast<fs::perms>(0755));
    const auto refusing = refusing_shell(shells.path());
    const auto new_cannot_start = [](Install& i) { i.program("new", i.staged, true, "/nonexistent/interpreter"); };
    const auto dies_after_swap = [](Install& i) { i.program("old", {}, false, "/bin/sh", Swapper::dies_after); };
    const Case cases[] = {
        {"a whole install", [](Install&) {}, Outcome::installed, ""},
        {"a folder where the release has a file",
         [](Install& i) { fs::create_directories(i.folder / "lib" / "libx.so" / "old"); }, Outcome::failed,
         "cp: cannot overwrite directory"},
        {"a file-size limit", [](Install&) {}, Outcome::failed, "", true},
        {"a new program that cannot start", new_cannot_start, Outcome::failed, "the new program did not start"},
        {"the swapping process dies after the swap", dies_after_swap, Outcome::installed, ""},
        {"the swapping process dies after the swap, the new program cannot start",
         [&](Install& i) {
             dies_after_swap(i);
             new_cannot_start(i);
         },
         Outcome::failed, "the new program did not start"},
        {"a file system without the swap", [](Install&) {}, Outcome::refused, "", false, true},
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

        const std::string ran = install.run(c.limited ? limited_shell : c.refusing ? refusing : fs::path("/bin/sh"));
        uid_t uid = 0;
        gid_t gid = 0;
        EXPECT_EQ(mode_and_owner_of(install.folder, &uid, &gid), 0750u);
        EXPECT_EQ(uid, uid_before);
        EXPECT_EQ(gid, gid_before);
        const auto paths = install.paths();
        EXPECT_FALSE(fs::exists(paths.fresh));
        EXPECT_FALSE(fs::exists(paths.old));
        EXPECT_FALSE(fs::exists(install.staged));
        EXPECT_EQ(fs::exists(paths.note), c.outcome == Outcome::failed);
        EXPECT_EQ(fs::exists(paths.refused), c.outcome == Outcome::refused);
        // The verified release is kept only where it could not be installed and must be unpacked by hand.
        EXPECT_EQ(fs::exists(install.release), c.outcome == Outcome::refused);
        if (c.outcome == Outcome::installed) {
            EXPECT_EQ(ran, new_ran(paths));
            EXPECT_EQ(snapshot(install.folder), after);
        } else {
            EXPECT_EQ(ran, old_ran);
            EXPECT_EQ(snapshot(install.folder), before);
        }
        if (c.outcome == Outcome::failed && fs::exists(paths.note)) {
            EXPECT_NE(sm::test::read_file(paths.note).find(c.note), std::string::npos) << sm::test::read_file(paths.note);
        }
        if (c.outcome == Outcome::refused) {
            EXPECT_EQ(sm::test::read_file(install.release), "the verified release");
            EXPECT_EQ(install.swaps(), 1);
        }
    }
}

// The real script through `shell`, for an old process that is already gone, started as the
// program starts it (leading a session of its own); -1 when it could not start.
pid_t start_script(const fs::path& shell, const Install& install, pid_t gone) {
    const auto pid = harnwick::start_update_script(shell, gone, install.job());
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

// A folder as the install leaves it: the tag that the new copy carries until the install ends
// is the install's, not the release's.
Snapshot untagged(const fs::path& folder, bool* tagged = nullptr) {
    Snapshot s = snapshot(folder);
    const bool had = s.erase(harnwick::swap_tag_name) > 0;
    if (tagged) *tagged = had;
    return s;
}

// What a folder is: wholly the old one, wholly the new one, missing, or neither.
State state_of(const fs::path& folder, const Snapshot& before, const Snapshot& after, bool* tagged = nullptr) {
    if (!fs::exists(folder)) return State::missing;
    if (mode_and_owner_of(folder) != 0750) return State::mixed;
    const Snapshot now = untagged(folder, tagged);
    return now == before ? State::old : now == after ? State::fresh : State::mixed;
}

// One install killed at a moment, and the next run of the script. Plain data: it comes back
// from a worker process through a pipe.
struct Trial {
    long length_us = 0;  // the script's length as last measured
    long delay_us = 0;   // the kill's moment after the start
    bool ended = false;  // the script had ended before the kill
    State killed = State::mixed, again = State::mixed;
    bool shown = false;     // the new program's window had shown before the kill
    bool old_kept = false;  // the old folder lay whole, in place or beside it
    bool tagged = false;    // the folder kept the new copy's tag
    bool tidy = false;      // after the run again: nothing beside the folder or in the cache
};

struct KillCase {
    fs::path shell;
    bool broken;  // the new program cannot start: the old folder is put back
    bool rerun;   // run the script again after the kill
    pid_t gone;   // the old process, already ended
    State settles = State::fresh;  // what the run again leaves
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
    const auto paths = install.paths();
    Trial t;
    t.delay_us = delay_us;
    const pid_t script = start_script(c.shell, install, c.gone);
    if (script < 0) return t;
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    t.ended = waitpid(script, nullptr, WNOHANG) == script;
    kill(-script, SIGKILL);
    reap_session(script);
    // Noted before the marker goes: without it, the script cannot have let the old folder go.
    t.shown = fs::exists(install.shown);
    t.killed = state_of(install.folder, before, after, &t.tagged);
    t.old_kept = t.killed == State::old || state_of(paths.fresh, before, after) == State::old;
    if (t.killed == State::mixed || !c.rerun) return t;

    install.stage();
    arrange(install, c);
    const pid_t again = start_script(c.shell, install, c.gone);
    if (again < 0) return t;
    reap_session(again);
    t.again = state_of(install.folder, before, after);
    t.tidy = !fs::exists(paths.fresh) && !fs::exists(paths.old) && !fs::exists(install.staged) &&
             !fs::exists(paths.started) && !fs::exists(install.folder / harnwick::swap_tag_name) &&
             fs::exists(install.release) == (c.settles == State::old);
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
// program's folder is wholly the old one or wholly the new one, never missing, never mixed, and
// until the new program's window has shown the old folder lies whole, in place or beside it.
// The next run of the script, after any kill, installs and leaves nothing behind. Where the
// file system refuses the swap, the folder stays the old one throughout, and so does the next
// run, which keeps the release again.
std::string killed_installs() {
    sm::test::TempDir shells;
    const auto refusing = refusing_shell(shells.path());
    const pid_t gone = fork();
    if (gone < 0) return "no process to wait for\n";
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);

    struct Case {
        const char* what;
        KillCase kill;
        int runs;
    };
    const Case cases[] = {
        {"install", {"/bin/sh", false, false, gone}, 300},
        {"install, then run again", {"/bin/sh", false, true, gone}, 60},
        {"roll-back", {"/bin/sh", true, false, gone}, 50},
        {"exchange refused, then run again", {refusing, false, true, gone, State::old}, 60},
    };
    constexpr int workers = 4;
    std::mt19937 random(std::random_device{}());
    std::string faults;
    for (const auto& c : cases) {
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
        if (trials.size() != shares.size()) {
            faults += std::string(c.what) + ": a worker failed\n";
            continue;
        }
        const auto [shortest, longest] = std::ranges::minmax(trials | std::views::transform(&Trial::length_us));

        std::map<State, int> killed, again;
        int ended = 0, shown = 0, kept = 0, tagged = 0, untidy = 0;
        for (const Trial& t : trials) {
            ++killed[t.killed];
            ended += t.ended;
            shown += t.shown;
            kept += !t.shown && t.old_kept;
            tagged += t.tagged;
            std::string fault;
            if (t.killed != State::old && t.killed != State::fresh) fault += std::string(" the folder ") + name_of(t.killed);
            if (!t.shown && !t.old_kept) fault += " the old folder went before the new window showed";
            if (c.kill.rerun && t.killed != State::mixed) {
                ++again[t.again];
                untidy += !t.tidy;
                if (t.again != c.kill.settles || !t.tidy)
                    fault += std::string(" run again: ") + name_of(t.again) + (t.tidy ? "" : ", untidy");
            }
            if (!fault.empty()) faults += std::string(c.what) + ": killed at " + std::to_string(t.delay_us) + " us:" + fault + "\n";
        }
        std::printf("%s: %d runs, killed at 0-105%% of the script's length (%.0f-%.0f ms; %d kills after its end): "
                    "old %d, new %d (its tag still in it: %d), missing %d, mixed %d; killed before the new window "
                    "showed %d, the old folder whole then %d",
                    c.what, c.runs, shortest / 1000.0, longest / 1000.0, ended, killed[State::old], killed[State::fresh],
                    tagged, killed[State::missing], killed[State::mixed], c.runs - shown, kept);
        if (c.kill.rerun)
            std::printf("; run again: old %d, new %d, missing %d, mixed %d, untidy %d", again[State::old], again[State::fresh],
                        again[State::missing], again[State::mixed], untidy);
        std::printf("\n");
        std::fflush(stdout);
    }
    return faults;
}

TEST(Script, AKilledInstallLeavesTheFolderWhole) {
    // On a tmpfs of its own where it may have one: a kill is no power cut, and the syncs on a
    // busy disk would only slow every run.
    sm::test::TempDir dir;
    auto faults = sm::test::in_private_mounts([&] {
        if (auto no = sm::test::mount_tmpfs(dir / "tmp", "size=256m"); !no.empty()) return no;
        setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        return killed_installs();
    });
    if (!faults) faults = killed_installs();
    EXPECT_EQ(*faults, "");
}

// An earlier release's install, stopped between its two renames, left the old folder aside and
// no folder in its place; the next run puts it back before anything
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
        EXPECT_EQ(install.run(), new_ran(paths));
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
    const auto faults = sm::test::in_private_mounts([&] {
        std::string failures;
        for (const bool shared : {false, true}) {
            const std::string what = shared ? "the cache on the disk: " : "the cache elsewhere: ";
            // Room for the folder and the staged release, not for a copy of both.
            const auto mounted = dir / "disk" / (shared ? "shared" : "alone");
            if (auto no = sm::test::mount_tmpfs(mounted, shared ? "size=320k" : "size=192k"); !no.empty()) return no;
            const auto cache = (shared ? mounted : dir.path()) / (shared ? "xdg" : "xdg-alone");
            setenv("XDG_CACHE_HOME", cache.c_str(), 1);
            harnwick::UpdateConfig config;
            config.asset_name = "Sundermere";
            Install install(mounted, *harnwick::update_dir_path(config));
            const Snapshot before = snapshot(install.folder);
            struct statvfs free_before {}, free_after {};
            statvfs(mounted.c_str(), &free_before);
            const unsigned long long staged =
                shared ? blocks_under(install.staged.parent_path(), free_before.f_frsize) : 0;
            const std::string ran = install.run();
            statvfs(mounted.c_str(), &free_after);
            const auto paths = install.paths();
            if (ran != old_ran) failures += what + "ran: " + ran + "\n";
            if (snapshot(install.folder) != before) failures += what + "the folder changed\n";
            if (fs::exists(paths.fresh) || fs::exists(paths.old)) failures += what + "a folder beside it stays\n";
            // The log of the program that ran and the note take a block each; nothing else stays.
            if (free_after.f_bfree + 2 < free_before.f_bfree + staged) failures += what + "the disk stays fuller\n";
            const auto reason = harnwick::take_install_failure(config);
            if (!reason) failures += what + "no failure noted\n";
            else if (reason->find("No space left on device") == std::string::npos) failures += what + "the note says: " + *reason + "\n";
        }
        return failures;
    });
    if (!faults) GTEST_SKIP() << "no mount namespace for a small disk here";
    EXPECT_EQ(*faults, "");
}

// The cache (where the release was unpacked) on a file system that runs nothing or has no room
// left: the program's own file system swaps the folders all the same, by the old program.
TEST(Script, ACacheThatRunsNothingOrIsFullStillSwaps) {
    sm::test::TempDir dir;
    fs::permissions(dir.path(), static_cast<fs::perms>(0755));
    const auto faults = sm::test::in_private_mounts([&] {
        std::string failures;
        for (const bool full : {false, true}) {
            const std::string what = full ? "a full cache: " : "a noexec cache: ";
            const auto root = dir / (full ? "full" : "noexec");
            const auto cache = dir / (full ? "full-cache" : "noexec-cache");
            if (auto no = sm::test::mount_tmpfs(cache, "size=1m,noexec"); !no.empty()) return no;
            Install install(root, cache, 4096);
            if (full) {
                // Filled to its last block once the release is staged.
                std::FILE* filler = std::fopen((cache / "filler").c_str(), "w");
                const std::string block(4096, 'f');
                while (filler && std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
                }
                if (filler) std::fclose(filler);
            }
            const Snapshot after = install.installed();
            const std::string ran = install.run();
            const auto paths = install.paths();
            if (ran != new_ran(paths))
                failures += what + "ran: " + ran + "\n";
            if (untagged(install.folder) != after) failures += what + "the folder is not the new one\n";
            if (install.swaps() != 1) failures += what + "swapped " + std::to_string(install.swaps()) + " times\n";
            if (fs::exists(paths.fresh) || fs::exists(paths.old)) failures += what + "a folder beside it stays\n";
        }
        return failures;
    });
    if (!faults) GTEST_SKIP() << "no mount namespace for a small disk here";
    EXPECT_EQ(*faults, "");
}

// Every file and folder of the new copy is synced before the swap, and the swap (their folder)
// after it and before the old folder goes, so that a power cut leaves one whole folder: `sync`,
// found first on the path, logs each of its files in the order the old program's swap and the
// new program's window log theirs.
TEST(Script, TheNewCopyIsSyncedBeforeTheSwapAndTheSwapBeforeTheOldGoes) {
    sm::test::TempDir dir;
    fs::permissions(dir.path(), static_cast<fs::perms>(0755));
    Install install(dir.path(), {}, 4096);
    const auto paths = install.paths();
    std::string real_sync;
    for (const char* at : {"/usr/bin/sync", "/bin/sync"})
        if (real_sync.empty() && access(at, X_OK) == 0) real_sync = at;
    ASSERT_FALSE(real_sync.empty());
    fs::create_directories(dir / "bin");
    sm::test::write_file(dir / "bin" / "sync",
                         "#!/bin/sh\nfor f in \"$@\"; do\n  [ \"$f\" = -- ] || { [ -e '" + paths.fresh.string() +
                             "' ] && echo \"sync $f (beside)\" || echo \"sync $f\"; } >> '" + install.order.string() +
                             "'\ndone\nexec " + real_sync + " \"$@\"\n");
    fs::permissions(dir / "bin" / "sync", static_cast<fs::perms>(0755));
    const std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", ((dir / "bin").string() + ":" + path).c_str(), 1);
    const Snapshot after = install.installed();
    const std::string ran = install.run();
    setenv("PATH", path.c_str(), 1);
    ASSERT_EQ(ran, new_ran(paths));
    ASSERT_EQ(snapshot(install.folder), after);

    // Before the swap: the new copy whole, each folder and file (a link is its folder's).
    std::vector<std::string> want;
    want.push_back("sync " + paths.fresh.string() + " (beside)");
    for (const auto& [name, what] : after)
        if (!what.starts_with(std::to_string(S_IFLNK | 0777) + " "))
            want.push_back("sync " + (paths.fresh / name).string() + " (beside)");
    want.push_back("sync " + (paths.fresh / harnwick::swap_tag_name).string() + " (beside)");
    std::ranges::sort(want);
    want.push_back("swap");
    // After it, their folder, while the old one is still there; then the new window.
    want.push_back("sync " + install.folder.parent_path().string() + " (beside)");
    want.push_back("shown");
    auto got = lines_of(sm::test::read_file(install.order));
    ASSERT_EQ(got.size(), want.size()) << sm::test::read_file(install.order);
    const auto swap = std::ranges::find(got, std::string("swap"));
    std::sort(got.begin(), swap);
    EXPECT_EQ(got, want);
    EXPECT_FALSE(fs::exists(paths.fresh));  // and only then did it go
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
// why not; a file system without the swap is told apart from other failures. Either way the
// process ends there, none of its exit-time code run (the helper's would abort it). Asked
// nothing, it answers nothing and the program runs on.
TEST(Start, SwapsTwoFoldersOrSaysWhy) {
    sm::test::TempDir dir;
    const auto a = dir / "a", b = dir / "b";
    for (const auto& d : {a, b}) {
        fs::create_directories(d);
        sm::test::write_file(d / "was", d.filename().string());
    }
    const std::string helper = HARNWICK_EXCHANGE_HELPER;
    const std::string swap = harnwick::exchange_option;
    EXPECT_EQ(status_of({helper, swap, a, b}), 0);
    EXPECT_EQ(sm::test::read_file(a / "was"), "b");
    EXPECT_EQ(sm::test::read_file(b / "was"), "a");
    EXPECT_EQ(status_of({helper, swap, a, dir / "none"}), harnwick::exchange_failed);
    EXPECT_EQ(status_of({helper, swap, a}), harnwick::exchange_failed);
    EXPECT_EQ(status_of({helper, swap, a, b, b}), harnwick::exchange_failed);
    EXPECT_EQ(sm::test::read_file(a / "was"), "b");
    EXPECT_EQ(status_of({helper}), 0);
    EXPECT_EQ(status_of({helper, "--other", a, b}), 0);
    EXPECT_EQ(sm::test::read_file(a / "was"), "b");

    // Where the kernel refuses the swap as a file system without one does.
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
// is the reason, shown after a fixed text unless it is not UTF-8. After a refusal it learns that
// once too, and where the kept release lies.
TEST(Relaunch, AFailedOrRefusedInstallIsToldOnce) {
    sm::test::TempDir dir;
    setenv("XDG_CACHE_HOME", dir.path().c_str(), 1);
    harnwick::UpdateConfig config;
    config.asset_name = "Sundermere";
    EXPECT_FALSE(harnwick::take_install_failure(config));
    EXPECT_FALSE(harnwick::take_install_refusal(config));
    const auto update = dir / "sundermere" / "update";
    fs::create_directories(update);
    const auto paths = harnwick::install_paths(dir / "app", update / "staging");
    EXPECT_EQ(paths.note.parent_path(), update);
    EXPECT_EQ(paths.refused.parent_path(), update);
    sm::test::write_file(paths.note, "cp: a first complaint\ncp: error writing 'x': No space left on device\n");
    EXPECT_EQ(harnwick::take_install_failure(config), "cp: error writing 'x': No space left on device");
    EXPECT_FALSE(fs::exists(paths.note));
    EXPECT_FALSE(harnwick::take_install_failure(config));
    sm::test::write_file(paths.note, "");
    EXPECT_EQ(harnwick::take_install_failure(config), "");
    sm::test::write_file(paths.refused, "");
    EXPECT_TRUE(harnwick::take_install_refusal(config));
    EXPECT_FALSE(harnwick::take_install_refusal(config));
    unsetenv("XDG_CACHE_HOME");

    const std::string text = "The update could not be installed, so this version was started again.";
    EXPECT_EQ(harnwick::failed_install_text(""), text);
    EXPECT_EQ(harnwick::failed_install_text("No space left"), text + "\n\nNo space left");
    EXPECT_EQ(harnwick::failed_install_text("bad \xff byte"), text);
    EXPECT_EQ(harnwick::refused_install_text("/media/stick/Sundermere", "/home/u/.cache/r.tar.gz"),
              "The update was not installed: the file system of /media/stick/Sundermere cannot replace the program in "
              "one step.\n\nThe verified new release is kept at /home/u/.cache/r.tar.gz. Unpack it into that folder by "
              "hand.");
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

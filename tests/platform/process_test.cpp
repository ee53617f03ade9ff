// Child processes: outputs and exit codes, verbatim arguments, environment and folder, a
// missing program, time limits and cancels that kill the whole group, waits, and the descriptors
// a child gets.

#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tests/support/proc_scan.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using process::RunEnd;

pid_t first_line_pid(const std::string& out) { return static_cast<pid_t>(std::stol(out.substr(0, out.find('\n')))); }

TEST(Process, CapturesBothOutputsAndTheExitCode) {
    auto r = process::run({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, {}, 5s);
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_EQ(r->end, RunEnd::Exited);
    EXPECT_EQ(r->status.code, 3);
    EXPECT_FALSE(r->status.ok());
    EXPECT_EQ(r->out, "out\n");
    EXPECT_EQ(r->err, "err\n");
}

TEST(Process, ArgumentsReachTheProgramVerbatim) {
    // Nothing is interpreted by a shell: quotes, $( ), ; and -- stay words.
    std::vector<std::string> args = {"/usr/bin/printf", "%s\n", "a b", "$(touch /tmp/x)", ";", "--", "'q'", ""};
    auto r = process::run(args, {}, 5s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "a b\n$(touch /tmp/x)\n;\n--\n'q'\n\n");
}

TEST(Process, EnvironmentWorkingFolderAndNullInput) {
    test::TempDir dir;
    ::setenv("SM_PROCESS_TEST_KEEP", "kept", 1);
    ::setenv("SM_PROCESS_TEST_REPLACE", "old", 1);
    process::Options o;
    o.env = {{"SM_PROCESS_TEST_REPLACE", "new"}, {"DENO_NO_UPDATE_CHECK", "1"}};
    o.cwd = dir.path();
    auto r = process::run({"/bin/sh", "-c",
                           "echo $SM_PROCESS_TEST_KEEP $SM_PROCESS_TEST_REPLACE $DENO_NO_UPDATE_CHECK; pwd; "
                           "env | grep -c '^SM_PROCESS_TEST_REPLACE='; cat; echo end"},
                          o, 5s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "kept new 1\n" + dir.path().string() + "\n1\nend\n");
}

TEST(Process, MissingProgramIsAnError) {
    auto r = process::run({"/nonexistent/program"}, {}, 5s);
    EXPECT_FALSE(r);
    auto r2 = process::run({"sm-no-such-program-anywhere"}, {}, 5s);
    EXPECT_FALSE(r2);
}

TEST(Process, TimeLimitKillsTheWholeGroup) {
    auto t0 = std::chrono::steady_clock::now();
    // A limit far from a busy machine's start of the shell, so that its first line is there.
    auto r = process::run({"/bin/sh", "-c", "echo $$; sleep 30 & sleep 30; echo never"}, {}, 3s);
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(r);
    EXPECT_EQ(r->end, RunEnd::TimedOut);
    EXPECT_LT(took, 20s);  // far from the 30 s the shell would take
    ASSERT_FALSE(r->out.empty());
    EXPECT_TRUE(test::group_ends(first_line_pid(r->out)));
}

TEST(Process, CancelKillsTheWholeGroup) {
    test::TempDir dir;
    const auto started = dir / "started";
    std::atomic<bool> cancel{false};
    std::thread stopper([&] {
        // Once the shell has its background child.
        test::wait_until([&] { return std::filesystem::exists(started); }, 10s);
        cancel = true;
    });
    auto r = process::run({"/bin/sh", "-c", "echo $$; sleep 30 & touch \"$0\"; sleep 30", started.string()}, {},
                          20s, &cancel);
    stopper.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->end, RunEnd::Cancelled);
    EXPECT_TRUE(test::group_ends(first_line_pid(r->out)));
}

TEST(Process, LeftoverChildDoesNotHoldTheRunOpen) {
    // The leader exits while a background child still holds the output pipe.
    auto t0 = std::chrono::steady_clock::now();
    auto r = process::run({"/bin/sh", "-c", "echo $$; sleep 30 & exit 0"}, {}, 10s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->end, RunEnd::Exited);
    EXPECT_TRUE(r->status.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_TRUE(test::group_ends(first_line_pid(r->out)));
}

TEST(Process, LargeOutputOnBothPipesIsReadWhole) {
    // More than a pipe's buffer on each, so a reader of only one would stall.
    auto r = process::run({"/bin/sh", "-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"}, {}, 10s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->end, RunEnd::Exited);
    EXPECT_EQ(r->out.size(), 300000u);
    EXPECT_EQ(r->err.size(), 200000u);
}

// A descriptor opened without close-on-exec (as a library's server connection can be) stays
// ours: the child, and whatever it leaves running, holds only its standard three, its input the
// one handed on.
TEST(Process, TheChildGetsOnlyItsStandardDescriptors) {
    int stray[2];
    int input[2];
    ASSERT_EQ(::pipe(stray), 0);
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::write(input[1], "in\n", 3), 3);
    ::close(input[1]);
    process::Options o;
    o.stdin_fd = input[0];
    auto r = process::run({"/bin/sh", "-c", "ls /proc/$$/fd; cat"}, o, 10s);
    for (int fd : {stray[0], stray[1], input[0]}) ::close(fd);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "0\n1\n2\nin\n");
}

TEST(Process, DroppingAChildKillsItsGroup) {
    pid_t pid;
    {
        auto c = process::spawn({"/bin/sh", "-c", "sleep 30 & sleep 30"});
        ASSERT_TRUE(c);
        pid = c->pid();
        // The shell and both of its children.
        EXPECT_TRUE(test::wait_until([&] { return test::live_group_members(pid).size() >= 3; }, 10s));
    }
    EXPECT_TRUE(test::group_ends(pid));
}

TEST(Process, WaitForReportsTheEndOrNothing) {
    auto c = process::spawn({"/bin/sleep", "30"}, {.capture = false});
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->wait_for(100ms));
    EXPECT_TRUE(c->signal(SIGTERM));
    auto s = c->wait_for(5s);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->signal, SIGTERM);
    EXPECT_FALSE(c->signal(SIGTERM));
}

}  // namespace
}  // namespace sm

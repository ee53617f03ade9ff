// Opening in the default application with a stand-in xdg-open: the target as one argument,
// failures as errors, and what it starts or leaves running.

#include "platform/open.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An xdg-open of our own, first on PATH for the whole test.
class OpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

    void stub(const std::string& body) {
        auto p = dir_ / "xdg-open";
        test::write_file(p, "#!/bin/sh\n" + body + "\n");
        fs::permissions(p, fs::perms::owner_all);
    }
    fs::path log() const { return dir_ / "log"; }

    test::TempDir dir_;
    std::string old_path_;
};

// Running, not a zombie.
bool alive(pid_t pid) {
    std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return !stat.empty() && close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Its /proc entry stays until somebody reaps it.
bool reaped(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

// The shell creates the file before it writes the line: waited for until the line is whole.
pid_t read_pid(const fs::path& p) {
    test::wait_until([&] { return test::read_file(p).ends_with('\n'); }, 10s);
    const std::string line = test::read_file(p);
    EXPECT_TRUE(line.ends_with('\n')) << "no process id in " << p;
    return line.empty() ? 0 : static_cast<pid_t>(std::stol(line));
}

TEST_F(OpenTest, TheTargetReachesXdgOpenAsOneArgument) {
    stub("printf '%s\\n' \"$#\" \"$1\" > \"" + log().string() + "\"");
    std::string target = "/tmp/a b/it's $(here) `x`;\nnext.html";
    ASSERT_TRUE(desktop::open_in_default_app(target));
    EXPECT_EQ(test::read_file(log()), "1\n" + target + "\n");
}

TEST_F(OpenTest, FailuresAreErrors) {
    stub("echo ran > \"" + log().string() + "\"; exit 1");
    EXPECT_FALSE(desktop::open_in_default_app("https://example.invalid/"));
    EXPECT_TRUE(fs::exists(log()));

    // Never handed over when xdg-open would read it as an option of its own.
    fs::remove(log());
    EXPECT_FALSE(desktop::open_in_default_app("--help"));
    EXPECT_FALSE(desktop::open_in_default_app(""));
    EXPECT_FALSE(fs::exists(log()));

    fs::remove(dir_ / "xdg-open");
    ::setenv("PATH", dir_.path().c_str(), 1);
    EXPECT_FALSE(desktop::open_in_default_app("/tmp"));
}

TEST_F(OpenTest, WhatItStartsOutlivesIt) {
    // A browser started in xdg-open's own process group must not be killed when xdg-open ends.
    stub("sleep 30 & echo $! > \"" + log().string() + "\"; exit 0");
    ASSERT_TRUE(desktop::open_in_default_app("/tmp"));
    pid_t browser = read_pid(log());
    ASSERT_GT(browser, 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(alive(browser));
    ::kill(browser, SIGKILL);
}

TEST_F(OpenTest, AnXdgOpenThatStaysIsLeftRunningAndReapedLater) {
    stub("echo $$ > \"" + log().string() + "\"; exec sleep 30");
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(desktop::open_in_default_app("/tmp", 300ms));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    pid_t pid = read_pid(log());
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(alive(pid));
    ::kill(pid, SIGKILL);
    // Reaped by us once it ends: no zombie stays behind.
    EXPECT_TRUE(test::wait_until([&] { return reaped(pid); }, 10s));
}

}  // namespace
}  // namespace sm

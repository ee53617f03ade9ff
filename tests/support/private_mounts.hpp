#pragma once
// A child process with a mount namespace of its own, for tests that need a small, full or
// noexec file system: whatever it mounts goes with it when it ends, also when a check fails or
// it crashes, so nothing is left mounted. As root it is the machine's root in a namespace of
// its own mounts; otherwise the root of a user namespace of its own.

#include <functional>
#include <optional>
#include <string>

namespace sm::test {

// Runs `work` in such a child and hands back what it returned (by convention the faults it
// found, "" for none); nothing when no such namespace can be had here (the caller skips), and
// a text saying so when the child ended another way.
std::optional<std::string> in_private_mounts(const std::function<std::string()>& work);

// Mounts a tmpfs at `at` (made when missing) with the options ("size=64k,noexec"); the fault as
// text, "" when mounted.
std::string mount_tmpfs(const std::string& at, const std::string& options);

}  // namespace sm::test

#pragma once
// Looks at running processes through /proc, for tests that must show that
// nothing was left behind.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace sm::test {

// A /proc file's text; empty when it cannot be read. A process that ends between the open and
// the read makes the read fail (ESRCH), which a stream would throw.
std::string read_proc(const std::filesystem::path& path);

// Processes of the group that have not ended (zombies count as ended).
std::vector<pid_t> live_group_members(pid_t pgid);

// Whether the group is left with no live process within the limit: a member sent SIGKILL
// goes a moment later, once the kernel has ended it.
bool group_ends(pid_t pgid, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace sm::test

#pragma once
// Looks at running processes through /proc, for tests that must show that
// nothing was left behind.

#include <sys/types.h>

#include <vector>

namespace sm::test {

// Processes of the group that have not ended (zombies count as ended).
std::vector<pid_t> live_group_members(pid_t pgid);

}  // namespace sm::test

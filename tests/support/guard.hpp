#pragma once
// A last line of defence against leaked test processes.
//
// The first call starts one small watcher process per test program. It is
// told (over a socket whose other end only this process holds) which process
// groups the tests started and which they stopped. When the test program
// ends in any way, a crash or a sanitizer abort included, the socket closes
// and the watcher kills every group still on its list. Normal teardown stays
// the job of the starters; this only catches what they could not reach.

#include <sys/types.h>

namespace sm::test {

// Puts a process group on the watcher's list (a child started by
// process::spawn leads its own group, whose id is its pid).
void guard_group(pid_t pgid);
// Takes it off again, once it was stopped and reaped.
void unguard_group(pid_t pgid);

}  // namespace sm::test

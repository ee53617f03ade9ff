#pragma once
// The program's first step in main, before anything else (the toolkit, threads, the relaunch
// marker). It needs nothing but the C library, so a program may run it without the rest.

namespace harnwick {

// Run as `PROGRAM --harnwick-exchange A B` (the install script runs the old program so) it swaps
// the two paths in one step and ends the process at once with _exit, nothing of the program's
// own exit code run after the swap: 0 swapped, exchange_refused when the file system has no such
// swap, exchange_failed for any other failure (said on standard error). The script judges by
// what the folders hold, not by this status alone. Otherwise it returns, after putting the
// program's folder back should an install of an earlier release, cut short between two
// renames, have left it aside: run from `.NAME.update-old` with no NAME beside it, that folder
// becomes NAME again.
void at_start(int argc, char** argv);

inline constexpr const char* exchange_option = "--harnwick-exchange";
inline constexpr int exchange_failed = 1;
inline constexpr int exchange_refused = 3;  // the install script knows this status by its number

}  // namespace harnwick

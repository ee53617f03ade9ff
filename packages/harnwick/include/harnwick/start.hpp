#pragma once
// The program's first step in main, before anything else (the toolkit, threads, the relaunch
// marker). It needs nothing but the C library, so a program may run it without the rest.

#include <optional>

namespace harnwick {

// Run as `PROGRAM --harnwick-exchange A B` (the install script does, from a copy of the program
// outside its folder) it swaps the two paths in one step and answers the status to exit with:
// 0 swapped, exchange_refused when the file system has no such swap, exchange_failed for any
// other failure (said on standard error). Otherwise it answers nothing, after putting the
// program's folder back should an install cut short between two renames have left it aside:
// run from `.NAME.update-old` with no NAME beside it, that folder becomes NAME again.
std::optional<int> at_start(int argc, char** argv);

inline constexpr const char* exchange_option = "--harnwick-exchange";
inline constexpr int exchange_failed = 1;
inline constexpr int exchange_refused = 3;  // the install script knows this status by its number

}  // namespace harnwick

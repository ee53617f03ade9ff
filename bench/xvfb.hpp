#pragma once
// Running a bench on a display of its own: the bench execs itself again under
// tests/packages/gui/run-in-xvfb. Needs SM_SOURCE_DIR, which every bench is built with.

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/report.hpp"

namespace sm::bench {

// Runs this bench again under tests/packages/gui/run-in-xvfb (a display and a session bus
// of its own) unless it already runs there; returns only in the second run.
inline void under_xvfb(int argc, char** argv) {
    if (std::getenv("SM_XVFB")) return;
    const std::string wrapper = std::string(SM_SOURCE_DIR) + "/tests/packages/gui/run-in-xvfb";
    const std::string self = self_path();
    std::vector<char*> args{const_cast<char*>(wrapper.c_str()), const_cast<char*>(self.c_str())};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(wrapper.c_str(), args.data());
    fail("cannot run " + wrapper);
}

}  // namespace sm::bench

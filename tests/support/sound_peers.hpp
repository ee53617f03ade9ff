#pragma once
// What a GUI test of sound runs beside the program: a folder for the program's data, a
// PulseAudio daemon with its null sinks, icecast2 with tone mounts; and the tone the default
// sink plays while our event loop goes on. Header only: the test support library does not
// link wxWidgets.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/icecast.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wx_env.hpp"

namespace sm::test {

struct SoundPeers {
    TempDir dir;
    std::unique_ptr<pulse::Server> pulse;
    Icecast ice;

    ::testing::AssertionResult start_peers(const Icecast::Options& options = {}) {
        pulse = pulse::Server::start();
        if (!pulse) return ::testing::AssertionFailure() << "PulseAudio did not start";
        return ice.start(options);
    }

    // The tone on the default sink over a second, the program running meanwhile; 0 when
    // nothing could be captured.
    double tone() {
        static int n = 0;
        auto capture = pulse::Capture::start("radio_48k", 48000, pulse->dir() / ("cap" + std::to_string(++n)));
        if (!capture) return 0;
        run_for(std::chrono::milliseconds(1200));
        return pulse::analyse(capture->finish(), 48000).frequency;
    }
    bool wait_tone(int hz) {
        return run_until([&] { return std::abs(tone() - hz) < 10; }, std::chrono::seconds(20));
    }
};

// A runtime folder of the program's own (its single-instance socket lives there), so that
// no earlier program's socket answers for it.
inline ::testing::AssertionResult own_runtime_dir(const std::filesystem::path& run) {
    if (::mkdir(run.c_str(), 0700) != 0) return ::testing::AssertionFailure() << "cannot make " << run;
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    return ::testing::AssertionSuccess();
}

}  // namespace sm::test

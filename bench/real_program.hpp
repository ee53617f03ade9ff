#pragma once
// The real program in a bench, driven as a user drives it: launched with a data folder of
// its own under Xvfb with an accessibility bus, Enter pressed on the first station of the
// tree, the station's tone awaited on the null sink's monitor, Ctrl+S to stop it again.
// The launch and the keys go through bench/main_window_probe.py, which watches AT-SPI.
//
// A bench that uses it calls `under_xvfb` first in main and is built with SM_PROGRAM (the
// program's path) and SM_SOURCE_DIR.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/report.hpp"
#include "bench/xvfb.hpp"
#include "bench/sound_monitor.hpp"
#include "core/model/library.hpp"
#include "core/model/settings.hpp"
#include "tests/support/pulse_server.hpp"

namespace sm::bench {

// A home, configuration, cache and runtime folder under `dir`, for the program and the peers
// alike (mpv makes its folder in the home; the program's single-instance socket lives in
// the runtime folder).
inline void own_folders(const std::filesystem::path& dir) {
    const auto run = dir / "run";
    std::filesystem::create_directories(run);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    ::setenv("HOME", (dir / "home").c_str(), 1);
    std::filesystem::create_directories(dir / "home");
}

// A data folder with `count` stations of one address: the first at the top of the tree,
// the rest in folders of two hundred. Nothing plays at start, and no update check runs.
inline void write_program_data(const std::filesystem::path& data, const std::string& url, std::size_t count) {
    Library lib;
    Collection c;
    c.id = "fen";
    c.name = "Fenwarble";
    for (std::size_t n = 0; n < count; ++n) {
        Station s;
        s.id = "bench:" + std::to_string(n);
        s.name = "Station " + std::to_string(n + 1);
        s.url = url;
        if (n == 0) {
            c.stations.push_back(std::move(s));
            continue;
        }
        const std::size_t f = n / 200;
        while (c.folders.size() <= f)
            c.folders.push_back(Folder{.name = "Folder " + std::to_string(c.folders.size() + 1)});
        c.folders[f].stations.push_back(std::move(s));
    }
    lib.collections.push_back(std::move(c));
    std::filesystem::create_directories(data);
    if (!lib.save(data)) fail("cannot write the library");
    Settings s;
    s.play_on_move = false;
    s.play_last_at_startup = false;
    s.check_updates = false;
    if (!s.save(data)) fail("cannot write the settings");
}

// A data folder whose tree holds the one station and whose settings are `s`, with nothing
// played on a move in the tree and no update check; false when it cannot be written.
inline bool write_one_station_data(const std::filesystem::path& data, const Station& station, Settings s) {
    Library lib;
    Collection c;
    c.id = "fen";
    c.name = "Fenwarble";
    c.stations.push_back(station);
    lib.collections.push_back(std::move(c));
    s.play_on_move = false;
    s.check_updates = false;
    std::filesystem::create_directories(data);
    return lib.save(data) && s.save(data);
}

// The probe: a child whose standard input and output are pipes.
class Probe {
public:
    Probe(const std::string& program, const std::filesystem::path& dir) : err_(dir / "probe.err") {
        const auto in = dir / "probe.in", out = dir / "probe.out";
        if (::mkfifo(in.c_str(), 0600) != 0 || ::mkfifo(out.c_str(), 0600) != 0) fail("mkfifo");
        child_ = test::pulse::Child::spawn({"/bin/sh", "-c", "exec /usr/bin/python3 \"$0\" \"$1\" <\"$2\" >\"$3\"",
                                            std::string(SM_SOURCE_DIR) + "/bench/main_window_probe.py", program,
                                            in.string(), out.string()},
                                           std::nullopt, err_);
        if (!child_) fail("cannot start the AT-SPI probe");
        to_ = std::fopen(in.c_str(), "w");
        from_ = std::fopen(out.c_str(), "r");
        if (!to_ || !from_) fail("cannot talk to the AT-SPI probe");
        expect("ready");
    }
    ~Probe() {
        if (to_) {
            std::fputs("quit\n", to_);
            std::fclose(to_);
        }
        if (from_) std::fclose(from_);
        if (child_) child_->stop();
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // Sends a command and gives the number after the expected word of its answer.
    double ask(const std::string& command, const std::string& word) {
        std::fprintf(to_, "%s\n", command.c_str());
        std::fflush(to_);
        const std::string line = expect(word);
        return std::atof(line.c_str() + word.size());
    }

private:
    std::string expect(const std::string& word) {
        char buf[256];
        if (!std::fgets(buf, sizeof buf, from_)) fail("the AT-SPI probe ended: " + errors());
        std::string line(buf);
        if (line.rfind(word, 0) != 0) fail("the AT-SPI probe said: " + line);
        return line;
    }
    std::string errors() const {
        std::ifstream in(err_);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
    }
    std::filesystem::path err_;
    std::optional<test::pulse::Child> child_;
    std::FILE* to_ = nullptr;
    std::FILE* from_ = nullptr;
};

// The program, launched once and kept running; SUNDERMERE_DATA names its data folder.
class RunningProgram {
public:
    RunningProgram(const std::filesystem::path& dir, Monitor& monitor) : probe_(SM_PROGRAM, dir), monitor_(monitor) {
        wait_quiet(monitor_);
        (void)probe_.ask("launch", "shown ");
        // Nothing may sound before the first key: a station played at start would make the figures a lie.
        monitor_.arm();
        std::this_thread::sleep_for(1s);
        if (monitor_.hit()) fail("the program played before Enter");
        monitor_.disarm();
    }
    ~RunningProgram() { probe_.ask("stop", "stopped "); }

    // Enter on the first station to the first block in which its tone stands on the monitor
    // (the tuning noise that the program plays first is not counted); then Ctrl+S, until the
    // sink is silent again. Milliseconds.
    double enter_to_sound(double tone_hz) {
        if (!wait_quiet(monitor_)) fail("the sink did not fall silent before Enter");
        monitor_.arm(tone_hz);
        const double key_at = probe_.ask("enter", "key ");
        const auto end = Clock::now() + 15s;
        while (!monitor_.hit() && Clock::now() < end) std::this_thread::sleep_for(2ms);
        const auto hit = monitor_.hit();
        monitor_.disarm();
        if (!hit) fail("no sound after Enter");
        const double ms = (std::chrono::duration<double>(hit->time_since_epoch()).count() - key_at) * 1000.0;
        probe_.ask("press ctrl+s", "key ");
        if (!wait_quiet(monitor_)) fail("the program did not stop on Ctrl+S");
        return ms;
    }

private:
    Probe probe_;
    Monitor& monitor_;
};

}  // namespace sm::bench

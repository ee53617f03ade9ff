#pragma once
// The real application object without a window, for tests of the shell: a fake audio layer,
// a data folder of its own, a clock the test moves, and speech caught instead of spoken;
// with fake streams too, if the test asks.
// Header only: the test support library does not link the GUI library.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/shell/speech.hpp"
#include "core/media/record.hpp"
#include "tests/support/fake_audio_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tuner_doubles.hpp"

namespace sm::test {

struct HeadlessApp {
    TempDir dir;
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    Instant now = std::chrono::steady_clock::now();
    std::vector<speech::Said> said;
    std::unique_ptr<App> app;

    explicit HeadlessApp(AppPorts ports = {}) {
        host->devices.push_back(FakeDeviceSpec{"Speakers"});
        speech::set_deliver([this](const wxWeakRef<wxWindow>&, std::string_view text, std::uint8_t priority) {
            said.push_back({std::string(text), priority});
        });
        speech::set_clock([this] { return now; });
        if (!ports.audio) ports.audio = host;
        if (!ports.data_dir) ports.data_dir = dir.path();
        // No system-wide keys unless the test asks for them.
        if (!ports.start_hotkeys)
            ports.start_hotkeys = [](const std::map<std::string, std::string>&) { return global_keys::GlobalKeys{}; };
        ports.clock = [this] { return now; };
        auto made = App::create(MainWindow{}, std::move(ports));
        if (!made) {
            ADD_FAILURE() << "App::create: " << made.error().fmt();
            return;
        }
        app = std::move(*made);
    }
    ~HeadlessApp() {
        app.reset();
        // A recording let go of is completed by its writer: its files are whole before the next test.
        record::wait_for_writers();
        speech::set_deliver({});
        speech::set_clock({});
    }
    HeadlessApp(const HeadlessApp&) = delete;
    HeadlessApp& operator=(const HeadlessApp&) = delete;

    void advance(std::chrono::milliseconds d) { now += d; }
    std::vector<speech::Said> take_said() { return std::exchange(said, {}); }
};

// The application whose streams never connect: the test sends their events.
struct FakeStreamApp {
    FakeStreams streams;
    HeadlessApp h;
    explicit FakeStreamApp(AppPorts ports = {}) : h([&] {
        ports.start_stream = streams.starter();
        return std::move(ports);
    }()) {}
    App& app() { return *h.app; }
};

}  // namespace sm::test

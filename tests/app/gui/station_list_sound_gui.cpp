// A station list on the real application object with play on move, under Xvfb with
// PulseAudio's null sink and icecast2: typed initials move the list, and what the sink
// plays follows each move.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/timer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "app/app.hpp"
#include "app/library_commands.hpp"
#include "app/station_list.hpp"
#include "tests/support/desktop.hpp"
#include "tests/support/icecast.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/stations.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wx_env.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::run_for;
using test::run_until;

const auto* const wx_env = ::testing::AddGlobalTestEnvironment(new test::WxEnvironment);

constexpr int low_hz = 500, high_hz = 900;

Station station(std::string id, std::string name, std::string url) {
    Station s = test::st(std::move(id), std::move(name));
    s.url = std::move(url);
    return s;
}

struct ListSound : ::testing::Test {
    test::TempDir dir;
    std::unique_ptr<test::pulse::Server> pulse;
    test::Icecast ice;
    SharedApp cell;
    wxFrame* frame = nullptr;
    std::unique_ptr<wxTimer> tick;

    void SetUp() override {
        pulse = test::pulse::Server::start();
        ASSERT_TRUE(pulse);
        ASSERT_TRUE(ice.start({.tones = {},
                               .mounts = {{test::Tone::Mp3, "/low.mp3", {.frequency = low_hz}},
                                          {test::Tone::Mp3, "/high.mp3", {.frequency = high_hz}}}}));
        AppPorts ports;
        ports.data_dir = dir / "data";
        std::filesystem::create_directories(*ports.data_dir);
        auto made = App::create(MainWindow{}, std::move(ports));
        ASSERT_TRUE(made) << made.error().fmt();
        (*made)->settings.play_on_move = true;
        cell = std::make_shared<AppCell>(std::move(*made));
        tick = std::make_unique<wxTimer>();
        tick->Bind(wxEVT_TIMER, [c = cell](wxTimerEvent&) {
            if (auto a = c->take()) (*a)->tick();
        });
        tick->Start(50);
    }
    void TearDown() override {
        if (tick) tick->Stop();
        if (frame) frame->Destroy();
        run_for(50ms);
        cell.reset();
    }

    // The tone on the default sink over a second, the program running meanwhile.
    double tone() {
        static int n = 0;
        auto capture = test::pulse::Capture::start("radio_48k", 48000, pulse->dir() / ("cap" + std::to_string(++n)));
        if (!capture) return 0;
        run_for(1200ms);
        return test::pulse::analyse(capture->finish(), 48000).frequency;
    }
    bool wait_tone(int hz) {
        return run_until([&] { return std::abs(tone() - hz) < 10; }, 20s);
    }
    std::optional<std::string> playing() {
        auto a = *cell->take();
        return a->tuner->current() ? std::optional(a->tuner->current()->id) : std::nullopt;
    }
};

TEST_F(ListSound, TypedInitialsMoveAndTheSinkFollows) {
    frame = new wxFrame(nullptr, wxID_ANY, "Results", wxDefaultPosition, wxSize(600, 300));
    StationList list(frame, "&Results");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(list.label());
    sizer->Add(list.list(), 1, wxEXPAND);
    frame->SetSizer(sizer);
    list.bind(list_shell(cell), {});
    list.set_stations({station("jazz", "Jazz", ice.url("/high.mp3")), station("r1", "rock one", ice.url("/low.mp3")),
                       station("pop", "Pop", ice.url("/low.mp3")), station("r2", "Rock two", ice.url("/high.mp3"))},
                      0);
    frame->Show();
    test::focus_frame(frame);
    list.list()->SetFocus();
    ASSERT_TRUE(run_until([&] { return gtk_widget_has_focus(list.list()->GtkGetTreeView()); }, 5s));
    EXPECT_FALSE(playing()) << "filling plays nothing";

    list.on_selection();
    EXPECT_TRUE(wait_tone(high_hz)) << "the first row plays";

    test::xdotool({"key", "--clearmodifiers", "r"});
    ASSERT_TRUE(run_until([&] { return list.selected_row() == 1U; }, 3s));
    EXPECT_EQ(playing(), "r1");
    EXPECT_TRUE(wait_tone(low_hz));

    test::xdotool({"key", "--clearmodifiers", "r"});
    ASSERT_TRUE(run_until([&] { return list.selected_row() == 3U; }, 3s)) << "the second station with r";
    EXPECT_EQ(playing(), "r2");
    EXPECT_TRUE(wait_tone(high_hz));
}

}  // namespace
}  // namespace sm

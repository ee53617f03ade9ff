// The Equalizer dialog over the real application object under Xvfb. With the fake audio layer:
// the first period after a slider key is filtered, each key writes settings.json once and the
// scale never moves a second time on its own, a modifier leaves the key to the scale, and the
// presets, saving and deleting say what they did. With PulseAudio's null sink and icecast2
// playing quiet pink noise: End on "60 Hz (dB)" lifts the band around 60 Hz and leaves 1 kHz.

#include "app/dialogs/equalizer.hpp"

#include <gtest/gtest.h>

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/slider.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>

#include "app/app.hpp"
#include "core/base/json.hpp"
#include "core/model/eq_presets.hpp"
#include "tests/support/find_window.hpp"
#include "tests/support/headless_app.hpp"
#include "tests/support/sound_peers.hpp"
#include "tests/support/spectrum.hpp"
#include "tests/support/stations.hpp"
#include "tests/support/wx_env.hpp"

// Last: X11's macros (Success, None) break the headers above.
#include "tests/support/desktop.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;
using test::run_for;
using test::run_until;

[[maybe_unused]] auto* const wx_env = ::testing::AddGlobalTestEnvironment(new test::WxEnvironment);

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The equalizer as settings.json holds it.
struct StoredEq {
    std::vector<long long> bands;
    std::string preset;
};
StoredEq stored_eq(const std::filesystem::path& data_dir) {
    StoredEq out;
    auto doc = json::parse(read_file(data_dir / "settings.json"));
    if (!doc) return out;
    const json::Value* eq = doc->find("eq");
    if (!eq) return out;
    if (const json::Value* preset = eq->find("preset"); preset && preset->as_string()) out.preset = *preset->as_string();
    if (const json::Value* bands = eq->find("bands"); bands && bands->as_array())
        for (const json::Value& b : *bands->as_array())
            if (auto n = b.as_i64()) out.bands.push_back(*n);
    return out;
}

// Counts the times settings.json is written (each save renames a new file over it).
class SaveWatch {
public:
    explicit SaveWatch(const std::filesystem::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO), 0);
    }
    ~SaveWatch() { ::close(fd_); }
    SaveWatch(const SaveWatch&) = delete;
    SaveWatch& operator=(const SaveWatch&) = delete;

    int saves() {
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if (e->len && std::string(e->name) == "settings.json") ++saves_;
                p += sizeof(inotify_event) + e->len;
            }
        }
        return saves_;
    }

private:
    int fd_;
    int saves_ = 0;
};

wxDialog* eq_dialog() {
    for (const char* title : {"Equalizer", "Equalizer, global. This station has its own"})
        if (wxDialog* d = test::modal_titled(title)) return d;
    return nullptr;
}

template <class T>
std::vector<T*> controls(wxWindow* parent) {
    std::vector<T*> out;
    for (wxWindow* w : parent->GetChildren())
        if (auto* c = dynamic_cast<T*>(w)) out.push_back(c);
    return out;
}

// The dialog's controls in their order: eleven sliders (ten bands, then the preamp).
struct EqControls {
    wxChoice* presets = nullptr;
    wxCheckBox* enabled = nullptr;
    wxCheckBox* preamp_on = nullptr;
    wxTextCtrl* name = nullptr;
    wxButton* save = nullptr;
    wxButton* remove = nullptr;
    std::vector<wxSlider*> sliders;

    explicit EqControls(wxDialog* d) {
        presets = test::child_of<wxChoice>(d);
        enabled = test::child_of<wxCheckBox>(d, "Enabled");
        preamp_on = test::child_of<wxCheckBox>(d, "Enable preamp");
        name = test::child_of<wxTextCtrl>(d);
        save = test::child_of<wxButton>(d, "Save Preset");
        remove = test::child_of<wxButton>(d, "Delete Preset");
        sliders = controls<wxSlider>(d);
    }
    std::vector<int> values() const {
        std::vector<int> out;
        for (wxSlider* s : sliders) out.push_back(s->GetValue());
        return out;
    }
};

void choose(wxChoice* list, int position) {
    list->SetSelection(position);
    wxCommandEvent e(wxEVT_CHOICE, list->GetId());
    e.SetInt(position);
    e.SetEventObject(list);
    list->ProcessWindowEvent(e);
}

void click(wxButton* button) {
    wxCommandEvent e(wxEVT_BUTTON, button->GetId());
    e.SetEventObject(button);
    button->ProcessWindowEvent(e);
}

// A key as the slider gets it from GTK, run by the dialog's handler at once.
bool slider_key(wxSlider* slider, int code) {
    wxKeyEvent e(wxEVT_KEY_DOWN);
    e.m_keyCode = code;
    e.SetEventObject(slider);
    slider->ProcessWindowEvent(e);
    return e.GetSkipped();
}

void focus(wxWindow* w) {
    w->SetFocus();
    EXPECT_TRUE(run_until([&] { return gtk_widget_has_focus(w->GetConnectWidget()); }, 5s));
}

void press(const std::string& chord) { test::xdotool({"key", "--clearmodifiers", chord}); }

// The keys that reach the GtkScale itself: wx's own handler, which runs first, passed them on.
struct ScaleKeys {
    std::vector<std::pair<guint, GdkModifierType>> seen;
    static gboolean on_key(GtkWidget*, GdkEventKey* e, gpointer self) {
        static_cast<ScaleKeys*>(self)->seen.emplace_back(
            e->keyval, static_cast<GdkModifierType>(e->state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK)));
        return FALSE;
    }
    void watch(wxSlider* slider) { g_signal_connect(slider->GetConnectWidget(), "key-press-event", G_CALLBACK(on_key), this); }
    bool saw(guint keyval) const {
        return std::any_of(seen.begin(), seen.end(), [&](const auto& k) { return k.first == keyval; });
    }
};

// ------------------------------------------------------------------ with the fake audio layer

struct EqualizerDialog : ::testing::Test {
    test::FakeStreamApp fake;
    SharedApp cell;
    wxTimer timer;
    std::filesystem::path data_dir;

    void SetUp() override {
        ASSERT_TRUE(fake.h.app);
        fake.h.advance(std::chrono::hours(1));
        data_dir = fake.h.app->data_dir;
        fake.h.app->settings.eq.enabled = true;  // at "None"
        fake.h.app->settings.fm_sound = false;
        fake.h.app->player->send(PlayerCommand::SetFmSound{false});
        cell = std::make_shared<AppCell>(std::move(fake.h.app));
        timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            fake.h.advance(20ms);
            if (auto a = cell->take()) (*a)->tick();
        });
        timer.Start(20);
    }
    void TearDown() override {
        timer.Stop();
        cell.reset();
    }
    AppCell::Borrow app() { return *cell->take(); }

    // Runs the dialog; `inside` runs in its modal loop and must not end it itself.
    void run(std::function<void(wxDialog*)> inside) {
        wxTheApp->CallAfter([inside] {
            wxDialog* d = eq_dialog();
            ASSERT_NE(d, nullptr);
            inside(d);
            if (eq_dialog()) d->EndModal(wxID_CANCEL);
        });
        dialogs::equalizer::show(cell);
        fake.h.advance(1s);  // past the speech hold of the closing dialog
    }

    // What was spoken, once any hold is over.
    std::vector<std::string> said() {
        fake.h.advance(1s);
        if (auto a = cell->take()) (*a)->tick();
        std::vector<std::string> out;
        for (const auto& s : fake.h.take_said()) out.push_back(s.text);
        return out;
    }

    // The station plays a level of 0.1 on both channels; gives the device's stream, past the
    // fade-in and steady.
    std::shared_ptr<test::FakeStream> play_level(const std::string& id) {
        app()->play_station(test::st(id));
        auto ring = fake.streams.of(id).ring;
        ring->push(std::vector<float>(2 * 48000 * 4, 0.1f));
        auto stream = fake.h.host->running();
        EXPECT_TRUE(stream);
        if (!stream) return nullptr;
        std::vector<float> p;
        for (int i = 0; i < 300; ++i) {
            p = stream->period(480);
            if (p.front() > 0.01f && p.front() == p.back() && p[1] == p.front()) break;
        }
        return stream;
    }
};

TEST_F(EqualizerDialog, TheFirstPeriodAfterAKeyIsFilteredAndEachKeySavesOnce) {
    auto stream = play_level("plain");
    ASSERT_TRUE(stream);
    said();
    run([&](wxDialog* d) {
        EXPECT_EQ(d->GetTitle(), "Equalizer");
        EqControls c(d);
        // The preset list has the focus, not a control GTK would pick for itself.
        GtkWidget* focused = gtk_window_get_focus(GTK_WINDOW(d->GetHandle()));
        EXPECT_TRUE(focused && gtk_widget_is_ancestor(focused, c.presets->GetHandle()))
            << (focused ? G_OBJECT_TYPE_NAME(focused) : "nothing") << " has the focus";
        ASSERT_EQ(c.sliders.size(), 11u);
        EXPECT_EQ(c.presets->GetStringSelection(), "None");
        EXPECT_TRUE(c.enabled->GetValue());

        // The equalizer is on at "None": the level passes unchanged.
        const auto before = stream->period(480);
        const float level = before.front();
        for (float v : before) ASSERT_FLOAT_EQ(v, level);

        EXPECT_FALSE(slider_key(c.sliders[0], WXK_END));
        EXPECT_EQ(c.sliders[0]->GetValue(), 16);
        const auto after = stream->period(480);
        float most = 0;
        for (float v : after) most = std::max(most, std::abs(v - level));
        EXPECT_GT(most, 0.01f * level) << "the period after the key returned is not filtered";
        const StoredEq stored = stored_eq(data_dir);
        ASSERT_EQ(stored.bands.size(), 10u);
        EXPECT_EQ(stored.bands[0], 16);
        EXPECT_EQ(stored.preset, "custom");

        // Keys from the keyboard: each one taken moves the slider one step, once, and writes
        // settings.json once.
        test::focus_frame(d);
        ScaleKeys reached;
        reached.watch(c.sliders[1]);
        reached.watch(c.sliders[0]);
        focus(c.sliders[1]);
        SaveWatch watch(data_dir);
        for (int step = 1; step <= 3; ++step) {
            press("Up");
            ASSERT_TRUE(run_until([&] { return watch.saves() == step; }, 5s)) << "Up number " << step;
            EXPECT_EQ(stored_eq(data_dir).bands.at(1), step);
            EXPECT_EQ(c.sliders[1]->GetValue(), step);
        }
        run_for(300ms);
        EXPECT_EQ(watch.saves(), 3);
        EXPECT_FALSE(reached.saw(GDK_KEY_Up)) << "a key the dialog took reached the scale too";

        focus(c.sliders[0]);
        press("Up");
        ASSERT_TRUE(run_until([&] { return watch.saves() == 4; }, 5s));
        EXPECT_EQ(c.sliders[0]->GetValue(), 16);
        EXPECT_EQ(stored_eq(data_dir).bands.at(0), 16);
        press("Home");
        ASSERT_TRUE(run_until([&] { return watch.saves() == 5; }, 5s));
        EXPECT_EQ(c.sliders[0]->GetValue(), -16);
        EXPECT_EQ(stored_eq(data_dir).bands.at(0), -16);

        press("shift+Right");
        EXPECT_TRUE(run_until([&] { return reached.saw(GDK_KEY_Right); }, 5s)) << "Shift+Right did not reach the scale";
    });
    EXPECT_EQ(said(), std::vector<std::string>{}) << "a slider says nothing";
}

TEST_F(EqualizerDialog, PresetsSavedPresetsAndTheTitle) {
    {
        auto a = app();
        a->settings.station_overrides["own"].eq = StationEq{EqPreset::Pop};
    }
    app()->play_station(test::st("own"));
    said();
    run([&](wxDialog* d) {
        EXPECT_EQ(d->GetTitle(), "Equalizer, global. This station has its own");
        EqControls c(d);
        ASSERT_EQ(c.sliders.size(), 11u);
        c.preamp_on->SetValue(false);

        // The list reads the preset's name itself: the notification does not say it again.
        choose(c.presets, 4);
        EXPECT_EQ(said(), std::vector<std::string>{"Preamp 5 dB, off"});
        const auto rock = eq_presets::gains(EqPreset::Rock);
        std::vector<int> expected(rock.bands.begin(), rock.bands.end());
        expected.push_back(5);
        EXPECT_EQ(c.values(), expected);
        EXPECT_EQ(app()->settings.eq.preset, EqPreset::Rock);
        // Heard is the station's own choice, while the global one is stored.
        EXPECT_EQ(app()->last_eq.preset, EqPreset::Pop);

        choose(c.presets, 17);
        EXPECT_EQ(c.sliders[10]->GetValue(), 12);
        EXPECT_FALSE(c.preamp_on->GetValue());
        EXPECT_EQ(said(), std::vector<std::string>{"Preamp 12 dB, off"});

        // Named Mine, not Classical, whose curve it took.
        c.name->ChangeValue("  Mine  ");
        click(c.save);
        EXPECT_EQ(said(), std::vector<std::string>{"Saved preset Mine. Preamp 12 dB, off"});
        EXPECT_EQ(c.presets->GetCount(), 27u);
        EXPECT_EQ(c.presets->GetSelection(), 26);
        EXPECT_EQ(c.presets->GetString(26), "Mine");

        c.name->ChangeValue("");
        click(c.save);
        EXPECT_EQ(said(), std::vector<std::string>{"Type a name for the preset first."});

        choose(c.presets, 18);
        said();
        c.name->ChangeValue("Mine");
        click(c.remove);
        EXPECT_EQ(said(), std::vector<std::string>{"The selected preset is not one of your saved presets."});
        EXPECT_EQ(c.presets->GetCount(), 27u);

        choose(c.presets, 26);
        said();
        click(c.remove);
        EXPECT_EQ(said(), std::vector<std::string>{"Deleted preset Mine."});
        EXPECT_EQ(c.presets->GetCount(), 26u);
        EXPECT_TRUE(c.name->GetValue().empty());
    });
    const Settings loaded = Settings::load(data_dir);
    EXPECT_TRUE(loaded.eq.saved.empty());
    EXPECT_EQ(loaded.eq.preamp_db, 12);
}

// ------------------------------------------------------------------ heard on a null sink

struct EqualizerSound : ::testing::Test, test::SoundPeers {
    SharedApp cell;
    wxTimer timer;
    std::filesystem::path data_dir;

    void SetUp() override {
        ASSERT_TRUE(test::own_runtime_dir(dir / "run"));
        ASSERT_TRUE(start_peers({.tones = {}, .mounts = {{test::Tone::Mp3, "/noise.mp3", {.pink_noise = true}}}}));
        AppPorts ports;
        data_dir = dir / "data";
        ports.data_dir = data_dir;
        std::filesystem::create_directories(data_dir);
        Settings s;
        s.eq.enabled = true;
        s.fm_sound = false;
        ASSERT_TRUE(s.save(data_dir));
        auto made = App::create(MainWindow{}, std::move(ports));
        ASSERT_TRUE(made) << made.error().fmt();
        cell = std::make_shared<AppCell>(std::move(*made));
        timer.Bind(wxEVT_TIMER, [c = cell](wxTimerEvent&) {
            if (auto a = c->take()) (*a)->tick();
        });
        timer.Start(50);
    }
    void TearDown() override {
        timer.Stop();
        cell.reset();
    }

    // The levels of two bands on the default sink over two seconds.
    std::pair<double, double> bands() {
        static int n = 0;
        auto capture = test::pulse::Capture::start("radio_48k", 48000, pulse->dir() / ("eq" + std::to_string(++n)));
        if (!capture) return {0, 0};
        run_for(2200ms);
        const auto samples = capture->finish();
        return {test::band_level_db(samples, 48000, 50, 70), test::band_level_db(samples, 48000, 891, 1122)};
    }
};

TEST_F(EqualizerSound, EndOnTheSixtyHertzBandLiftsItsBandAlone) {
    (*cell->take())->play_station(test::st("noise", "Noise", ice.url("/noise.mp3")));
    ASSERT_TRUE(run_until([&] { return bands().second > -90; }, 20s)) << "the noise never sounded";
    run_for(1s);
    const auto flat = bands();

    std::pair<double, double> lifted;
    wxTheApp->CallAfter([&] {
        wxDialog* d = eq_dialog();
        ASSERT_NE(d, nullptr);
        EqControls c(d);
        ASSERT_EQ(c.sliders.size(), 11u);
        test::focus_frame(d);
        focus(c.sliders[0]);
        press("End");
        ASSERT_TRUE(run_until([&] { return c.sliders[0]->GetValue() == 16; }, 5s));
        run_for(300ms);
        lifted = bands();
        d->EndModal(wxID_CANCEL);
    });
    dialogs::equalizer::show(cell);

    EXPECT_GE(lifted.first - flat.first, 10.0) << "50-70 Hz: " << flat.first << " dB, then " << lifted.first;
    EXPECT_LT(std::abs(lifted.second - flat.second), 1.0) << "1 kHz: " << flat.second << " dB, then " << lifted.second;
    const StoredEq stored = stored_eq(data_dir);
    ASSERT_EQ(stored.bands.size(), 10u);
    EXPECT_EQ(stored.bands[0], 16);
    EXPECT_EQ(stored.preset, "custom");
}

}  // namespace
}  // namespace sm

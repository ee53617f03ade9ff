// The application object's life: building it from its ports, the first steps after the window
// shows, saving, stopping, quitting, and how a status text is shown and spoken.

#include "app/app.hpp"

#include <wx/app.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <set>

#include "app/controls/accessible.hpp"
#include "app/shell/speech.hpp"
#include "app/shell/status.hpp"
#include "app/shell/update.hpp"
#include "app/controls/text.hpp"
#include "app/shell/tick_pace.hpp"
#include "app/main_window/tray.hpp"
#include "core/base/lib.hpp"
#include "core/net/import.hpp"
#include "core/media/record.hpp"
#include "core/nowplaying/now_playing_link.hpp"
#include "osmund/osmund.hpp"

namespace sm {
namespace {

// Shown and spoken after a failed save, and once at start when the data folder cannot be written.
constexpr std::string_view not_saved = "Not saved";

// The tuner's output commands go to the player it shares with the application.
class SharedPlayerPort final : public PlayerPort {
public:
    explicit SharedPlayerPort(std::shared_ptr<Player> player) : player_(std::move(player)) {}
    void send(PlayerCommand command) override { player_->send(std::move(command)); }

private:
    std::shared_ptr<Player> player_;
};

// Only the Loudness preset sets the second field; every other preset passes only its bands and
// preamp.
EqParams eq_params(const EqSettings& eq) {
    return EqParams{eq.enabled, eq.preset == EqPreset::Loudness, eq.bands, eq.preamp_enabled, eq.preamp_db};
}

// Writes and removes an empty ".probe"; false when it cannot be written.
bool data_writable(const std::filesystem::path& dir) {
    // A real file is the test, since a folder can exist and still refuse new files; the inner
    // scope closes the stream before the removal.
    const auto probe = dir / ".probe";
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        if (!out || !out.flush()) return false;
    }
    std::error_code ec;
    // The error code keeps a failed removal from throwing; the folder still counts as writable.
    std::filesystem::remove(probe, ec);
    return true;
}

// A fresh cell holding a copy, so the tuner sees the settings as they are now, not later edits.
std::shared_ptr<SettingsCell> settings_cell(const Settings& settings) {
    auto cell = std::make_shared<SettingsCell>();
    cell->value = settings;
    return cell;
}

}  // namespace

std::filesystem::path App::data_dir_for(const AppPorts& ports) {
    if (ports.data_dir) return *ports.data_dir;
    // An empty SUNDERMERE_DATA counts as unset and falls through to the library's default folder.
    if (const char* env = std::getenv("SUNDERMERE_DATA"); env && *env) {
        std::filesystem::path dir(env);
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);  // a failure shows in the write test
        return dir;
    }
    return lib::data_dir();
}

Result<std::unique_ptr<App>> App::create(MainWindow window, AppPorts ports) {
    std::unique_ptr<App> app(new App());
    app->clock = std::move(ports.clock);
    app->unix_clock = std::move(ports.unix_clock);
    app->adjust_update_config = std::move(ports.update_config);
    app->main_window = window;
    app->data_dir = data_dir_for(ports);
    // A prebuilt tree fill comes only on this path; fill_tree_first consumes it.
    if (ports.read_ahead) {
        ReadAhead ahead = ports.read_ahead();
        app->settings = std::move(ahead.settings);
        app->library = std::move(ahead.library);
        app->first_tree_fill = std::move(ahead.tree_fill);
    } else {
        app->settings = Settings::load(app->data_dir);
        app->library = Library::load(app->data_dir);
    }
    // Applied before the player below is opened.
    BufferSettings::apply(app->settings.buffers);

    std::shared_ptr<audio::AudioHost> host;
    std::optional<Result<std::unique_ptr<Engine>>> engine;
    // Prebuilt audio may bring its engine; without one, the engine is created further down, after
    // the player, at the player's rate.
    if (ports.opened_audio) {
        OpenedAudio opened = ports.opened_audio();
        if (!opened.player) return fail(opened.player.error());
        host = std::move(opened.host);
        app->player = std::make_shared<Player>(std::move(*opened.player));
        engine = std::move(opened.engine);
    } else {
        host = ports.audio ? ports.audio : audio::pulse_host();
        auto player = Player::create(host, app->settings.audio_device);
        if (!player) return fail(player.error());
        app->player = std::make_shared<Player>(std::move(*player));
    }
    // The player starts with the saved volume, mute, equalizer and FM sound; last_eq keeps the
    // equalizer that was sent.
    app->player->send(PlayerCommand::SetVolume{app->settings.volume});
    app->player->send(PlayerCommand::SetMuted{app->settings.muted});
    app->last_eq = app->settings.eq;
    app->player->send(PlayerCommand::SetEq{eq_params(app->last_eq)});
    app->player->send(PlayerCommand::SetFmSound{app->settings.fm_sound});
    // The lambda holds its own share of the host, so listing devices works as long as the function
    // lives.
    app->list_devices = [host] { return output::list_devices(*host); };
    auto changed = std::make_shared<std::atomic<bool>>(false);
    // When watch_devices returns false, devices_changed stays empty and the flag is dropped.
    if (host->watch_devices([changed] {
            changed->store(true);
            tick_pace::wake_from_any_thread();  // a resting tick checks the devices at once
        }))
        app->devices_changed = std::move(changed);

    if (!engine) engine = Engine::create(app->data_dir / "resolve.json", app->player->rate());
    if (!*engine) return fail(engine->error());
    app->engine = std::move(**engine);

    // The tuner gets the sender; the App keeps the receiver.
    auto [events_tx, events_rx] = chan::unbounded<TunerEvent>();
    app->tuner_events = std::move(events_rx);

    // The items follow once the window has been drawn: main::start asks for them (fill_menus).
    if (window.frame) menu_bar::build_titles(window.frame, app->settings);

    if (wxFrame* frame = window.frame) {
        // Empty, hidden and in no sizer: speech is raised on it.
        wxStaticText* speech = accessible::unlinked_label(frame);
        speech->Hide();
        // A weak reference: once the frame destroys the label, speak gets an empty one.
        app->speech_window = speech;
        if (frame->GetHandle()) osmund::attach(speech);
    }

    if (ports.start_hotkeys)
        app->start_hotkeys = std::move(ports.start_hotkeys);
    else
        app->start_hotkeys = [](const std::map<std::string, std::string>& hotkeys) {
            return global_keys::start(hotkeys);
        };
    // Hotkeys the start routine already started are taken as they are; otherwise they start here
    // from the saved map.
    app->global_hotkeys =
        ports.started_hotkeys ? ports.started_hotkeys() : app->start_hotkeys(app->settings.hotkeys);

    // Tested only here; start() reports the result once, through unwritable_reported.
    app->data_unwritable = !data_writable(app->data_dir);
    // Without a frame there is no timer, and quit and the destructor skip their timer steps.
    if (window.frame) app->timer = std::make_unique<wxTimer>(window.frame);

    // The sources share the engine context's client, and the saved disabled list applies at once.
    app->sources = Sources::create(app->engine->context().client,
                                   ports.endpoints ? *ports.endpoints : SourceEndpoints::defaults());
    app->sources->set_disabled(app->settings.disabled_sources);
    app->bridge = Bridge(app->engine->runtime());
    app->starter_url = ports.starter_url ? *ports.starter_url : std::string(import::starter_list_url);

    TunerPorts tuner_ports;
    // The tuner reaches the player only through this port, which forwards to the player the App
    // holds.
    tuner_ports.player = std::make_shared<SharedPlayerPort>(app->player);
    tuner_ports.services =
        std::make_shared<NowPlayingLink>(app->engine->runtime(), app->engine->context().client);
    tuner_ports.start_stream = std::move(ports.start_stream);
    app->tuner = std::make_unique<Tuner>(app->engine->context(), std::move(tuner_ports), std::move(events_tx));

    // One clock reading starts every interval, so report, status, device and schedule checks all
    // count from creation.
    const Instant now = app->now();
    app->report_since = now;
    app->last_status_refresh = now;
    app->last_device_check = now;
    app->last_schedule_check = now;
    return app;
}

App::~App() {
    // The timer's handler must not run once the object is going.
    if (timer) {
        // Done here because quit may not have run; after quit, timer is empty and this is skipped.
        tick_pace::detach(timer.get());
        timer->Stop();
    }
    // Only when a watch was registered; the empty callback replaces the one set in create.
    if (devices_changed && player) player->host().watch_devices({});
}

// std::exchange empties first_tree_fill, so the prebuilt fill is used at most once; without it, or
// without a tree widget, the tree is rebuilt from the library.
void App::fill_tree_first() {
    // Made from the library as read, which nothing has changed since: the event loop has not
    // run yet.
    if (auto fill = std::exchange(first_tree_fill, std::nullopt); fill && main_window.tree.tree)
        dial_tree::rebuild(main_window.tree, settings, std::move(*fill));
    else
        rebuild_tree();
    tree_filled_first = true;
}

void App::start() {
    tuner->apply_settings(settings_cell(settings));
    const bool first_run = lib::is_first_run(data_dir);
    // resume_station starts as the saved last station; stop updates it and quit falls back on it.
    resume_station = settings.last_station;
    // The exchange resets the flag, so a fill made before this start is not repeated, while a
    // later start fills again.
    if (!std::exchange(tree_filled_first, false)) fill_tree_first();
    // Playing the last station happens inside focus_tree when the tree has stations; only an
    // absent or empty tree leaves it to this branch.
    if (!dial::focus_tree(*this, first_run || settings.play_last_at_startup)) {
        if (main_window.play_button) main_window.play_button->SetFocus();
        if (settings.play_last_at_startup && resume_station) play_station(*resume_station);
    }
    if (first_run) load_starter_stations(true);
    announce_hotkey_failures();
    // The automatic check starts 10 seconds after startup.
    if (update::check_due(settings.check_updates, settings.last_update_check, unix_now()))
        update_due = now() + std::chrono::seconds(10);
    if (data_unwritable && !unwritable_reported) {
        unwritable_reported = true;
        show_message(not_saved);
        if (settings.announce_actions) speak(not_saved, 10);
    }
    refresh_controls();
}

namespace dial {

bool focus_tree(App& app, bool restore) {
    DialTree& tree = app.main_window.tree;
    // False only with no tree widget or an empty list; every other path returns true, whether or
    // not anything played.
    if (!tree.tree || tree.state->stations.empty()) return false;
    tree.tree->SetFocus();
    if (restore && app.settings.play_last_at_startup && app.settings.last_station) {
        // A copy: playing may rebuild the tree's list.
        const std::vector<Station> list = tree.state->stations;
        const Station last = *app.settings.last_station;
        // Example: with the last station at row 3, row 3 is selected, played from the copied list
        // at index 3 and added to the history; a last station missing from the list is played
        // directly.
        auto it = std::ranges::find_if(list, [&](const Station& s) { return s.id == last.id; });
        if (it != list.end()) {
            const auto i = static_cast<std::size_t>(it - list.begin());
            dial_tree::select_row(tree, i, false);
            app.play_station_at(list, i);
            app.push_station_history(list[i]);
        } else {
            app.play_station(last);
        }
        return true;
    }
    // The row selected as the window opens is no move of the listener's: it never plays, even
    // with play on move; it only becomes the station commands act on.
    std::optional<Station> selected = dial_tree::selected_station(tree, false, std::nullopt);
    // A selection replaces current_station only when restoring or when nothing is current, so an
    // existing choice survives.
    if (selected && (restore || !app.current_station)) app.current_station = std::move(selected);
    return true;
}

}  // namespace dial

void App::quit() {
    if (timer) {
        // Moving the timer out leaves App::timer empty, which makes a second quit and the
        // destructor skip this.
        std::unique_ptr<wxTimer> t = std::move(timer);
        tick_pace::detach(t.get());
        t->Stop();
    }
    // Closing stops a recording as Stop does: what was recorded is finished and kept.
    stop_recording();
    // The playing station wins; with nothing playing, the stopped or restored station is saved as
    // the last one.
    std::optional<Station> last = tuner->current() ? tuner->current() : resume_station;
    if (last && (!settings.last_station || *settings.last_station != *last)) {
        settings.last_station = *last;
        save_settings();
    }
    // A first run leaves its settings behind too, so the next start reads what this one used.
    std::error_code ec;
    // With the error code, a failing exists returns false instead of throwing, and the settings
    // are then saved.
    if (save_due || !std::filesystem::exists(data_dir / "settings.json", ec)) save_settings();
    tuner->stop();
    if (const auto& cache = engine->context().resolve_cache)
        cache->with([](ResolveCache& c) { (void)c.save(); });  // a failure changes nothing here
    tray.reset();  // the icon leaves the notification area
    if (wxTheApp) wxTheApp->ExitMainLoop();
}

std::uint64_t App::unix_now() const {
    // Without an injected clock the recording module's seconds are used; a negative injected time
    // reads as 0.
    if (!unix_clock) return record::now_seconds();
    const std::int64_t t = unix_clock();
    return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

void App::report_not_saved() {
    show_message(not_saved);
    if (settings.announce_actions) speak(not_saved, 10);
}

void App::save_library() {
    if (auto saved = library.save(data_dir); !saved) {
        std::fprintf(stderr, "library: %s\n", saved.error().fmt().c_str());
        report_not_saved();
    }
}

void App::save_settings() {
    // Cleared before writing, so a failed write leaves nothing pending; the tuner gets the
    // settings even then.
    save_due.reset();
    if (auto saved = settings.save(data_dir); !saved) {
        std::fprintf(stderr, "settings: %s\n", saved.error().fmt().c_str());
        report_not_saved();
    }
    tuner->apply_settings(settings_cell(settings));
}

void App::stop(bool announce_it) {
    stop_recording();
    // Read before the tuner stops, while current() still names the station.
    if (tuner->current()) resume_station = tuner->current();
    tuner->stop();
    stream_title.reset();
    shown_title.reset();
    heard_behind_live = false;
    audio_started.reset();
    failure.reset();
    status::set_station_text(*this, std::nullopt);
    // "Stopped" is shown only with announce_status, and also spoken only when actions are
    // announced.
    if (announce_it && settings.announce_status) {
        show_message("Stopped");
        if (settings.announce_actions) speak("Stopped", 10);
    }
}

void App::show_message(std::string_view text) {
    // message_text keeps the raw text; only the label gets its "&" escaped, so wx shows it rather
    // than taking it as an access key.
    message_text = std::string(text);
    if (wxStaticText* line = main_window.message_line)
        line->SetLabel(wxString::FromUTF8(escape_ampersands(text)));
}

void App::speak(std::string_view text, std::uint8_t priority) {
    speech::speak(wxWeakRef<wxWindow>(speech_window.get()), text, priority);
}

// Example: a Title with announce_titles off is shown but not spoken; an Urgent text is spoken at
// 90 whatever the settings.
void App::status(StatusKind kind, std::string_view text) {
    show_message(text);
    switch (kind) {
    case StatusKind::Title:
        if (settings.announce_titles) speak(text, 50);
        break;
    case StatusKind::Urgent:
        speak(text, 90);
        break;
    case StatusKind::Action:
        if (settings.announce_actions) speak(text, 10);
        break;
    default:  // connection status, and any value outside the four
        // Connection texts stay silent while tuned_by_move is set, even with announce_status on.
        if (settings.announce_status && !tuned_by_move) speak(text, 10);
        break;
    }
}

}  // namespace sm

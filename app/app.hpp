#pragma once
// The application object: everything the GUI works with, owned by the GUI thread, taken
// exclusively by each event handler and each tick; no other thread touches it. Work on
// other threads reaches it only through the channels the tick drains.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/shell/actions.hpp"
#include "app/shell/bridge.hpp"
#include "app/dialogs/search_model.hpp"
#include "app/shell/global_keys.hpp"
#include "app/main_window/main_window.hpp"
#include "app/main_window/menu_bar.hpp"
#include "app/shell/single_instance.hpp"
#include "core/base/error.hpp"
#include "core/media/output.hpp"
#include "core/model/library.hpp"
#include "core/model/library_edits.hpp"
#include "core/model/settings.hpp"
#include "core/model/station.hpp"
#include "core/net/endpoints.hpp"
#include "harnwick/update.hpp"
#include "core/nowplaying/heard_songs.hpp"
#include "core/sources/browse_model.hpp"
#include "core/sources/context.hpp"
#include "core/stream/engine.hpp"
#include "core/tuner/tuner.hpp"
#include "platform/audio_host.hpp"

namespace sm {

struct TrayState;

// A step the tick leaves to the timer's handler because it may ask the recording question: a
// hotkey's action, or the station an alarm plays (an explicit play).
using AskingStep = std::variant<Action, Station>;

// How App::status speaks a text: connection status and confirmations at 10 under their
// settings, song titles at 50, urgent texts at 90 always.
enum class StatusKind : std::uint8_t { Connection = 0, Title = 1, Urgent = 2, Action = 3 };

// What is said once the file of a recording the application let go of is complete: where it
// went, after the stop of the user or of a schedule; after a split into songs only a failure.
enum class RecordingEnd : std::uint8_t { Stopped, Scheduled, Split };

// The data folder's files as the start routine reads them: the settings before the window is
// built, a large library beside its building with the station tree's first fill made from it.
struct ReadAhead {
    Settings settings;
    Library library;
    std::optional<TreeFill> tree_fill;
};

// The audio output as the start routine opens it beside the window's building, and the engine
// at its rate once it opened.
struct OpenedAudio {
    std::shared_ptr<audio::AudioHost> host;
    Result<Player> player;
    std::optional<Result<std::unique_ptr<Engine>>> engine;
};

// What the shell stands on; each absent member gets the program's own. Tests put in a fake
// audio layer, loopback service addresses, a data folder and a clock.
struct AppPorts {
    std::shared_ptr<audio::AudioHost> audio;
    std::optional<SourceEndpoints> endpoints;
    std::optional<std::filesystem::path> data_dir;  // else SUNDERMERE_DATA, else the data-folder rule
    std::function<Instant()> clock;
    std::function<std::int64_t()> unix_clock;  // the wall clock in Unix seconds (schedules)
    StreamStarter start_stream;  // the engine's streams when empty
    std::optional<std::string> starter_url;  // the maker's starter station list
    // Starts the global hotkeys from the settings' "hotkeys"; the X11 thread when empty.
    std::function<global_keys::GlobalKeys(const std::map<std::string, std::string>&)> start_hotkeys;
    // Changes the updater's configuration before each check (a test's code host, CA and key).
    std::function<void(harnwick::UpdateConfig&)> update_config;
    // Gives the data folder's settings and library when something reads them already (the
    // start routine, on a thread while the window is built); App::create reads them itself when
    // empty.
    std::function<ReadAhead()> read_ahead;
    // Give the audio output and the engine, and the global hotkeys, when the start routine has
    // set them going already (while the window is built); App::create makes them itself when
    // empty.
    std::function<OpenedAudio()> opened_audio;
    std::function<global_keys::GlobalKeys()> started_hotkeys;
};

struct App {
    // Builds everything but shows nothing; fails only when no audio output opens or the
    // engine cannot be built.
    static Result<std::unique_ptr<App>> create(MainWindow window, AppPorts ports = {});
    // The data folder create uses: the ports' folder, else SUNDERMERE_DATA (made when missing),
    // else the data-folder rule.
    static std::filesystem::path data_dir_for(const AppPorts& ports);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The station tree's first fill, with its cursor, before the window first shows: put in a
    // tree shown but not laid out yet, the cursor had GTK glide the list to it and back, a
    // second of drawings of every row shown. start() makes it when nothing has since the last
    // start.
    void fill_tree_first();
    // The first steps after the window is shown.
    void start();
    // The orderly end: no tick after it, last station and pending settings saved, the tuner
    // stopped, the resolve cache saved, the toolkit's loop asked to end. Harmless twice.
    void quit();
    void save_library();
    void save_settings();
    void stop(bool announce);
    // The 50 ms step.
    void tick();

    // Shows the text on the message line and speaks it by the rule of its kind.
    void status(StatusKind kind, std::string_view text);
    // Confirms a user's action.
    void announce(std::string_view text) { status(StatusKind::Action, text); }
    // The message line alone ("&" shown as itself).
    void show_message(std::string_view text);
    // Through the speech window.
    void speak(std::string_view text, std::uint8_t priority);
    // "Not saved" after a failed write.
    void report_not_saved();

    Instant now() const { return clock ? clock() : std::chrono::steady_clock::now(); }
    // Seconds since 1970 on the wall clock; 0 before.
    std::uint64_t unix_now() const;

    // ---- commands (the main window's; the dialogs reach them through MainWindow::run_action)
    // Runs one action that needs no dialog, then brings the controls in line.
    void dispatch(const Action& action);
    void refresh_controls();
    // The station that station commands act on.
    std::optional<Station> target_station() const;
    // An explicit play: the recording guard, the station history, then the tuner.
    void play_station(Station station);
    // A move in a list that plays: the station at the index, its neighbours warmed.
    void play_station_at(const std::vector<Station>& list, std::size_t index);
    // Moves the station tree to the station; true when the tree shows and selects it.
    bool reveal_station(const Station& station);
    // The id of the station on the station tree's selected row, and whether the tree has the
    // keyboard focus in the main window shown and active (then a screen reader says each row its
    // cursor comes to; from a hidden or inactive window it says none).
    std::optional<std::string> tree_station_id() const;
    bool tree_has_focus() const;
    // Keeps only the playing station's stream slot and forgets the pending neighbours.
    void release_neighbours();
    // Refills the station tree from the library, keeping the user's place.
    void rebuild_tree();
    // A new filter text from the filter box.
    void apply_filter(const std::string& text);

    // ---- playing and switching stations
    // Whether playing the station would end a running recording.
    bool guard_needed(const Station& station) const;
    // Asks before a running recording ends; true to go on.
    bool recording_guard(const Station& station);
    // After "No" to that question on a move: the recording and its station go on, so the
    // station tree's cursor goes back to the playing station (its row nearest `moved_to`, the
    // row the move reached) without playing it; in a dialog, or where the tree does not show
    // it, "Still playing" and its name are said.
    void keep_playing_after_no(std::optional<std::size_t> moved_to);
    // An explicit play that has not asked the recording guard yet asks it itself.
    void tune(Station station, bool guard_answered = false);
    void push_station_history(const Station& station);
    void apply_station_volume(const std::string& station_id);
    EqSettings effective_eq(const std::optional<StationEq>& station_eq) const;
    void apply_eq(const EqSettings& eq);
    void set_global_eq(EqSettings eq);
    void set_station_eq(const std::string& station_id, const std::optional<StationEq>& station_eq);
    void reapply_station_eq();
    // Lets a running recording go, and says where it went once its writer has completed the
    // file; nothing without one.
    void stop_recording();
    // A recording let go of has its file complete (or failed at its end): said as its end asks.
    void recording_finished(RecordingId recording, const Result<std::filesystem::path>& outcome);

    // ---- playback and time-shift
    void go_live();
    void seek_step(int direction);
    void seek_start();
    void announce_behind_live(float seconds);
    void step_segment(bool forward);
    void set_volume(std::int32_t percent);
    void toggle_mute();
    void step_station_history(int step);
    void move_to_playing();
    void copy_url();
    void apply_buffer_settings();
    // Rebuilds the menu bar with the devices listed now; nothing while a dialog is open.
    void refresh_audio_devices();
    // The items of the menus put up as bare titles when the window was built; once.
    void fill_menus();
    // The title a new recording starts with.
    std::optional<std::string> recording_title(double seconds_behind) const;
    std::optional<StationLocation> paste_target(const std::optional<StationLocation>& given) const;
    // The favourite number i (from 0) at the top level of the favourites.
    std::optional<Station> favorite_at(std::uint64_t index) const;

    // ---- global hotkeys
    // "Hotkey taken: " and the chords the hotkey thread could not take; nothing when it took all.
    void announce_hotkey_failures();
    // Plays the top-level favourite after (or before) the playing one, round the ends.
    void step_favorite(bool forward);
    // Stops the hotkey thread and waits for it, then starts one from the settings.
    void restart_hotkeys();
    // What the tick does with the row number of a pressed hotkey.
    void run_hotkey(std::uint8_t row);
    // Hides the main window and says "Sundermere hidden": the hotkey, and a close to the tray.
    void hide_main_window();

    // ---- recording commands (app/shell/recording.cpp)
    // Writes the time-shift buffer as it is now to a WAV file, off the GUI thread.
    void save_buffer();
    void write_segment(int which);  // 0 previous, 1 current, 2 next
    void write_all_segments();
    // Hands the segments to the bridge, which writes them off the GUI thread.
    void write_segment_list(std::vector<SegmentSpan> spans);
    void open_record_folder();
    // `dir` of the recording settings, else the default folder.
    std::filesystem::path record_folder() const;

    // ---- the update check (app/shell/update.cpp)
    // Starts a check for a newer release and returns at once; `manual` when the user asked.
    void start_update_check(bool manual);
    // Says, once, that the last update could not be installed (the old program was started again).
    void report_failed_update();
    harnwick::UpdateConfig updater_config() const;

    // ---- the starter station list
    // Fetches it off the GUI thread and files it into "Fenwarble"; quiet at the first start,
    // where nothing is said and the tree gets the focus, as the window had just opened.
    void load_starter_stations(bool quiet);
    void on_starter_list(bool quiet, Result<std::string> fetched);

    // ---- library edits (the station clipboard, adding to favourites folders and collections)
    // A station's new name, address and description, in every copy in the library, the station
    // history, the last, current and resume stations and the clipboard; a playing station is
    // shown, said and recorded under its new name from then on. True when the library held it.
    bool update_station(const std::string& station_id, const std::string& name, const std::string& url,
                        const std::optional<std::string>& info);
    void copy_station(const Station& station, bool cut);
    void paste_station(const StationLocation& target);
    void paste_here(const Station& reference);
    void add_to_favorites_folder(const FolderPath& path, const Station& station);
    void toggle_collection(const std::string& collection_id, const Station& station);
    void new_collection_with_station(const std::string& name, const Station& station);
    void add_to_collection_folder(const std::string& collection_id, const FolderPath& path, const Station& station);
    void add_collection_to_collection(const std::string& source_id, const std::string& target_id);
    void add_fetched_stations(const StationLocation& target, Folder fetched, bool stopped);

    // Members are destroyed bottom to top: the data folder first, then the settings and the
    // library, ..., the tuner before the player and the engine, and the engine last (its
    // runtime outlives every stream task).
    std::unique_ptr<Engine> engine;
    std::unique_ptr<wxTimer> timer;  // the program's only timer, 50 ms, owned by the frame
    std::optional<std::string> active_schedule;
    std::set<std::pair<std::string, std::int64_t>> fired_schedules;
    // Occurrences that fell due while a dialog was open, with the schedule as it was then: once
    // it closes, each whose time has passed is said skipped.
    std::map<std::pair<std::string, std::int64_t>, ScheduledRecording> held_schedules;
    // Recordings let go of whose files are still being completed, and what to say of each.
    std::map<RecordingId, RecordingEnd> recordings_ending;
    chan::Receiver<TunerEvent> tuner_events;
    std::optional<InstanceGuard> instance;
    // Gone before the instance guard: its thread is stopped and joined first.
    global_keys::GlobalKeys global_hotkeys;
    std::function<global_keys::GlobalKeys(const std::map<std::string, std::string>&)> start_hotkeys;
    std::unique_ptr<TrayState> tray;  // absent when its picture does not render; goes before the guard
    // What the tick met that asks the recording question first: the timer's handler runs each,
    // in order, once the tick has let go of the object.
    std::vector<AskingStep> asking_steps;
    std::string status_text;  // the last status text; "Stopped" when none
    std::string title_name;   // the station text of the window title and the status line
    std::optional<std::string> report_station;
    std::optional<std::string> shown_title;  // the song title last said
    std::optional<std::string> stream_title;
    // The last playing status found the listener behind live: a title that came meanwhile was not
    // said, and going back live says it. A tune or a stop clears it.
    bool heard_behind_live = false;
    // Why the current station failed: the status line says it until the next play or stop.
    std::optional<std::string> failure;
    MainWindow main_window;
    // The station tree's first fill when it was made beside the window's building; App::start
    // puts it in.
    std::optional<TreeFill> first_tree_fill;
    bool tree_filled_first = false;  // by fill_tree_first, for the next start()
    MenuState menu;
    // The button labels refresh_controls last set, so that a tick that changes nothing
    // asks the toolkit nothing.
    struct ControlsShown {
        std::string play, mute, favorite;
    } controls_shown;
    std::string filter_text;
    // The filter's match count, said once typing has paused that long (its due time).
    static constexpr std::chrono::milliseconds filter_pause{600};
    std::string filter_said;
    std::optional<Instant> filter_due;
    EqSettings last_eq;
    std::vector<Station> station_history;
    std::optional<Station> resume_station;
    std::optional<Station> current_station;
    // The station the user agreed to switch to while recording, asked with the object released.
    std::optional<std::string> guard_granted;
    // The folder or collection holding the selection last made in a list dialog.
    std::optional<StationLocation> current_place;
    StationClipboard clipboard;
    BrowseMemory browse_state;  // the Browse dialog's place and listings between openings
    // The Search dialog's genre, country and language lists, once fetched with any in them.
    std::optional<dialogs::search::FacetLists> facet_cache;
    std::shared_ptr<Player> player;
    std::unique_ptr<Tuner> tuner;
    Bridge bridge;
    std::shared_ptr<Sources> sources;
    Library library;
    Settings settings;
    std::filesystem::path data_dir;

    // Plain members.
    std::string starter_url;  // the maker's starter station list
    HeardSongs heard;  // titles heard on the current station
    std::optional<std::size_t> history_pos;
    wxWeakRef<wxStaticText> speech_window;  // never in a sizer; speech is raised on it
    std::string message_text;               // what the message line shows
    Instant report_since{};
    std::uint64_t active_schedule_start = 0;
    // The running scheduled recording's occurrence start, on the monotonic clock as of when it
    // began: it records for the time its occurrence had left then, whatever the wall clock does.
    Instant active_schedule_origin{};
    std::uint64_t last_schedule_second = 0;  // the wall-clock second of the last schedule check
    Instant last_status_refresh{};
    Instant last_device_check{};
    Instant last_schedule_check{};
    std::optional<Instant> sleep_due;
    std::optional<Instant> audio_started;
    std::optional<Instant> save_due;
    std::optional<Instant> update_due;  // when the automatic update check starts
    std::optional<Instant> status_due;
    bool modal_open = false;
    bool menu_open = false;
    bool reveal_pending = false;
    bool tuned_by_move = false;
    bool data_unwritable = false;
    bool unwritable_reported = false;
    std::function<Instant()> clock;
    std::function<std::int64_t()> unix_clock;
    std::function<void(harnwick::UpdateConfig&)> adjust_update_config;
    std::function<std::vector<std::string>()> list_devices;
    // Set from the audio layer's thread when it tells of a change of devices; absent when the
    // layer cannot tell, and the devices are then asked for every 2 s.
    std::shared_ptr<std::atomic<bool>> devices_changed;
    // Tests only: told the name of each tick step that did something, in order.
    std::function<void(std::string_view)> on_tick_step;

private:
    App() = default;
};

namespace dial {
// Gives the station tree the focus and, when asked at start, plays the last station as
// play_last_at_startup says; false when the list shown is empty.
bool focus_tree(App& app, bool restore);
}  // namespace dial

// The application object's one home: shared by the GUI thread's handlers, taken by one at
// a time. A handler that finds it taken (a modal loop runs inside another use) does nothing.
class AppCell {
public:
    explicit AppCell(std::unique_ptr<App> app) : app_(std::move(app)) {}

    class Borrow {
    public:
        explicit Borrow(AppCell& cell) : cell_(&cell) { cell.taken_ = true; }
        Borrow(Borrow&& o) noexcept : cell_(std::exchange(o.cell_, nullptr)) {}
        Borrow& operator=(Borrow&&) = delete;
        ~Borrow() {
            if (cell_) cell_->taken_ = false;
        }
        App& operator*() const { return *cell_->app_; }
        App* operator->() const { return cell_->app_.get(); }

    private:
        AppCell* cell_;
    };

    // The object for one call; none while another call has it.
    std::optional<Borrow> take() {
        if (taken_ || !app_) return std::nullopt;
        return Borrow(*this);
    }
    bool taken() const { return taken_; }

private:
    std::unique_ptr<App> app_;
    bool taken_ = false;
};

using SharedApp = std::shared_ptr<AppCell>;

}  // namespace sm

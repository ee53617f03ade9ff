// Start-up: one running copy, the main window and the application object built and shown, start
// errors reported, and SIGTERM or SIGINT ending the program in order at any moment.

#include "app/start.hpp"

#include <wx/app.h>
#include <wx/event.h>
#include <wx/msgdlg.h>

#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include "app/shell/modal_loops.hpp"
#include "app/shell/speech.hpp"
#include "app/main_window/tray.hpp"
#include "core/media/ffmpeg.hpp"
#include "core/media/soxr.hpp"
#include "core/net/curl.hpp"
#include "harnwick/relaunch.hpp"
#include "harnwick/ui.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>

namespace sm::main {
namespace {

// Set by the signal handler itself, so that the start can look at them between its steps
// before the loop runs: the session ends (for good), and a signal no application object has
// taken on yet.
std::atomic<bool> signalled{false};
std::atomic<bool> untaken{false};
static_assert(std::atomic<bool>::is_always_lock_free);
int signal_pipe[2] = {-1, -1};

// From this size on (about 1,500 stations) the station tree's rows are made beside the window's
// building.
constexpr std::uintmax_t large_library = 256 * 1024;

// The program's one application object, for the signals.
std::weak_ptr<AppCell>& running_app() {
    static std::weak_ptr<AppCell> app;
    return app;
}

void ask_to_fill_menus(std::weak_ptr<AppCell> app, guint delay_ms);

bool is_large_library(const std::filesystem::path& dir) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(dir / "library.json", ec);
    return !ec && size >= large_library;
}

// Puts the menus' items in (see `menu_bar::build_titles`), then the icon in the notification
// area: neither shows in the window's first drawing. While a handler holds the object (a modal
// loop may run under it), again a little later: an idle source kept would spin.
gboolean fill_menus(gpointer data) {
    const auto& app = *static_cast<std::weak_ptr<AppCell>*>(data);
    auto cell = app.lock();
    if (!cell) return G_SOURCE_REMOVE;
    {
        auto a = cell->take();
        if (!a) {
            ask_to_fill_menus(app, 50);
            return G_SOURCE_REMOVE;
        }
        (*a)->fill_menus();
    }
    auto tray = tray::create(cell);  // takes the object itself
    if (auto a = cell->take()) (*a)->tray = std::move(tray);
    return G_SOURCE_REMOVE;
}

void ask_to_fill_menus(std::weak_ptr<AppCell> app, guint delay_ms) {
    auto* data = new std::weak_ptr<AppCell>(std::move(app));
    const GDestroyNotify release = [](gpointer d) { delete static_cast<std::weak_ptr<AppCell>*>(d); };
    if (delay_ms == 0)
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, fill_menus, data, release);
    else
        g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, delay_ms, fill_menus, data, release);
}

// Runs `then` at the window's first paint, once; the paint itself goes on as usual.
void on_first_paint(wxWindow* window, std::function<void()> then) {
    auto done = std::make_shared<bool>(false);
    window->Bind(wxEVT_PAINT, [done, then = std::move(then)](wxPaintEvent& e) {
        e.Skip();
        if (!std::exchange(*done, true)) then();
    });
}

// SIGTERM and SIGINT: the session ends. Whatever is open ends without asking, and the window
// closes as soon as nothing runs over it (on the GUI thread, from the loop); it is then never
// only hidden to the tray. Before the application object exists the start ends instead: its
// one box (the start's failure) ends here, and the start looks at `untaken` between its steps.
void on_signal() {
    modal_loops::refuse_new(true);
    if (auto app = running_app().lock()) {
        untaken = false;
        MainWindow::close_when_free(app, true);
    } else {
        modal_loops::end_innermost();
    }
}

// Only what may run inside a signal handler: two flags and a byte that wakes the loop.
void on_signal_caught(int) {
    const int saved = errno;
    signalled = true;
    untaken = true;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signal_pipe[1], &byte, 1);
    errno = saved;
}

gboolean on_signal_byte(gint fd, GIOCondition, gpointer) {
    char bytes[64];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
    on_signal();
    return G_SOURCE_CONTINUE;
}

// What the start's thread has set going once it has read the settings.
struct Early {
    std::future<OpenedAudio> audio;                 // none when the caller gives the output
    std::optional<global_keys::Starting> hotkeys;  // none when the caller starts them
};

// Sets going, before the window is built, what the application object would otherwise wait
// for once it is: the audio server's answers as the output opens, the engine's threads, the X
// server's answers as the global hotkeys are taken, and the reading of the library (a large
// one with its station tree's rows). One thread reads the settings they all need and starts
// them, so that none of it holds the GUI thread; they pass while the toolkit builds the window,
// and App::create takes them.
void start_ahead(AppPorts& ports) {
    if (ports.read_ahead) return;  // the caller gives the files
    const auto dir = App::data_dir_for(ports);
    const bool open_audio = !ports.audio && !ports.opened_audio;
    const bool take_hotkeys = !ports.start_hotkeys && !ports.started_hotkeys;
    // Asked here: GDK answers on the GUI thread only.
    std::optional<std::string> display = take_hotkeys ? global_keys::x11_display_name() : std::nullopt;
    auto early = std::make_shared<std::promise<std::shared_ptr<Early>>>();
    std::shared_future<std::shared_ptr<Early>> started = early->get_future().share();
    auto files = std::make_shared<std::future<ReadAhead>>(
        std::async(std::launch::async, [dir, open_audio, take_hotkeys, display = std::move(display), early] {
            ReadAhead ahead{Settings::load(dir), {}, std::nullopt};
            try {
                BufferSettings::apply(ahead.settings.buffers);  // the output is sized from them
                auto set_going = std::make_shared<Early>();
                if (open_audio)
                    set_going->audio =
                        std::async(std::launch::async, [dir, device = ahead.settings.audio_device] {
                            auto host = audio::pulse_host();
                            auto player = Player::create(host, device);
                            std::optional<Result<std::unique_ptr<Engine>>> engine;
                            if (player) engine = Engine::create(dir / "resolve.json", player->rate());
                            return OpenedAudio{std::move(host), std::move(player), std::move(engine)};
                        });
                if (take_hotkeys) set_going->hotkeys = global_keys::begin_on(ahead.settings.hotkeys, display);
                early->set_value(std::move(set_going));
            } catch (...) {
                early->set_exception(std::current_exception());
            }
            const bool large = is_large_library(dir);
            ahead.library = Library::load(dir);
            // A large library takes about as long to make the station tree's rows and list of as
            // the window to build; a small one's are made when the tree is filled. The list goes
            // to the tree as it is: copied on the GUI thread once the window showed, 20,000
            // stations held up a listener's first key. It is copied beside the rows, from the
            // library while it is still this thread's (both only read it): after them, it held
            // up the window, a copy being mostly memory touched for the first time.
            if (large) {
                auto stations = std::async(std::launch::async, [&ahead] {
                    return dial_tree::list_stations(ahead.library, ahead.settings.main_list);
                });
                ahead.tree_fill = dial_tree::make_rows(ahead.library, ahead.settings.main_list, {});
                ahead.tree_fill->stations = stations.get();
            }
            return ahead;
        }));
    if (open_audio) ports.opened_audio = [started] { return started.get()->audio.get(); };
    if (take_hotkeys)
        ports.started_hotkeys = [started] { return global_keys::finish(std::move(*started.get()->hotkeys)); };
    ports.read_ahead = [files] { return files->get(); };
}

gboolean on_glib_signal(gpointer) {
    signalled = true;
    untaken = true;
    on_signal();
    return G_SOURCE_CONTINUE;
}

// The start ends here: no application object was made, and nothing was written.
SharedApp end_start(wxFrame* frame) {
    if (frame) frame->Close(true);  // no close handler is bound yet: the frame goes
    return nullptr;
}

}  // namespace

void catch_signals() {
    static const bool caught = [] {
        if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
            struct sigaction action {};
            action.sa_handler = on_signal_caught;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            ::sigaction(SIGTERM, &action, nullptr);
            ::sigaction(SIGINT, &action, nullptr);
            g_unix_fd_add(signal_pipe[0], G_IO_IN, on_signal_byte, nullptr);
        } else {
            // Without a pipe GLib's own watch: the start then learns of a signal only from the loop.
            g_unix_signal_add(SIGTERM, on_glib_signal, nullptr);
            g_unix_signal_add(SIGINT, on_glib_signal, nullptr);
        }
        return true;
    }();
    (void)caught;
}

bool ending_on_signal() { return signalled; }

std::optional<InstanceGuard> ensure_single_instance() {
    const auto folder = SingleInstance::folder();
    if (!folder) return std::nullopt;
    auto claim = SingleInstance::claim(*folder, SingleInstance::instance_name());
    if (auto* guard = std::get_if<InstanceGuard>(&claim)) return std::move(*guard);
    if (std::holds_alternative<SingleInstance::OtherCopy>(claim)) std::exit(0);  // raised or not, silently
    return std::nullopt;
}

void show_start_error(wxFrame* frame, const Error& error) {
    if (!untaken) {
        // Without an icon: GTK names a box with one after its kind ("Information"), and a
        // screen reader reads that name instead of the caption.
        wxMessageDialog box(frame, wxString::FromUTF8("Failed: " + error.fmt()), "Sundermere", wxOK | wxICON_NONE);
        box.ShowModal();
    }
    frame->Close(true);
}

SharedApp start(AppPorts ports) {
    // The program's main has caught them before the toolkit made its first window; a start
    // without that main (the tests') catches them from here on.
    catch_signals();
    if (untaken) return nullptr;
    modal_loops::watch();
    // Idle and update-UI events go only to windows that ask for them: nothing here does, and
    // sending them to every window after every 50 ms tick was most of what an idle program
    // spent. Controls' own idle upkeep (OnInternalIdle) runs either way.
    wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
    wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);
    std::optional<InstanceGuard> guard = ensure_single_instance();
    if (untaken) return nullptr;
    start_ahead(ports);
    MainWindow window = MainWindow::build();
    if (untaken) return end_start(window.frame);
    auto app = App::create(window, std::move(ports));
    if (!app) {
        show_start_error(window.frame, app.error());
        return nullptr;
    }
    auto cell = std::make_shared<AppCell>(std::move(*app));
    running_app() = cell;
    // A signal while the object was made: it closes in order once the loop runs.
    if (untaken) on_signal();
    {
        auto a = cell->take();
        if (guard) (*a)->instance.emplace(std::move(*guard));
    }
    MainWindow::bind_events(cell);
    {
        auto a = cell->take();
        wxFrame* frame = (*a)->main_window.frame;
        if ((*a)->settings.maximize_on_start) frame->Maximize();
        // The menus' items and the tray icon once the window has been drawn: asked for after the
        // loop's turn, by which the drawing has gone to the display.
        if (wxWindow* panel = (*a)->main_window.panel)
            on_first_paint(panel, [weak = std::weak_ptr<AppCell>(cell)] { ask_to_fill_menus(weak, 0); });
        // The first drawing tells an install script that started this program that the new
        // release works: until then it keeps the old folder, to put back should this one fail.
        on_first_paint((*a)->main_window.panel ? static_cast<wxWindow*>((*a)->main_window.panel) : frame,
                       [] { wxTheApp->CallAfter([] { harnwick::confirm_started(); }); });
        (*a)->fill_tree_first();
        frame->Show();
        frame->Centre(wxBOTH);
        harnwick::focus_after_relaunch(frame);
        (*a)->report_failed_update();
        // The reader first speaks the new window; what the start has to say waits for it.
        speech::hold();
        (*a)->start();
    }
    // libcurl, the decoders' libraries and the resampler's load behind the shown window, so that
    // the first play does not wait for them; joined at exit.
    wxTheApp->CallAfter([] {
        static std::jthread loader;
        loader = std::jthread([] {
            curl::load();  // a play fetches before it decodes
            ffmpeg::load();
            soxr::load();
        });
    });
    return cell;  // the bound handlers keep the object alive once the caller lets go
}

}  // namespace sm::main

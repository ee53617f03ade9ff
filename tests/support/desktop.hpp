#pragma once
// The GUI tests' hands and eyes on the desktop under Xvfb: child programs run while our event
// loop goes on (xdotool, xclip, AT-SPI scripts), the pop-up menu on screen and a watch that acts
// on each one while it runs its own loop, and an AT-SPI listener of the keyboard focus.
// Header only: the test support library does not link GTK.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/frame.h>
#include <wx/timer.h>

// gtest before X11's headers, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "tests/support/wx_env.hpp"

namespace sm::test {

// Runs a program to its end while the event loop keeps going, so that the program can talk
// to this one (AT-SPI) or send it keys.
inline process::ExitStatus run_child(const std::vector<std::string>& argv,
                                     std::chrono::milliseconds limit = std::chrono::seconds(20),
                                     std::string* out = nullptr) {
    auto child = process::spawn(argv, {.capture = out != nullptr});
    EXPECT_TRUE(child.has_value()) << argv[0];
    if (!child) return {};
    if (out) ::fcntl(child->stdout_fd(), F_SETFL, ::fcntl(child->stdout_fd(), F_GETFL) | O_NONBLOCK);
    auto drain = [&] {
        char buf[4096];
        ssize_t n;
        while (out && (n = ::read(child->stdout_fd(), buf, sizeof buf)) > 0) out->append(buf, std::size_t(n));
    };
    run_until(
        [&] {
            drain();
            return child->exited();
        },
        limit);
    drain();
    auto status = child->wait_for(std::chrono::seconds(1));
    EXPECT_TRUE(status.has_value()) << argv[0] << " did not end";
    return status.value_or(process::ExitStatus{});
}

// What a screen reader finds on the AT-SPI bus (tests/app/gui/reader_sees.py).
inline process::ExitStatus reader_sees(const std::string& kind, const std::string& name, std::string& out) {
    return run_child({"/usr/bin/python3", SM_SOURCE_DIR "/tests/app/gui/reader_sees.py", kind, name},
                     std::chrono::seconds(30), &out);
}

// Keys go to the X server only, so xdotool is waited for without running our loop: it may
// be called from inside a pop-up menu's own loop.
inline void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto child = process::spawn(args, {.capture = false});
    ASSERT_TRUE(child.has_value());
    auto status = child->wait_for(std::chrono::seconds(10));
    EXPECT_TRUE(status && status->ok()) << args[1];
}

// Runs the loop until every event the X server made so far has been handled, however busy the
// machine: once xdotool has ended its keys are made, a round trip brings them into our queue,
// and the loop runs until the queue is empty. A handler that closes a window may end this loop
// first; what handlers leave for later still needs its own wait.
inline void handle_sent_events() {
    gdk_display_sync(gdk_display_get_default());
    run_until([] { return !gdk_events_pending(); }, std::chrono::seconds(10));
}

// Runs the loop until neither GDK nor wx holds an event (the input and window events GDK has
// queued, the work handlers left for later with CallAfter), however long a busy machine took.
// A window's layout and drawing come at frames of their own, which may follow long after: what
// a check needs of them (a row placed, a column's width) has its own wait.
inline bool handle_pending_events() {
    gdk_display_sync(gdk_display_get_default());
    const auto settled = [] { return !gdk_events_pending() && !wxTheApp->HasPendingEvents(); };
    // A nested loop's end (a dialog's own) may end this one early: it runs again.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!settled() && std::chrono::steady_clock::now() < end) {
        run_until(settled, std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
    }
    return settled();
}

// Chords apart by spaces, pressed in turn with xdotool, and handled; then the loop runs a moment.
inline void keys(const std::string& chords) {
    std::vector<std::string> args{"key", "--delay", "60", "--clearmodifiers"};
    std::istringstream in(chords);
    for (std::string chord; in >> chord;) args.push_back(chord);
    xdotool(args);
    handle_sent_events();
    run_for(std::chrono::milliseconds(200));
}

// The GTK file chooser on screen, once it is.
inline GtkWidget* shown_file_chooser() {
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = all; l; l = l->next) {
        auto* w = GTK_WIDGET(l->data);
        if (GTK_IS_FILE_CHOOSER_DIALOG(w) && gtk_widget_get_mapped(w)) found = w;
    }
    g_list_free(all);
    return found;
}

// Gives the frame (or dialog) the X keyboard focus, once it is on screen.
inline void focus_frame(wxTopLevelWindow* frame) {
    ASSERT_TRUE(run_until([&] { return frame->IsShownOnScreen(); }, std::chrono::seconds(20)));
    GdkWindow* w = gtk_widget_get_window(frame->GetHandle());
    // On a loaded machine the X server may not have mapped the window yet when wx says it is
    // shown; the focus request then fails at once, and is made again.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool focused = false;
    while (!(focused = run_child({"xdotool", "windowfocus", "--sync", std::to_string(GDK_WINDOW_XID(w))}).ok()) &&
           std::chrono::steady_clock::now() < until)
        run_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(focused) << "the window never took the X focus";
}

// The open pop-up menu's GtkMenu, if one is on screen.
inline GtkMenuShell* open_menu() {
    GtkMenuShell* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        if (!gtk_widget_get_visible(w) || !GTK_IS_WINDOW(w)) continue;
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
        if (child && GTK_IS_MENU(child)) found = GTK_MENU_SHELL(child);
    }
    g_list_free(tops);
    return found;
}

inline std::string item_label(GtkWidget* item) {
    if (!item || !GTK_IS_MENU_ITEM(item)) return {};
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    return label ? label : "";
}

inline std::string selected_label(GtkMenuShell* shell) {
    return shell ? item_label(gtk_menu_shell_get_selected_item(shell)) : std::string();
}

// The labels of a menu's items as GTK shows them ("_" marks the access key), separators left out.
inline std::vector<std::string> menu_labels(GtkMenuShell* shell) {
    std::vector<std::string> out;
    GList* items = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* l = items; l; l = l->next)
        if (GTK_IS_MENU_ITEM(l->data) && !GTK_IS_SEPARATOR_MENU_ITEM(l->data))
            out.push_back(item_label(GTK_WIDGET(l->data)));
    g_list_free(items);
    return out;
}

// Activates the item with that label; false when the menu has none.
inline bool activate_item(GtkMenuShell* shell, const std::string& label) {
    GtkWidget* found = nullptr;
    GList* items = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* l = items; l; l = l->next)
        if (item_label(GTK_WIDGET(l->data)) == label) found = GTK_WIDGET(l->data);
    g_list_free(items);
    if (found) gtk_menu_shell_activate_item(shell, found, TRUE);
    return found != nullptr;
}

// Works on each pop-up while it runs its own loop: waits for it, then calls `act` once for it.
class MenuWatch {
public:
    explicit MenuWatch(std::function<void(GtkMenuShell*)> act) : act_(std::move(act)) {
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            GtkMenuShell* shell = open_menu();
            if (!shell) {
                done_ = false;
                waits_ = 0;
                return;
            }
            if (done_) return;
            // Wait for the first item to be selected, or give up after a while and act anyway.
            if (selected_label(shell).empty() && ++waits_ < 100) return;
            done_ = true;
            ++opened;
            first_selected = selected_label(shell);
            act_(shell);
        });
        timer_.Start(20);
    }
    std::string first_selected;
    int opened = 0;

private:
    wxTimer timer_;
    std::function<void(GtkMenuShell*)> act_;
    bool done_ = false;
    int waits_ = 0;
};

// Reports the AT-SPI focus of this program (tests/app/gui/focus_listener.py): "ready" once it
// listens, then "focus:<row text>" for every focus move.
class FocusListener {
public:
    FocusListener() {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        const std::string script = SM_SOURCE_DIR "/tests/app/gui/focus_listener.py";
        auto child = process::spawn({"/usr/bin/python3", script, g_get_prgname()}, {.stdin_fd = in[0]});
        ::close(in[0]);
        to_child_ = in[1];
        if (!child) return;
        child_ = std::move(*child);
        ::fcntl(child_->stdout_fd(), F_SETFL, O_NONBLOCK);
        ::fcntl(child_->stderr_fd(), F_SETFL, O_NONBLOCK);
    }
    ~FocusListener() {
        if (to_child_ >= 0) ::close(to_child_);  // its input ends: it stops
        if (child_ && !child_->wait_for(std::chrono::seconds(5))) child_->kill();
    }
    FocusListener(const FocusListener&) = delete;
    FocusListener& operator=(const FocusListener&) = delete;

    bool started() const { return child_.has_value(); }
    bool saw(const std::string& line) {
        poll();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Every line so far, what arrived included.
    const std::vector<std::string>& all_lines() {
        poll();
        return lines;
    }
    // The focus lines seen so far.
    std::vector<std::string> focus_lines() {
        poll();
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.starts_with("focus:")) out.push_back(l.substr(6));
        return out;
    }
    std::vector<std::string> lines;
    std::string buffer;
    std::string errors;  // its standard error, for failure messages

private:
    void poll() {
        if (!child_) return;
        drain(child_->stdout_fd(), buffer);
        drain(child_->stderr_fd(), errors);
        for (std::size_t at; (at = buffer.find('\n')) != std::string::npos; buffer.erase(0, at + 1))
            lines.push_back(buffer.substr(0, at));
    }
    static void drain(int fd, std::string& into) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) into.append(buf, static_cast<std::size_t>(n));
    }
    std::optional<process::Child> child_;
    int to_child_ = -1;
};

}  // namespace sm::test

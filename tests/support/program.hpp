#pragma once
// The real program in a GUI test, started as main() starts it: its application object and
// main window, the window given the X keyboard focus (no window manager runs under Xvfb), what
// it says, and closed again as the user closes it. Header only: the test support library does
// not link the GUI library.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/frame.h>
#include <wx/weakref.h>

// gtest and ours before X11's headers, whose macros (None, Bool) break them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/shell/speech.hpp"
#include "app/start.hpp"
#include "osmund/osmund.hpp"
#include "tests/support/wx_env.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace sm::test {

struct Program {
    SharedApp cell;
    wxWeakRef<wxFrame> frame;
    std::vector<speech::Said> said;  // after note_speech()

    // From now on what the program says is noted in `said` too; a screen reader still hears it.
    void note_speech() {
        speech::set_deliver([this](const wxWeakRef<wxWindow>& w, std::string_view text, std::uint8_t priority) {
            said.push_back({std::string(text), priority});
            osmund::announce(w, text, priority);
        });
    }

    ::testing::AssertionResult start(AppPorts ports) {
        // A first start fetches the starter list: from nowhere, unless the test serves one.
        if (!ports.starter_url) ports.starter_url = "http://127.0.0.1:9/radios.m3u";
        cell = main::start(std::move(ports));
        if (!cell) return ::testing::AssertionFailure() << "the program did not start";
        frame = app()->main_window.frame;
        return ::testing::AssertionSuccess();
    }
    // Once the window is on screen; keys sent with xdotool then reach it.
    ::testing::AssertionResult focus() {
        if (!run_until([&] { return frame && frame->IsShownOnScreen(); }, std::chrono::seconds(5)))
            return ::testing::AssertionFailure() << "the main window is not on screen";
        run_for(std::chrono::milliseconds(200));
        return focus_window(frame);
    }
    void close() {
        if (frame) frame->Close(true);
        run_until([&] { return !frame; }, std::chrono::seconds(5));
        cell.reset();
        speech::set_deliver({});
    }
    AppCell::Borrow app() { return *cell->take(); }

    static ::testing::AssertionResult focus_window(wxWindow* window) {
        const auto xid = GDK_WINDOW_XID(gtk_widget_get_window(window->GetHandle()));
        const std::string command = "xdotool windowfocus --sync " + std::to_string(xid);
        if (std::system(command.c_str()) != 0) return ::testing::AssertionFailure() << command << " failed";
        return ::testing::AssertionSuccess();
    }
};

}  // namespace sm::test

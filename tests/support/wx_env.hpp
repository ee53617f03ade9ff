#pragma once
// A wxWidgets application for gtest programs that run under Xvfb, and a way to run its
// event loop until something happens (with a deadline, never a fixed sleep).

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

namespace sm::test {

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Keyboard layouts are switched in these tests: never on a real desktop.
        const char* xvfb = std::getenv("SM_XVFB");
        ASSERT_TRUE(xvfb && std::string(xvfb) == "1") << "run through tests/packages/gui/run-in-xvfb";
        static int argc = 1;
        static char arg0[] = "gui_test";
        static char* argv[] = {arg0, nullptr};
        wxApp::SetInstance(new wxApp());
        ASSERT_TRUE(wxEntryStart(argc, argv));
        ASSERT_TRUE(wxTheApp->CallOnInit());
        // A failed wx assertion would open a message box and hang the run: make it a test failure.
        wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                              const wxString& msg) {
            ADD_FAILURE_AT(file.utf8_str(), line) << "wx assertion " << cond.utf8_str() << " in "
                                                  << func.utf8_str() << ": " << msg.utf8_str();
        });
        // Windows and dialogs are made while this loop is the active one, as in the program.
        outer_ = new wxEventLoop;
        wxEventLoopBase::SetActive(outer_);
    }
    void TearDown() override {
        wxEventLoopBase::SetActive(nullptr);
        delete outer_;
        wxTheApp->OnExit();
        wxEntryCleanup();
    }

private:
    wxEventLoop* outer_ = nullptr;
};

// Runs the event loop until done() holds or the limit passes; returns done().
inline bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    if (done()) return true;
    auto end = std::chrono::steady_clock::now() + limit;
    wxEventLoop loop;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // Inside a loop that a handler started (a menu, a question) this one cannot end yet:
        // it ends at the first tick after that loop has.
        if (!loop.IsRunning()) return;
        if (done() || std::chrono::steady_clock::now() >= end) loop.Exit();
    });
    timer.Start(10);
    loop.Run();
    timer.Stop();
    return done();
}

// Runs the event loop for a while, to show that nothing further happens.
inline void run_for(std::chrono::milliseconds span) {
    auto end = std::chrono::steady_clock::now() + span;
    run_until([end] { return std::chrono::steady_clock::now() >= end; }, span + std::chrono::milliseconds(100));
}

}  // namespace sm::test

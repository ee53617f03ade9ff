// Brindle under Xvfb: dialog helpers, keyboard layouts and the progress dialog.

#include "brindle/dialogs.hpp"
#include "brindle/keys.hpp"
#include "brindle/progress.hpp"

#include "tests/support/wx_env.hpp"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/weakref.h>

#include <wx/utils.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sm::test::run_for;
using sm::test::run_until;
using tollomer::KeyCombo;

const auto* const wx_env = ::testing::AddGlobalTestEnvironment(new sm::test::WxEnvironment);

void set_layout(const char* layout) {
    std::string cmd = std::string("setxkbmap ") + layout;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

bool on_layout(const char* chord) { return brindle::key_on_layout(*KeyCombo::parse(chord)); }

TEST(BrindleLayout, PunctuationOnUsAndRussianLayouts) {
    set_layout("us");
    EXPECT_TRUE(on_layout(";"));
    EXPECT_TRUE(on_layout("Ctrl+'"));
    EXPECT_TRUE(on_layout("Alt+`"));
    EXPECT_TRUE(on_layout("\\"));
    EXPECT_FALSE(on_layout("?"));  // shifted: its key types "/"
    EXPECT_FALSE(on_layout("\xc3\xa9"));
    EXPECT_EQ(brindle::hotkey_vk(*KeyCombo::parse("Ctrl+Alt+Shift+P")),
              (brindle::HotkeyVk{brindle::mod_control | brindle::mod_alt | brindle::mod_shift, XK_p}));
    EXPECT_EQ(brindle::hotkey_vk(*KeyCombo::parse("Ctrl+;")), (brindle::HotkeyVk{brindle::mod_control, XK_semicolon}));
    // The key that types "?" is registered with the chord's own modifiers only.
    EXPECT_EQ(brindle::hotkey_vk(*KeyCombo::parse("Alt+?")), (brindle::HotkeyVk{brindle::mod_alt, XK_slash}));
    EXPECT_FALSE(brindle::hotkey_vk(*KeyCombo::parse("Ctrl+\xd0\xb6")));

    set_layout("ru");
    EXPECT_TRUE(on_layout(";"));  // the key in the place of the US ";" types a Cyrillic letter
    EXPECT_TRUE(on_layout("["));
    EXPECT_TRUE(on_layout("."));
    EXPECT_FALSE(on_layout("?"));
    EXPECT_EQ(brindle::hotkey_vk(*KeyCombo::parse("Ctrl+\xd0\xb6")), (brindle::HotkeyVk{brindle::mod_control, 0x6d6}));
    EXPECT_FALSE(brindle::hotkey_vk(*KeyCombo::parse("Ctrl+P")));

    set_layout("us");
}

// Several chords at once read the keyboard map from the server once, however many of them name a
// character (the program's thirteen hotkeys name nine: 27 round trips before its window showed),
// and each gets what it gets alone.
TEST(BrindleLayout, SeveralChordsReadTheLayoutOnce) {
    set_layout("us");
    std::vector<KeyCombo> chords;
    for (const char* c : {"Ctrl+Alt+Shift+P", "Ctrl+Alt+Shift+S", "Ctrl+Alt+Shift+PageUp", "Ctrl+Alt+Shift+N",
                          "Ctrl+Alt+Shift+Y", "Ctrl+;", "Alt+?", "Ctrl+\xd0\xb6", "F5", "Ctrl+Alt+Shift+L"})
        chords.push_back(*KeyCombo::parse(c));
    Display* dpy = wxGetX11Display();  // the toolkit's connection, which the chords are read on
    const unsigned long before = XNextRequest(dpy);
    const auto vks = brindle::hotkey_vks(chords);
    EXPECT_LE(XNextRequest(dpy) - before, 3u) << "requests to the X server";
    ASSERT_EQ(vks.size(), chords.size());
    for (std::size_t i = 0; i < chords.size(); ++i) EXPECT_EQ(vks[i], brindle::hotkey_vk(chords[i])) << i;
    EXPECT_EQ(vks[0], (brindle::HotkeyVk{brindle::mod_control | brindle::mod_alt | brindle::mod_shift, XK_p}));
    EXPECT_EQ(vks[6], (brindle::HotkeyVk{brindle::mod_alt, XK_slash}));
    EXPECT_FALSE(vks[7]);  // no key of the US layout types it
    EXPECT_EQ(vks[8], (brindle::HotkeyVk{0, XK_F5}));

    // Named and function keys alone need no map.
    const unsigned long again = XNextRequest(dpy);
    EXPECT_EQ(brindle::hotkey_vks(std::vector<KeyCombo>{*KeyCombo::parse("Ctrl+Alt+Shift+Left"), *KeyCombo::parse("F12")})
                  .size(),
              2u);
    EXPECT_EQ(XNextRequest(dpy), again);
}

// Asked from another thread with the display's name, the chords are read on a connection of that
// thread's own, never the toolkit's, and resolve as on the toolkit's; on a display that does not
// open, a chord naming a character cannot be registered while named and function keys still can.
TEST(BrindleLayout, ChordsReadOnAConnectionOfTheirOwnFromAnyThread) {
    set_layout("us");
    std::vector<KeyCombo> chords;
    for (const char* c : {"Ctrl+Alt+Shift+P", "Alt+?", "Ctrl+\xd0\xb6", "F5", "Ctrl+Alt+Shift+Left"})
        chords.push_back(*KeyCombo::parse(c));
    const auto on_toolkit = brindle::hotkey_vks(chords);
    Display* dpy = wxGetX11Display();
    const std::string name = DisplayString(dpy);
    const unsigned long before = XNextRequest(dpy);
    std::vector<std::optional<brindle::HotkeyVk>> on_own, on_none;
    std::thread([&] {
        on_own = brindle::hotkey_vks(chords, name.c_str());
        on_none = brindle::hotkey_vks(chords, ":4097");  // no server listens there
    }).join();
    EXPECT_EQ(XNextRequest(dpy), before) << "the toolkit's connection was used";
    EXPECT_EQ(on_own, on_toolkit);
    const std::vector<std::optional<brindle::HotkeyVk>> none_expected{
        std::nullopt, std::nullopt, std::nullopt, brindle::HotkeyVk{0, XK_F5},
        brindle::HotkeyVk{brindle::mod_control | brindle::mod_alt | brindle::mod_shift, XK_Left}};
    EXPECT_EQ(on_none, none_expected);
}

TEST(BrindleDialogs, OkCancelRowAndMenuLabels) {
    EXPECT_EQ(brindle::border(nullptr), 10);
    auto* dialog = new wxDialog(nullptr, wxID_ANY, "Settings");
    EXPECT_EQ(brindle::border(dialog), dialog->FromDIP(10));
    auto [ok, cancel] = brindle::ok_cancel_buttons(dialog, "Save");
    EXPECT_EQ(ok->GetId(), wxID_OK);
    EXPECT_EQ(ok->GetLabel(), "Save");
    EXPECT_EQ(cancel->GetId(), wxID_CANCEL);
    EXPECT_EQ(cancel->GetLabel(), "Cancel");
    EXPECT_EQ(dialog->GetEscapeId(), wxID_CANCEL);
    EXPECT_EQ(dialog->GetAffirmativeId(), wxID_OK);
    EXPECT_EQ(dialog->GetDefaultItem(), ok);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    brindle::add_ok_cancel_buttons(sizer, ok, cancel);
    ASSERT_EQ(sizer->GetItemCount(), 1u);
    auto* row = dynamic_cast<wxStdDialogButtonSizer*>(sizer->GetItem(std::size_t{0})->GetSizer());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->GetAffirmativeButton(), ok);
    EXPECT_EQ(row->GetCancelButton(), cancel);
    EXPECT_EQ(sizer->GetItem(std::size_t{0})->GetFlag() & (wxEXPAND | wxALL), wxEXPAND | wxALL);
    EXPECT_EQ(sizer->GetItem(std::size_t{0})->GetBorder(), brindle::border(ok));
    dialog->SetSizer(sizer);
    dialog->Destroy();

    wxMenuBar bar;
    auto* menu = new wxMenu;
    menu->Append(6001, "&Play");
    menu->Append(6002, "&Stop\tCtrl+S");
    bar.Append(menu, "&Playback");
    brindle::set_menu_label(&bar, 6001, "&Play/Pause", "Ctrl+P");
    brindle::set_menu_label(&bar, 6002, "&Stop", "");
    brindle::set_menu_label(&bar, 7777, "&Nothing", "Ctrl+N");
    EXPECT_EQ(bar.FindItem(6001)->GetItemLabel(), "&Play/Pause\tCtrl+P");
    EXPECT_EQ(bar.FindItem(6002)->GetItemLabel(), "&Stop");
}

// One progress job: a dialog, a worker, and what the completion saw.
struct Job {
    wxWeakRef<wxProgressDialog> dialog;
    std::shared_ptr<brindle::ProgressState> state;
    std::thread worker;
    std::atomic<bool> worker_finished{false};
    int completions = 0;
    bool cancelled = false;
    bool dialog_gone_at_completion = false;
    bool worker_finished_at_completion = false;

    ~Job() {
        if (worker.joinable()) worker.join();
    }

    // The job start, in its order; work() runs on the worker thread.
    void start(std::vector<std::string>* log, std::string name, std::function<void(Job&)> work) {
        if (log) log->push_back("start " + name);
        auto* dlg = new wxProgressDialog("Download", "Downloading", 100, nullptr,
                                         wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_REMAINING_TIME);
        dialog = dlg;
        state = brindle::begin_progress_job(brindle::share_progress_dialog(dlg), [this, log, name](bool c) {
            ++completions;
            cancelled = c;
            dialog_gone_at_completion = !dialog;
            worker_finished_at_completion = worker_finished;
            if (log) log->push_back("complete " + name);
        });
        worker = std::thread([this, work] {
            work(*this);
            worker_finished = true;
            state->finish();
        });
    }
};

TEST(BrindleProgress, CompletionOnceAfterWorkerAndDialog) {
    Job job;
    brindle::run_progress([&] {
        job.start(nullptr, "one", [](Job& j) {
            j.state->set(500, 1000);
            std::this_thread::sleep_for(700ms);
        });
    });
    EXPECT_TRUE(run_until([&] { return job.dialog && job.dialog->GetValue() == 50; }, 5s));
    ASSERT_TRUE(run_until([&] { return job.completions > 0; }, 10s));
    run_for(500ms);
    EXPECT_EQ(job.completions, 1);
    EXPECT_FALSE(job.cancelled);
    EXPECT_TRUE(job.dialog_gone_at_completion);
    EXPECT_TRUE(job.worker_finished_at_completion);
}

TEST(BrindleProgress, CancelClosesAtOnceAndCompletesAfterTheWorker) {
    Job job;
    brindle::run_progress([&] {
        job.start(nullptr, "one", [](Job& j) {
            auto until = std::chrono::steady_clock::now() + 10s;
            while (!j.state->cancelled && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
            std::this_thread::sleep_for(400ms);  // the worker takes a while to notice and stop
        });
    });
    ASSERT_TRUE(run_until([&] { return job.dialog && job.dialog->IsShown() && job.dialog->GetValue() >= 0; }, 5s));
    // Pulsing (no total), then the user presses Cancel.
    run_for(300ms);
    ASSERT_TRUE(job.dialog);
    wxWindow* cancel = job.dialog->FindWindow(wxID_CANCEL);
    ASSERT_NE(cancel, nullptr);
    wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
    click.SetEventObject(cancel);
    cancel->GetEventHandler()->ProcessEvent(click);

    ASSERT_TRUE(run_until([&] { return !job.dialog; }, 5s));
    EXPECT_TRUE(job.state->cancelled);
    EXPECT_EQ(job.completions, 0);
    ASSERT_TRUE(run_until([&] { return job.completions > 0; }, 10s));
    run_for(500ms);
    EXPECT_EQ(job.completions, 1);
    EXPECT_TRUE(job.cancelled);
    EXPECT_TRUE(job.worker_finished_at_completion);
}

TEST(BrindleProgress, JobsRunOneAfterTheOther) {
    std::vector<std::string> log;
    std::vector<std::unique_ptr<Job>> jobs;
    // Workers of all speeds, some finishing before the first update or inside one.
    const std::chrono::milliseconds spans[] = {300ms, 0ms, 150ms, 10ms, 250ms, 1ms};
    for (std::size_t i = 0; i < std::size(spans); ++i) {
        jobs.push_back(std::make_unique<Job>());
        Job* job = jobs.back().get();
        auto span = spans[i];
        brindle::run_progress([job, &log, i, span] {
            job->start(&log, std::to_string(i), [span](Job& j) {
                for (int k = 1; k <= 10; ++k) {
                    j.state->set(k, 10);
                    std::this_thread::sleep_for(span / 10);
                }
            });
        });
    }
    // The second job does not start before the first has completed.
    ASSERT_EQ(log, (std::vector<std::string>{"start 0"}));
    ASSERT_TRUE(run_until([&] { return log.size() == 2 * std::size(spans); }, 20s)) << log.size();
    run_for(300ms);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < std::size(spans); ++i) {
        expected.push_back("start " + std::to_string(i));
        expected.push_back("complete " + std::to_string(i));
    }
    EXPECT_EQ(log, expected);
    for (const auto& job : jobs) {
        EXPECT_EQ(job->completions, 1);
        EXPECT_FALSE(job->cancelled);
        EXPECT_TRUE(job->dialog_gone_at_completion);
    }
}

}  // namespace

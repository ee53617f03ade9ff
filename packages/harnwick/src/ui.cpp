// The flow of one check or update on the GUI thread, with its two worker threads.

#include "harnwick/ui.hpp"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "brindle/dialogs.hpp"
#include "brindle/progress.hpp"
#include "harnwick/download.hpp"
#include "harnwick/markdown.hpp"
#include "harnwick/relaunch.hpp"

namespace harnwick {
namespace {

using K = UpdateError::Kind;

// Allows one check or update flow at a time. `start_check` sets it, and a `FlowGuard`'s destructor
// clears it.
std::atomic<bool> running{false};
// This is how long, in milliseconds, the process may live after handing over to the install script
// before `exit_after` ends it with `_exit`.
std::atomic<long long> exit_delay_ms{15000};

// Clears the running flag when the last holder lets go, whichever way the flow ends.
struct FlowGuard {
    FlowGuard() = default;
    FlowGuard(const FlowGuard&) = delete;
    FlowGuard& operator=(const FlowGuard&) = delete;
    // Every `Flow` copy shares one guard, so the flag clears only when the last lambda, thread or
    // dialog callback holding the flow lets go.
    ~FlowGuard() { running = false; }
};

// What travels with a flow. The window is only touched on the GUI thread; the worker threads
// read the configuration alone.
struct Flow {
    std::shared_ptr<const UpdateConfig> config;
    // The weak reference turns null once the window is destroyed, which `on_check_result` tests
    // before showing anything.
    wxWeakRef<wxWindow> parent;
    // Only a manual check reports "up to date" or a failed check. An available update is offered
    // either way.
    bool manual = false;
    std::shared_ptr<FlowGuard> guard;
};

// A verified release file and the folder it was unpacked into.
struct Staged {
    std::filesystem::path release, folder;
};

using FlowPtr = std::shared_ptr<Flow>;
using Slot = std::shared_ptr<std::pair<std::mutex, std::optional<Outcome<Staged>>>>;

wxString wx(const std::string& s) { return wxString::FromUTF8(s.data(), s.size()); }

void message_box(wxWindow* parent, const std::string& text, const std::string& caption) {
    // Without an icon: GTK names a box that has one after its kind ("Error"), and a screen
    // reader reads that instead of the caption.
    wxMessageDialog box(parent, wx(text), wx(caption), wxOK | wxCENTRE | wxICON_NONE);
    box.ShowModal();
}

// `CallAfter` runs `fn` later on the GUI thread. With no application, `fn` is destroyed here
// unrun, and with it any flow it holds.
void post(std::function<void()> fn) {
    if (wxTheApp) wxTheApp->CallAfter(std::move(fn));
}

void finish_update(const FlowPtr& flow, const Slot& slot, bool cancelled);

// The first failure, in download and verification or in unpacking, is returned unchanged.
Outcome<Staged> download_and_stage(const UpdateConfig& config, const UpdateInfo& info, brindle::ProgressState& state) {
    auto release = download_and_verify(config, info, state);
    if (!release) return std::unexpected(std::move(release.error()));
    auto folder = unpack_release(*release);
    if (!folder) return std::unexpected(std::move(folder.error()));
    return Staged{std::move(*release), std::move(*folder)};
}

void run_download(const FlowPtr& flow, const UpdateInfo& info) {
    const std::string title = tr("%s Update", flow->config->app_name);
    const std::string message = tr("Downloading update...");
    brindle::run_progress([flow, info, title, message] {
        auto* dialog = new wxProgressDialog(wx(title), wx(message), 100, flow->parent.get(),
                                            wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_REMAINING_TIME);
        // The slot is shared by the worker thread and the end callback, which can run on different
        // threads.
        auto slot = std::make_shared<Slot::element_type>();
        auto state = brindle::begin_progress_job(brindle::share_progress_dialog(dialog),
                                                 [flow, slot](bool cancelled) { finish_update(flow, slot, cancelled); });
        std::thread([config = flow->config, info, state, slot] {
            // Locals are destroyed in reverse order, so the lock and result go first and
            // `state->finish()` runs after the slot is filled. It also runs if
            // `download_and_stage` throws.
            struct Finish {
                std::shared_ptr<brindle::ProgressState> state;
                ~Finish() { state->finish(); }
            } finish{state};
            Outcome<Staged> result = download_and_stage(*config, info, *state);
            std::lock_guard lock(slot->first);
            slot->second = std::move(result);
        }).detach();
    });
}

// If the script did not start, the error is shown and the program runs on. Otherwise a timed
// `_exit` is armed before the windows close, so the process ends even if closing does not end it.
void hand_over(const FlowPtr& flow, const std::optional<std::string>& launch_error) {
    if (launch_error) {
        message_box(flow->parent.get(), *launch_error, tr("Error"));
        return;
    }
    exit_after(std::chrono::milliseconds(exit_delay_ms.load()));
    close_app(flow->parent.get());
}

void finish_update(const FlowPtr& flow, const Slot& slot, bool cancelled) {
    std::optional<Outcome<Staged>> result;
    {
        std::lock_guard lock(slot->first);
        // Swapping empties the slot, so a second call finds no result and does nothing.
        result.swap(slot->second);
    }
    // A cancelled job, or one that left no result, ends silently.
    if (cancelled || !result) return;
    if (!*result) {
        // A Cancelled error is not shown, since the user already chose to stop.
        if (result->error().kind != K::Cancelled) show_error(flow->parent.get(), result->error());
        return;
    }
    // The script is given this process's id and waits for it to end before it swaps folders.
    hand_over(flow, launch_update_script(*flow->config, (*result)->release, (*result)->folder));
}

void offer_update(const FlowPtr& flow, const UpdateInfo& info) {
    std::string notes = render_notes(info.notes);
    if (notes.empty()) notes = tr("No release notes provided.");
    if (!ask_update(flow->parent.get(), info.version, notes, flow->config->app_name)) return;
    run_download(flow, info);
}

void on_check_result(const FlowPtr& flow, const CheckResult& result) {
    if (!flow->parent) return;  // the window is gone: nothing to show it over
    if (const auto* up = std::get_if<UpToDate>(&result)) {
        if (flow->manual) show_up_to_date(flow->parent.get(), up->latest);
    } else if (const auto* failed = std::get_if<CheckFailed>(&result)) {
        if (flow->manual) show_error(flow->parent.get(), failed->error);
    } else {
        offer_update(flow, std::get<UpdateAvailable>(result).info);
    }
}

}  // namespace

void start_check(std::shared_ptr<const UpdateConfig> config, wxWindow* window, bool manual) {
    bool idle = false;
    // A call made while another flow runs returns at once, doing nothing.
    if (!running.compare_exchange_strong(idle, true)) return;
    auto flow = std::make_shared<Flow>();
    flow->config = std::move(config);
    flow->parent = window;
    flow->manual = manual;
    // If the thread cannot be made, `flow` is destroyed when this function returns, and its guard
    // clears `running`.
    flow->guard = std::make_shared<FlowGuard>();
    try {
        // `mutable` lets `flow` be moved into the posted lambda. The last reference is then
        // dropped on the GUI thread, where the window reference may be touched.
        std::thread([flow]() mutable {
            CheckResult result = check_for_update(*flow->config);
            // The flow (and its window reference) goes back whole: only the GUI thread lets go.
            post([flow = std::move(flow), result = std::move(result)] { on_check_result(flow, result); });
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the flow ends here and its guard clears the flag.
    }
}

bool flow_running() { return running; }

std::string error_text(const UpdateError& error) {
    switch (error.kind) {
    case K::HttpStatus: return tr("The update server returned HTTP error %s.", std::to_string(error.status));
    case K::Transport: return tr("Could not reach the update server: %s", error.message);
    case K::Security: return tr("Security verification failed. The update might have been tampered with: %s", error.message);
    case K::Cancelled: return tr("Update cancelled.");
    // Any other kind shows its message unchanged.
    default: return error.message;
    }
}

std::string error_caption(const UpdateError& error) { return error.kind == K::Security ? tr("Security Error") : tr("Error"); }

std::string up_to_date_text(const std::string& latest) {
    // A version made only of whitespace counts as none: "  " gives the plain "No updates
    // available."
    bool blank = latest.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
    return blank ? tr("No updates available.") : tr("No updates available. Latest version: %s", latest);
}

void show_error(wxWindow* parent, const UpdateError& error) { message_box(parent, error_text(error), error_caption(error)); }

void show_up_to_date(wxWindow* parent, const std::string& latest) { message_box(parent, up_to_date_text(latest), tr("Info")); }

bool ask_update(wxWindow* parent, const std::string& version, const std::string& notes, const std::string& app_name) {
    // The result is true only for Yes (wxID_OK); Escape and No both return false.
    wxDialog dialog(parent, wxID_ANY, wx(tr("Update to %s", version)));
    brindle::report_as_dialog(dialog);
    // The panel, sizers and controls belong to the dialog and are freed with it when the function
    // returns.
    auto* panel = new wxPanel(&dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(panel, wxID_ANY, wx(tr("A new version of %s is available. Here's what's new:", app_name))), 0,
               wxALL, 10);
    auto* text = new wxTextCtrl(panel, wxID_ANY, wx(notes), wxDefaultPosition, wxSize(500, 300),
                                wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2);
    sizer->Add(text, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer(1);
    buttons->Add(new wxButton(panel, wxID_OK, wx(tr("&Yes"))), 0, wxRIGHT, 10);
    buttons->Add(new wxButton(panel, wxID_CANCEL, wx(tr("&No"))), 0, wxRIGHT, 10);
    sizer->Add(buttons, 0, wxEXPAND | wxALL, 0);
    panel->SetSizer(sizer);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(panel, 1, wxEXPAND);
    dialog.SetSizerAndFit(outer);
    dialog.SetEscapeId(wxID_CANCEL);
    dialog.SetAffirmativeId(wxID_OK);
    dialog.Centre(wxBOTH);
    dialog.Raise();
    text->SetFocus();
    return dialog.ShowModal() == wxID_OK;
}

// The value is read each time `hand_over` arms the exit.
void set_exit_delay(std::chrono::milliseconds delay) { exit_delay_ms = delay.count(); }

void close_app(wxWindow* window) {
    if (wxWindow* top = window ? wxGetTopLevelParent(window) : nullptr) top->Close(true);
    if (wxTheApp) {
        wxEventLoopBase* loop = wxTheApp->GetMainLoop();
        // The main loop is left only when it is the active loop, not from inside a modal dialog's
        // loop.
        if (loop && loop == wxEventLoopBase::GetActive()) wxTheApp->ExitMainLoop();
    }
}

// The frame is only brought to front for a process the install script started.
bool focus_after_relaunch(wxWindow* frame) { return is_relaunched() && bring_to_front(frame); }

std::string failed_install_text(const std::string& reason) {
    std::string text = tr("The update could not be installed, so this version was started again.");
    // The reason is what a command wrote; a text that is not UTF-8 would blank the whole box.
    if (!reason.empty() && !wxString::FromUTF8(reason.data(), reason.size()).empty()) text += "\n\n" + reason;
    return text;
}

std::string refused_install_text(const std::string& folder, const std::string& release) {
    return tr("The update was not installed: the file system of %s cannot replace the program in one step.", folder) +
           "\n\n" + tr("The verified new release is kept at %s. Unpack it into that folder by hand.", release);
}

void report_failed_install(const UpdateConfig& config, wxWindow* frame) {
    std::string text;
    // Both notes are taken, and so removed, on every call, so each report is shown once. A refusal
    // wins over a failure note.
    const bool refused = take_install_refusal(config);
    const auto reason = take_install_failure(config);
    if (refused) {
        // The release lies where it was downloaded: the install keeps it there.
        const auto program = program_path(config);
        const auto dir = update_dir_path(config);
        if (!program || !dir) return;
        text = refused_install_text(program->parent_path().string(), (*dir / release_file_name(config)).string());
    } else if (reason) {
        text = failed_install_text(*reason);
    } else {
        return;
    }
    wxWeakRef<wxWindow> parent(frame);
    // The message is posted so the box opens from the event loop, and only if the frame still
    // exists then.
    post([parent, text = std::move(text)] {
        if (parent) message_box(parent.get(), text, tr("Error"));
    });
}

}  // namespace harnwick

#pragma once
// Work on a worker thread with a progress dialog on the GUI thread. The completion runs once,
// on the GUI thread, after the worker has finished and the dialog is gone; a job requested
// while another runs waits for it.
//
// A job start does, in order: create the wxProgressDialog; reset_progress_outcome();
// watch_progress_dialog(); progress_begin(); make a ProgressState; on_progress_complete();
// start_progress_ticker(); start the worker. begin_progress_job() does the middle steps.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/progdlg.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace brindle {

class ProgressState : public std::enable_shared_from_this<ProgressState> {
public:
    static std::shared_ptr<ProgressState> create() { return std::shared_ptr<ProgressState>(new ProgressState()); }

    // Any thread. A total of nothing (or 0) means unknown: the dialog pulses.
    void set(std::uint64_t done, std::optional<std::uint64_t> total);
    // Any thread; call exactly once when the work is over, whatever the outcome.
    void finish();

    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};

    std::mutex message_mutex;
    std::optional<std::string> message;  // taken by the next update

private:
    ProgressState() = default;
};

using ProgressDialogPtr = std::shared_ptr<wxProgressDialog>;

// A shared handle that destroys the dialog when the last holder lets go.
ProgressDialogPtr share_progress_dialog(wxProgressDialog* dialog);

// The percent shown for done of total, at most 99; nothing (pulse) for an unknown total.
std::optional<int> progress_percent(std::uint64_t done, std::uint64_t total);

void run_progress(std::function<void()> job_start);
void reset_progress_outcome();
void watch_progress_dialog(wxProgressDialog* dialog);
void progress_begin(ProgressDialogPtr dialog);
void on_progress_complete(std::function<void(bool cancelled)> completion);
void start_progress_ticker(std::shared_ptr<ProgressState> state);
void run_after_update(std::function<void()> action);

// The steps of a job start between creating the dialog and starting the worker.
std::shared_ptr<ProgressState> begin_progress_job(ProgressDialogPtr dialog, std::function<void(bool cancelled)> completion);

}  // namespace brindle

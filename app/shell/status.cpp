// The window title and the status line, written by status::refresh.

#include "app/shell/status.hpp"

#include <chrono>

#include "app/app.hpp"
#include "app/controls/text.hpp"

namespace sm::status {

namespace {
constexpr std::string_view program_name = "Sundermere";
constexpr std::string_view stopped = "Stopped";
constexpr auto refresh_delay = std::chrono::milliseconds(300);
}  // namespace

std::string window_title(std::string_view title_name, bool recording) {
    std::string title(program_name);
    if (!title_name.empty()) {
        title += " - ";
        title += title_name;
    }
    if (recording) title += " - Recording";
    return title;
}

void set_station_text(App& app, std::optional<std::string_view> text) {
    app.title_name = std::string(text.value_or(""));
    app.status_text = app.title_name.empty() ? std::string(stopped) : app.title_name;
    app.status_due = app.now() + refresh_delay;
}

void refresh(App& app, std::string_view text, std::string_view /*bar_text*/) {
    const bool recording = app.tuner && app.tuner->is_recording();
    const wxString title = wxString::FromUTF8(window_title(app.title_name, recording));
    if (wxFrame* frame = app.main_window.frame; frame && frame->GetTitle() != title) frame->SetTitle(title);

    if (app.failure) text = *app.failure;  // until the next play or stop
    app.status_text = text.empty() ? std::string(stopped) : std::string(text);
    // The status line is a text box: what it holds is shown as it stands, "&" and all.
    const wxString line = wxString::FromUTF8(app.status_text);
    if (wxTextCtrl* box = app.main_window.status_line; box && box->GetValue() != line) box->ChangeValue(line);
}

}  // namespace sm::status

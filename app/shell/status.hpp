#pragma once
// The playback status shown on the status line and in the window title; written only by
// status::refresh. The message line and speech are App::status's.

#include <optional>
#include <string>
#include <string_view>

namespace sm {

struct App;

namespace status {

// "Sundermere", then " - " and the station text, then " - Recording" while recording.
std::string window_title(std::string_view title_name, bool recording);

// A new station text; the visible refresh follows 300 ms later through the tick.
void set_station_text(App& app, std::optional<std::string_view> text);
// Brings the window title and the status line up to date. The second text was the status
// bar's; without that window it is not shown anywhere.
void refresh(App& app, std::string_view text, std::string_view bar_text);

}  // namespace status
}  // namespace sm

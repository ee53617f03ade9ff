#pragma once
// The Station Info dialog: what the program knows about one station, one fact a line, from the
// stored record, the running stream's facts when it is the station playing, and for a TuneIn
// station a fresher description fetched while the dialog is open. GUI thread only.

#include <memory>
#include <optional>
#include <string>

#include "app/shell/actions.hpp"
#include "core/media/decode.hpp"
#include "core/model/station.hpp"

namespace sm {
class AppCell;
}

namespace sm::dialogs::station_info {

// One "Label: value" line a known fact, in a fixed order, joined by line feeds.
std::string details_text(const Station& station, const std::optional<StreamInfo>& stream);

// Runs the dialog modally over the main window; gives the follow-up action a key in it asked
// for. Holds no borrow of the application object while it runs.
std::optional<Action> show(const std::shared_ptr<AppCell>& app, const Station& station);

}  // namespace sm::dialogs::station_info

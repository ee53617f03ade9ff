#pragma once
// Entry points of dialogs and commands whose work lands with later changes; each does nothing
// until then (app/later.cpp). Whoever builds one moves its declaration to its own header.

#include <memory>
#include <optional>
#include <string>

#include "app/actions.hpp"
#include "core/model/station.hpp"

class wxWindow;

namespace sm {

class AppCell;

namespace dialogs {
namespace schedules {
std::optional<Action> show(const std::shared_ptr<AppCell>& app);
}
namespace recent {
std::optional<Action> show(const std::shared_ptr<AppCell>& app);
}
namespace collections {
std::optional<Action> show(const std::shared_ptr<AppCell>& app);
}
namespace custom_station {
std::optional<Action> show_add(const std::shared_ptr<AppCell>& app);
std::optional<Action> show_edit(const std::shared_ptr<AppCell>& app, const Station& station);
}  // namespace custom_station
namespace history {
std::optional<Action> show(const std::shared_ptr<AppCell>& app);
}
namespace add_to_collection {
void show(const std::shared_ptr<AppCell>& app, const Station& station);
}
namespace equalizer {
std::optional<Action> show(const std::shared_ptr<AppCell>& app);
}
namespace features {
std::optional<Action> show(const std::shared_ptr<AppCell>& app);
}
namespace station_info {
std::optional<Action> show(const std::shared_ptr<AppCell>& app, const Station& station);
}
namespace page_streams {
std::optional<Action> show(const std::shared_ptr<AppCell>& app);
}
}  // namespace dialogs

}  // namespace sm

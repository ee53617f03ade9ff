// Entry points whose work lands with later changes; each does nothing until then. Whoever
// builds one removes it from here.

#include <wx/event.h>

#include "app/app.hpp"
#include "app/later.hpp"
#include "app/main_window.hpp"

namespace sm {

// ---- dialogs
namespace dialogs {
std::optional<Action> collections::show(const std::shared_ptr<AppCell>&) { return std::nullopt; }
void add_to_collection::show(const std::shared_ptr<AppCell>&, const Station&) {}
}  // namespace dialogs

}  // namespace sm

// Entry points whose work lands with later changes; each does nothing until then. Whoever
// builds one removes it from here.

#include <wx/event.h>

#include "app/app.hpp"
#include "app/later.hpp"
#include "app/main_window.hpp"

namespace sm {

// ---- dialogs
namespace dialogs {}  // namespace dialogs

}  // namespace sm

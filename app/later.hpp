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

namespace dialogs {}  // namespace dialogs

}  // namespace sm

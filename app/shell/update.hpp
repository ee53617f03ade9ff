#pragma once
// The program's side of the self-updater: this program's release channel as the updater's
// configuration, and when the daily automatic check falls due.

#include <cstdint>
#include <memory>
#include <optional>

#include "harnwick/update.hpp"

namespace sm::update {

// This program's releases: the repository, the tarball for this machine, the key releases are
// signed with and the code host's API root (both build settings), the running version.
harnwick::UpdateConfig config(bool portable);

// With the check on: due when no check is stored, the stored one lies in the future, or a
// day (86400 s) or more has passed since.
bool check_due(bool check_updates, std::optional<std::uint64_t> last_check, std::uint64_t now);

}  // namespace sm::update

// The self-updater's configuration for this program, when the daily check falls due, and starting a
// check.

#include "app/shell/update.hpp"

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include "app/app.hpp"
#include "core/base/lib.hpp"
#include "harnwick/ui.hpp"

namespace sm {
namespace update {

harnwick::UpdateConfig config(bool portable) {
    harnwick::UpdateConfig c;
    c.repo = "Dunmarrow/Sundermere";
    c.asset_name = "Sundermere";
    c.app_name = "Sundermere";
    c.public_key = SM_UPDATE_PUBLIC_KEY;
    c.current_version = SM_VERSION;
    c.user_agent = std::string("Sundermere/") + SM_VERSION;
    // Every copy here is a folder unpacked from a tarball: there is no installer to run.
    c.asset_suffix = "-linux-" + harnwick::machine_arch();
    c.offers_installer = false;
    c.archive_extension = "tar.gz";
    c.installer_args = {"/silent"};
    c.portable = portable;
    c.api_root = SM_UPDATE_API_ROOT;
    return c;
}

bool check_due(bool check_updates, std::optional<std::uint64_t> last_check, std::uint64_t now) {
    if (!check_updates) return false;
    return !last_check || now < *last_check || now - *last_check >= 86400;
}

}  // namespace update

harnwick::UpdateConfig App::updater_config() const {
    auto c = update::config(lib::is_portable());
    if (adjust_update_config) adjust_update_config(c);
    return c;
}

void App::start_update_check(bool manual) {
    harnwick::start_check(std::make_shared<const harnwick::UpdateConfig>(updater_config()), main_window.frame, manual);
}

void App::report_failed_update() { harnwick::report_failed_install(updater_config(), main_window.frame); }

}  // namespace sm

#pragma once
// The Help menu's commands: the user guide and the changelog (compiled in, written to a private
// folder and opened in the browser, so they work without a network), the project's web page,
// and the About dialog with its licence page. Pages are written on the GUI thread; the
// browser is started off it, through the bridge.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace sm {

struct App;
class AppCell;

namespace help {

enum class Page : std::uint8_t { Guide, Changelog, Licenses };

// "readme.html", "changelog.html", "licenses.html".
std::string_view file_name(Page page);
// The project's web page, a setting of the build.
std::string_view project_page();
// "Sundermere" and the version, as About shows it.
std::string_view product_line();

// Inflates a raw DEFLATE stream (no zlib or gzip header); an error for a broken or cut one.
Result<std::string> inflate_page(std::string_view stored);
// The page's bytes. The stored pages are part of the program: one that does not inflate
// stops it ("an embedded page inflates").
std::string page_bytes(Page page);

// Where pages are written: "help" in the program's private folder (0700, ours).
std::optional<std::filesystem::path> page_folder();
// Writes the bytes as folder/name through a fresh file, never following a link, renamed over
// whatever had the name (a planted link is replaced, its target left alone). Gives the path.
Result<std::filesystem::path> write_page(const std::filesystem::path& folder, const std::string& name,
                                         std::string_view bytes);

// Writes the page and hands it to the default application off the GUI thread; `failed` runs
// in a later tick when either step failed. The write itself fails at once.
void write_and_open(App& app, std::string_view bytes, const std::string& name,
                    std::function<void(App&)> failed);

// Help and View Changelog: "Could not open the browser" when it fails.
void show_page(App& app, Page page);
// The project's web page in the browser; "Could not open the browser" when it fails.
void open_project_page(App& app);
// The licence page; a failure is not reported.
void open_licenses(App& app);
// "About Sundermere", modal over the main window.
void show_about(const std::shared_ptr<AppCell>& cell);

}  // namespace help
}  // namespace sm

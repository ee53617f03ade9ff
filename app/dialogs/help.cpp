// The Help menu's commands: the compiled-in pages written out and opened in the browser, and the
// About dialog.

#include "app/dialogs/help.hpp"

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "app/controls/accessible.hpp"
#include "app/app.hpp"
#include "app/dialogs/common/dialog_host.hpp"
#include "app/dialogs/common/runner.hpp"
#include "core/base/runtime.hpp"
#include "platform/folders.hpp"
#include "platform/open.hpp"

namespace sm {
namespace help {
namespace stored {
// Compiled in from data/help at build time (app/CMakeLists.txt).
std::string_view readme();
std::string_view changelog();
std::string_view licenses();
}  // namespace stored

namespace {

namespace fs = std::filesystem;

constexpr std::string_view could_not_open = "Could not open the browser";

// Two 32-bit values from the random device, each printed as eight hex digits, fill the 16
// characters plus the terminating NUL that the buffer holds.
std::string random_suffix() {
    std::random_device random;
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", random(), random());
    return text;
}

// Writes until every byte is out. A short write moves the view forward by what was taken, and
// EINTR retries. A write of zero bytes counts as EIO, so the loop cannot spin forever on a
// descriptor that accepts nothing.
Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(Error::io_errno(n < 0 ? errno : EIO));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// xdg-open waits for some browsers to end: it runs on the pool, and only its answer comes back.
void open_in_browser(App& app, std::string target, std::function<void(App&)> failed) {
    // The reply lambda gets only the bool from the pool. `failed` runs only when the open did not
    // succeed, and an empty callback makes a failure silent.
    app.bridge.request<bool>(
        AliveFlag::make(),
        [failed = std::move(failed)](App& a, bool opened) {
            if (!opened && failed) failed(a);
        },
        [](std::string t) -> rt::Async<bool> {
            // Named first: g++ 12 destroys a lambda made inside the co_await expression twice.
            auto job = [t = std::move(t)] { return desktop::open_in_default_app(t).has_value(); };
            co_return co_await rt::blocking(std::move(job));
        }(std::move(target)));
}

void announce_failure(App& app) { app.announce(could_not_open); }

}  // namespace

// Licenses breaks out to the shared return after the switch, so a value outside the three cases
// also gets "licenses.html".
std::string_view file_name(Page page) {
    switch (page) {
    case Page::Guide: return "readme.html";
    case Page::Changelog: return "changelog.html";
    case Page::Licenses: break;
    }
    return "licenses.html";
}

std::string_view project_page() { return SM_PROJECT_URL; }

std::string_view product_line() { return "Sundermere " SM_VERSION; }

// Window bits of -15 read raw DEFLATE with no zlib or gzip header. The output starts at 32 KiB and
// doubles each time it fills. For example, an 80 KiB page grows 32, 64, 128 KiB and is then cut
// back to the bytes used.
Result<std::string> inflate_page(std::string_view stored) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return fail(Error::io("inflate: no memory"));
    std::string out(32 * 1024, '\0');  // the first block; doubled as needed
    std::size_t used = 0;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
    z.avail_in = static_cast<uInt>(stored.size());
    int rc = Z_OK;
    for (;;) {
        if (used == out.size()) out.resize(out.size() * 2);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        z.avail_out = static_cast<uInt>(out.size() - used);
        rc = inflate(&z, Z_NO_FLUSH);
        // `used` is taken from what inflate left free, so it stays right whether or not the buffer
        // just grew.
        used = out.size() - z.avail_out;
        if (rc == Z_STREAM_END) break;
        // Room left and still no end: the stream is broken or cut short.
        if ((rc != Z_OK && rc != Z_BUF_ERROR) || z.avail_out != 0) break;
    }
    // Reaching the stream's end is not enough: any input left after it also fails, so trailing
    // bytes are refused.
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole) return fail(Error::decode("not a whole DEFLATE stream"));
    out.resize(used);
    return out;
}

// The licenses page is stored as is, while the other two are inflated. Those bytes are fixed at
// build time, so a failure to inflate ends the program instead of being returned.
std::string page_bytes(Page page) {
    if (page == Page::Licenses) return std::string(stored::licenses());
    auto text = inflate_page(page == Page::Guide ? stored::readme() : stored::changelog());
    if (!text) {
        std::fputs("an embedded page inflates\n", stderr);
        std::abort();
    }
    return std::move(*text);
}

// None when there is no private runtime folder or its "help" subfolder cannot be made private.
std::optional<fs::path> page_folder() {
    auto base = folders::private_runtime();
    if (!base) return std::nullopt;
    fs::path dir = *base / "help";
    if (!folders::make_private(dir)) return std::nullopt;
    return dir;
}

Result<fs::path> write_page(const fs::path& folder, const std::string& name, std::string_view bytes) {
    const fs::path target = folder / name;
    fs::path temp;
    int fd = -1;
    // Each try uses a new random name with O_EXCL, so an existing file is never reused, and
    // O_NOFOLLOW refuses a link at that name. EEXIST is retried up to nine tries in all (attempts
    // 0 to 8). Any other error fails at once.
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = folder / ("." + name + "." + random_suffix() + ".tmp");
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && (errno != EEXIST || attempt == 8)) return fail(Error::io_errno(errno));
    }
    Status written = write_all(fd, bytes);
    // A close error is recorded only if the writing succeeded, so the first error is the one
    // reported.
    if (::close(fd) != 0 && written) written = fail(Error::io_errno(errno));
    // rename replaces a link at the name, never what it points to; a folder there refuses.
    if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = fail(Error::io_errno(errno));
    // On any failure the temporary file is removed. The target keeps its earlier contents, because
    // the rename either never ran or did not take.
    if (!written) {
        ::unlink(temp.c_str());
        return fail(written.error());
    }
    return target;
}

// `failed` is called when there is no folder, when writing fails, or later when the browser does
// not open.
void write_and_open(App& app, std::string_view bytes, const std::string& name, std::function<void(App&)> failed) {
    const auto folder = page_folder();
    auto written = folder ? write_page(*folder, name, bytes) : fail(Error::io("no private folder"));
    if (!written) {
        if (failed) failed(app);
        return;
    }
    open_in_browser(app, written->string(), std::move(failed));
}

void show_page(App& app, Page page) {
    write_and_open(app, page_bytes(page), std::string(file_name(page)), announce_failure);
}

void open_project_page(App& app) { open_in_browser(app, std::string(project_page()), announce_failure); }

void open_licenses(App& app) {
    // Opened from About with an empty callback, so a failure here is not announced.
    write_and_open(app, page_bytes(Page::Licenses), std::string(file_name(Page::Licenses)), {});
}

// The application is borrowed only long enough to read the main frame. The borrow ends before the
// dialog is built, so the modal run holds none.
void show_about(const std::shared_ptr<AppCell>& cell) {
    wxFrame* frame = nullptr;
    {
        auto a = cell->take();
        if (!a) return;
        frame = (*a)->main_window.frame;
    }
    auto* dialog = new wxDialog(frame, wxID_ANY, "About Sundermere");
    const std::string text =
        std::string(product_line()) + "\nScreen-reader-first internet radio.\n" + std::string(project_page());
    // Read with the dialog's title: placed before the buttons, a plain text would be read as the
    // name of "Licenses…" instead.
    auto* label = accessible::window_text(dialog, dialog, text);
    auto* licenses = new wxButton(dialog, wxID_ANY, wxString::FromUTF8("&Licenses\u2026"));
    auto* close = new wxButton(dialog, wxID_CANCEL, "Close");
    accessible::set_name(licenses, "&Licenses\u2026");
    accessible::set_name(close, "Close");
    dialog->SetEscapeId(wxID_CANCEL);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(licenses, 0, wxALL, 5);
    buttons->Add(close, 0, wxALL, 5);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(label, 0, wxALL | wxEXPAND, 10);
    sizer->Add(buttons, 0, wxALL, 0);
    dialog->SetSizerAndFit(sizer);

    // Each click borrows the application again and does nothing when none can be taken.
    licenses->Bind(wxEVT_BUTTON, [cell](wxCommandEvent&) {
        if (auto a = cell->take()) open_licenses(**a);
    });
    // Focus starts on "Licenses…", which is also the control passed to the modal runner.
    licenses->SetFocus();
    AppDialogHost host(cell);
    dialogs::run_modal<Action>(host, dialog, Action(ActionKind::About), licenses, AliveFlag::make());
}

}  // namespace help

}  // namespace sm

// The Collections dialog's tree against the main window's station tree, both GTK tree views in
// one process under Xvfb with the AT-SPI bridge loaded, showing one collection of 20,000
// stations in 500 folders of 40, every folder open:
//   ours: a refill of the dialog's tree (the rows built from the library, one model reset, the
//         open rows opened, a station in the last folder selected through the GTK cursor);
//   peer: `dial_tree::rebuild` of the main window's tree showing that collection alone.
// Each figure runs until GTK has nothing left to do. The two take turns, at least seven runs
// each; the figures are medians.
//
// A display is needed: run outside one, the bench starts itself again under
// tests/packages/gui/run-in-xvfb.
//
//   collections_bench [ROUNDS]      default 7 (the least)

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <gtk/gtk.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "app/main_window/dial_tree.hpp"
#include "app/dialogs/collections_model.hpp"
#include "app/dialogs/common/node_tree.hpp"
#include "bench/report.hpp"
#include "bench/xvfb.hpp"
#include "core/model/library.hpp"
#include "core/model/settings.hpp"

using namespace sm;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t folder_count = 500, per_folder = 40;

Library big_library() {
    Library lib;
    Collection c{"col:big", "Big", {}, {}};
    for (std::size_t f = 0; f < folder_count; ++f) {
        Folder folder{"Folder " + std::to_string(f), {}, {}};
        for (std::size_t s = 0; s < per_folder; ++s) {
            const std::string n = std::to_string(f * per_folder + s);
            folder.stations.push_back(
                Station{.id = "big:" + n, .name = "Station " + n, .url = "http://127.0.0.1:9/" + n + ".mp3"});
        }
        c.folders.push_back(std::move(folder));
    }
    lib.collections.push_back(std::move(c));
    return lib;
}

// Until GTK has drawn and answered everything the refill caused.
void settle() {
    wxTheApp->ProcessPendingEvents();
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

double time_ms(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    settle();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int measure(int rounds) {
    const Library library = big_library();
    Settings settings;
    settings.main_list = "col:big";
    const std::string filter;

    auto* frame = new wxFrame(nullptr, wxID_ANY, "Bench", wxDefaultPosition, wxSize(900, 700));
    auto* panel = new wxPanel(frame);
    DialTree main_tree = DialTree::create(panel, "Stations");
    dialogs::NodeTreeView<dialogs::collections::CollectionTree> ours(panel, "Collections");
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(main_tree.tree, 1, wxEXPAND);
    sizer->Add(ours.control(), 1, wxEXPAND);
    panel->SetSizer(sizer);
    frame->Show();
    settle();

    // Every folder open, as the main tree shows them, and a station of the last one selected.
    ours.expanded.insert("col:big");
    for (std::size_t f = 0; f < folder_count; ++f)
        ours.expanded.insert(dialogs::collections::expansion_key("col:big", {f}));
    const auto key = dialogs::collections::TreeItemKey::station("col:big", {folder_count - 1}, per_folder / 2);

    std::size_t shown = 0;
    const auto [ours_ms, peer_ms] = bench::interleaved(
        rounds,
        [&] {
            return time_ms([&] {
                auto tree = dialogs::collections::build_tree(library, key, ours.expanded);
                shown = tree.open.size();
                ours.show(std::move(tree));
            });
        },
        [&] { return time_ms([&] { dial_tree::rebuild(main_tree, {library, settings, filter}); }); });
    if (shown != folder_count + 1 || !ours.selected()) bench::fail("the dialog's tree did not show every folder");

    bench::print({"refill of one collection, 20,000 stations in 500 folders, all open", ours_ms,
                  "dial_tree::rebuild", peer_ms, "ms", bench::Better::Lower, 1.5});
    frame->Destroy();
    settle();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = std::max(7, argc >= 2 ? std::atoi(argv[1]) : 7);
    bench::under_xvfb(argc, argv);
    wxApp::SetInstance(new wxApp);
    int wx_argc = 1;  // the rounds are ours, not wx's
    if (!wxEntryStart(wx_argc, argv) || !wxTheApp->CallOnInit()) bench::fail("no display");
    const int status = measure(rounds);
    wxTheApp->OnExit();
    wxEntryCleanup();
    return status;
}

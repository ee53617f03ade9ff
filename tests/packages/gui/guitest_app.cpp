// The GUI bench's test program. It reads one command a line on standard input, runs it on
// the GUI thread and answers on standard output, so that a pyatspi script can drive the
// real widgets (keys through xdotool, checks through AT-SPI). Later GUI checks add their
// own commands here.
//
//   frame NAME                   a shown frame titled NAME              -> "ready NAME"
//   label NAME                   a hidden empty label in the frame, named NAME.label -> "label NAME 1"
//   attach NAME                  osmund::attach                         -> "attach NAME 1|0"
//   attached NAME                is the frame in osmund's registry      -> "attached NAME 1|0"
//   announce NAME PRIO TEXT      osmund::announce (TEXT may use \t \n \r \a \\ \xHH)
//                                (also for a destroyed frame: its weak reference is used)
//   clear NAME                   destroys the frame's children          -> "cleared NAME"
//   hide NAME / show NAME        hides or shows the frame
//   heirs PATH                   our connections to the unix socket PATH, and how many of them a
//                                child started as a library may start one (nothing closed) holds
//                                                                       -> "heirs OURS HELD"
//   destroy NAME                 destroys the frame                     -> "destroyed NAME"
//   confirm TITLE|MESSAGE        brindle::confirm                       -> "confirm yes|no"
//   prompt CAPTION|MESSAGE       brindle::prompt_text                   -> "prompt TEXT" or "prompt none"
//   capture ROW|CHORD|G          brindle::capture_shortcut over the first frame for the row, with
//                                its chord (may be empty); G=1 for a global hotkey
//                                -> "capture chord TEXT", "capture cleared" or "capture cancelled"
//   runner TITLE                 a dialog run by dialogs::run_modal (own chord Ctrl+B, Escape
//                                closes, Ctrl+F follows up)         -> "runner ACTION" or "runner none"
//   browse                       a frame "Browse" with the Browse tree, focused  -> "browse ready"
//   browse-page N                "Directories" expanded, then answered with N stations; the
//                                placeholder's row (now the first station) selected -> "browse page"
//   browse-dialog BASE DATA      the Browse dialog over a real application object whose
//                                directories are all at BASE, data folder DATA, ticked every
//                                20 ms; once it is closed                -> "browse-dialog closed"
//   quit

#include "app/app.hpp"
#include "app/dialogs/browse.hpp"
#include "app/dialogs/browse_tree.hpp"
#include "app/dialogs/common/runner.hpp"
#include "brindle/capture.hpp"
#include "brindle/dialogs.hpp"
#include "osmund/osmund.hpp"
#include "tests/support/dialog_host.hpp"
#include "tests/support/fake_audio_host.hpp"
#include "tests/support/sources.hpp"

#include <type_traits>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

// The sockets (by inode) among our descriptors that are connected to the unix socket `path`.
std::set<ino_t> connected_to(const std::string& path) {
    std::set<ino_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_un peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sun_family != AF_UNIX) continue;
        if (std::string(peer.sun_path, ::strnlen(peer.sun_path, sizeof peer.sun_path)) != path) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0) found.insert(st.st_ino);
    }
    return found;
}

// How many of the sockets a child holds once it runs its program: started with nothing closed,
// as a library's own spawn may start one.
int held_by_child(const std::set<ino_t>& sockets) {
    char sleep_name[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleep_name, seconds, nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) return -1;
    const std::string proc = "/proc/" + std::to_string(pid);
    // Until the exec: before it the child still has what closes on exec.
    for (int i = 0; i < 1000; ++i) {
        std::ifstream comm(proc + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "sleep") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int held = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        for (ino_t inode : sockets)
            if (target == "socket:[" + std::to_string(inode) + "]") ++held;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return held;
}

std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        switch (c) {
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 'a': out += '\a'; break;
        case 'x':
            if (i + 2 < s.size()) {
                out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            }
            break;
        default: out += c;
        }
    }
    return out;
}

void reply(const std::string& line) {
    std::cout << line << std::endl;
}

struct Frame {
    wxFrame* raw = nullptr;  // compared only, never followed after destruction
    wxWeakRef<wxWindow> weak;
};

class BenchApp : public wxApp {
public:
    bool OnInit() override {
        // A failed wx assertion must not open a message box that nobody will close.
        wxSetAssertHandler([](const wxString& file, int line, const wxString&, const wxString& cond,
                              const wxString& msg) {
            std::cerr << "wx assertion failed at " << file.utf8_str() << ':' << line << ": " << cond.utf8_str()
                      << ' ' << msg.utf8_str() << std::endl;
            std::abort();
        });
        reader_ = std::thread([this] {
            std::string line;
            while (std::getline(std::cin, line)) CallAfter([this, line] { run(line); });
            CallAfter([this] { ExitMainLoop(); });
        });
        reader_.detach();
        // A hidden top-level window keeps the main loop alive when the test frames are gone.
        keeper_ = new wxFrame(nullptr, wxID_ANY, "guitest keeper");
        reply("started");
        return true;
    }

private:
    void run(const std::string& line) {
        std::istringstream in(line);
        std::string cmd, name;
        in >> cmd;
        if (cmd == "frame") {
            in >> name;
            auto* f = new wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(name));
            auto* panel = new wxPanel(f);
            auto* sizer = new wxBoxSizer(wxVERTICAL);
            sizer->Add(new wxButton(panel, wxID_ANY, "Play"), 0, wxALL, 10);
            panel->SetSizer(sizer);
            f->SetSize(400, 300);
            f->Show();
            frames_[name] = {f, f};
            f->Bind(wxEVT_DESTROY, [name, f](wxWindowDestroyEvent& e) {
                if (e.GetEventObject() == f) wxTheApp->CallAfter([name] { reply("destroyed " + name); });
                e.Skip();
            });
            CallAfter([name] { reply("ready " + name); });
        } else if (cmd == "label") {
            // A hidden, empty label inside the frame, as a dialog keeps for its own speech.
            in >> name;
            wxWindow* parent = frames_[name].weak.get();
            if (!parent) return reply("label " + name + " 0");
            auto* label = new wxStaticText();
            label->Hide();
            label->Create(parent->GetChildren().GetFirst()->GetData(), wxID_ANY, wxString());
            frames_[name + ".label"] = {nullptr, label};
            reply("label " + name + " 1");
        } else if (cmd == "attach") {
            in >> name;
            reply("attach " + name + (osmund::attach(frames_[name].weak.get()) ? " 1" : " 0"));
        } else if (cmd == "attached") {
            in >> name;
            const wxWindow* w = frames_[name].raw ? frames_[name].raw : frames_[name].weak.get();
            reply("attached " + name + (osmund::is_attached(w) ? " 1" : " 0"));
        } else if (cmd == "announce") {
            int priority = 10;
            in >> name >> priority;
            std::string text;
            std::getline(in, text);
            if (!text.empty() && text.front() == ' ') text.erase(0, 1);
            osmund::announce(frames_[name].weak, unescape(text), static_cast<std::uint8_t>(priority));
        } else if (cmd == "clear") {
            in >> name;
            if (auto* w = frames_[name].weak.get()) w->DestroyChildren();
            reply("cleared " + name);
        } else if (cmd == "hide" || cmd == "show") {
            in >> name;
            if (auto* w = frames_[name].weak.get()) w->Show(cmd == "show");
        } else if (cmd == "heirs") {
            std::string path;
            in >> path;
            const std::set<ino_t> ours = connected_to(path);
            reply("heirs " + std::to_string(ours.size()) + " " + std::to_string(held_by_child(ours)));
        } else if (cmd == "destroy") {
            in >> name;
            if (auto* w = frames_[name].weak.get()) w->Destroy();
        } else if (cmd == "confirm" || cmd == "prompt") {
            std::string rest;
            std::getline(in, rest);
            if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
            auto bar = rest.find('|');
            std::string title = rest.substr(0, bar);
            std::string message = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
            wxWindow* parent = frames_.empty() ? nullptr : frames_.begin()->second.weak.get();
            if (cmd == "confirm") {
                reply(std::string("confirm ") + (brindle::confirm(parent, message, title) ? "yes" : "no"));
            } else {
                auto text = brindle::prompt_text(parent, message, title);
                reply("prompt " + (text ? *text : std::string("none")));
            }
        } else if (cmd == "capture") {
            std::string rest;
            std::getline(in, rest);
            if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
            const auto first = rest.find('|');
            const auto second = rest.find('|', first + 1);
            const std::string row = rest.substr(0, first);
            const auto chord = tollomer::KeyCombo::parse(rest.substr(first + 1, second - first - 1));
            const bool global = rest.substr(second + 1) == "1";
            wxWindow* parent = frames_.empty() ? nullptr : frames_.begin()->second.weak.get();
            const brindle::CaptureResult got = brindle::capture_shortcut(parent, row, chord, global);
            if (got.kind == brindle::CaptureResult::Kind::Chord) reply("capture chord " + got.chord->to_text());
            else reply(got.kind == brindle::CaptureResult::Kind::Cleared ? "capture cleared" : "capture cancelled");
        } else if (cmd == "runner") {
            std::string title;
            std::getline(in, title);
            if (!title.empty() && title.front() == ' ') title.erase(0, 1);
            wxWindow* parent = frames_.empty() ? nullptr : frames_.begin()->second.weak.get();
            auto* dialog = new wxDialog(parent, wxID_ANY, wxString::FromUTF8(title));
            auto* sizer = new wxBoxSizer(wxVERTICAL);
            sizer->Add(new wxStaticText(dialog, wxID_ANY, "Name"), 0, wxLEFT | wxRIGHT | wxTOP, 5);
            auto* name = new wxTextCtrl(dialog, wxID_ANY);
            sizer->Add(name, 0, wxEXPAND | wxALL, 5);
            sizer->Add(new wxButton(dialog, wxID_CANCEL, "Close"), 0, wxALL, 5);
            dialog->SetSizerAndFit(sizer);
            name->SetFocus();
            sm::test::FakeDialogHost host;
            auto out = sm::dialogs::run_modal<sm::test::FakeAction>(host, dialog, {"open_browse"}, name,
                                                                    sm::AliveFlag::make());
            reply("runner " + (out ? out->id : std::string("none")));
        } else if (cmd == "browse") {
            auto* f = new wxFrame(nullptr, wxID_ANY, "Browse");
            auto* ctrl = new wxDataViewCtrl(f, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxDV_SINGLE);
            browse_model_ = std::make_shared<sm::BrowseModel>(
                sm::BrowseModel::build(sm::sources::root_folders(), sm::Library{}, {}));
            browse_model_->restore({});
            browse_tree_ = std::make_unique<sm::dialogs::BrowseTree>(ctrl, browse_model_);
            f->SetSize(400, 400);
            f->Show();
            frames_["Browse"] = {f, f};
            browse_tree_->sync_subtree(std::nullopt);
            browse_tree_->show_selection();
            ctrl->SetFocus();
            reply("browse ready");
        } else if (cmd == "browse-page") {
            int count = 0;
            in >> count;
            auto& m = *browse_model_;
            sm::RowIndex dir = m.roots[0];
            m.expand(dir);
            browse_tree_->sync_children(dir);
            browse_tree_->expand(dir);
            sm::RowIndex placeholder = m.children_of(dir)[0];
            m.selected = placeholder;
            browse_tree_->show_selection();
            sm::Rows rows;
            for (int i = 1; i <= count; ++i) {
                sm::Station s;
                s.id = "st" + std::to_string(i);
                s.name = "Station " + std::to_string(i);
                rows.push_back(sm::BrowseItem::station(s));
            }
            auto ticket = *m.ticket(dir, sm::StationOrder::Clicks, true);
            m.on_reply(ticket, sm::StationOrder::Clicks, true, std::move(rows));
            browse_tree_->sync_children(dir);
            browse_tree_->show_selection();
            reply("browse page");
        } else if (cmd == "browse-dialog") {
            std::string base, data;
            in >> base >> data;
            sm::AppPorts ports;
            auto host = std::make_shared<sm::test::FakeHost>();
            host->devices.push_back(sm::test::FakeDeviceSpec{"Speakers"});
            ports.audio = host;
            ports.endpoints = sm::test::endpoints_at(base);
            ports.data_dir = data;
            auto made = sm::App::create(sm::MainWindow{}, std::move(ports));
            if (!made) {
                reply("browse-dialog failed " + made.error().fmt());
                return;
            }
            (*made)->settings.play_on_move = false;
            auto cell = std::make_shared<sm::AppCell>(std::move(*made));
            wxTimer timer;
            timer.Bind(wxEVT_TIMER, [cell](wxTimerEvent&) {
                if (auto a = cell->take()) (*a)->tick();
            });
            timer.Start(20);
            sm::dialogs::browse::show(cell);
            timer.Stop();
            reply("browse-dialog closed");
        } else if (cmd == "quit") {
            ExitMainLoop();
        } else {
            reply("unknown " + cmd);
        }
    }

    std::thread reader_;
    wxFrame* keeper_ = nullptr;
    std::map<std::string, Frame> frames_;
    std::shared_ptr<sm::BrowseModel> browse_model_;
    std::unique_ptr<sm::dialogs::BrowseTree> browse_tree_;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(true);
    return wxEntry(argc, argv);
}

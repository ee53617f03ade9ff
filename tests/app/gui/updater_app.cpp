// The program as main() starts it, with the updater pointed at a test's code host: its API
// root, CA and key come from the command line (never from the environment).
//
//   updater_app --api-root URL --ca FILE --key BASE64 [--exit-delay-ms N] [--block-close]
//
// --block-close makes closing the main window hang, so that only the exit timer can end the
// process after a hand-over to the install script.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/app.h>
#include <wx/frame.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "app/start.hpp"
#include "harnwick/relaunch.hpp"
#include "harnwick/start.hpp"
#include "harnwick/ui.hpp"

namespace {

struct Options {
    std::string api_root, ca, key;
    long exit_delay_ms = 0;
    bool block_close = false;
} options;

class UpdaterApp final : public wxApp {
public:
    bool OnInit() override {
        sm::AppPorts ports;
        ports.starter_url = "http://127.0.0.1:9/radios.m3u";
        ports.update_config = [](harnwick::UpdateConfig& c) {
            c.api_root = options.api_root;
            c.ca_file = options.ca;
            c.public_key = options.key;
        };
        if (options.exit_delay_ms > 0) harnwick::set_exit_delay(std::chrono::milliseconds(options.exit_delay_ms));
        auto cell = sm::main::start(std::move(ports));
        if (!cell) return false;
        if (options.block_close) {
            wxFrame* frame = (*cell->take())->main_window.frame;
            // Bound last, so it runs first: the close never gets further.
            frame->Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent&) { std::this_thread::sleep_for(std::chrono::minutes(2)); });
        }
        return true;
    }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(UpdaterApp);

int main(int argc, char** argv) {
    harnwick::at_start(argc, argv);
    harnwick::is_relaunched();
    for (int i = 1; i < argc; ++i) {
        auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (!std::strcmp(argv[i], "--api-root")) options.api_root = value();
        else if (!std::strcmp(argv[i], "--ca")) options.ca = value();
        else if (!std::strcmp(argv[i], "--key")) options.key = value();
        else if (!std::strcmp(argv[i], "--exit-delay-ms")) options.exit_delay_ms = std::stol(value());
        else if (!std::strcmp(argv[i], "--block-close")) options.block_close = true;
    }
    int one = 1;
    char* none[] = {argv[0], nullptr};
    return wxEntry(one, none);
}

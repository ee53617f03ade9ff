// The program: the toolkit's application, whose initialisation hook runs the start routine.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/app.h>

#include "app/start.hpp"
#include "core/media/record.hpp"
#include "harnwick/relaunch.hpp"
#include "harnwick/start.hpp"

namespace {

class Sundermere final : public wxApp {
public:
    bool OnInit() override { return sm::main::start() != nullptr; }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(Sundermere);

int main(int argc, char** argv) {
    // Before anything else: the install script runs this program to swap its folders (the
    // process ends there).
    harnwick::at_start(argc, argv);
    // Settled before any thread starts: it reads and removes an environment variable.
    harnwick::is_relaunched();
    // Before the toolkit is set up: a signal from here on ends the program in order.
    sm::main::catch_signals();
    const int status = wxEntry(argc, argv);
    // The window is gone; a recording stopped at the close is still being completed by its
    // writer, and closing never loses one.
    sm::record::wait_for_writers();
    // A start ended by a signal is an ordered end, not a failed start.
    return sm::main::ending_on_signal() ? 0 : status;
}

// The program: the toolkit's application, whose initialisation hook runs the start routine.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <wx/app.h>

#include "app/start.hpp"

namespace {

class Sundermere final : public wxApp {
public:
    bool OnInit() override { return sm::main::start() != nullptr; }
};

}  // namespace

wxIMPLEMENT_APP(Sundermere);

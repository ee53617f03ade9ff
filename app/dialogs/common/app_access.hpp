#pragma once
// How a dialog's handlers reach the application object: borrowed for one step at a time, or,
// while one of the dialog's bridge replies runs, the object the tick handed that reply (the
// tick holds it then, so it cannot be borrowed). GUI thread only.

#include <memory>
#include <optional>
#include <utility>

#include "app/app.hpp"
#include "app/main_window/station_list.hpp"

namespace sm::dialogs {

class AppAccess {
public:
    explicit AppAccess(std::weak_ptr<AppCell> cell) : cell_(std::move(cell)) {}

    // Runs one step with the application object; nothing while another use holds it.
    template <class Step>
    void with_app(Step&& step) {
        if (reply_) {
            step(*reply_);
            return;
        }
        auto c = cell_.lock();
        if (!c) return;
        if (auto a = c->take()) step(**a);
    }

    // Runs a reply's work with the object the tick gave it.
    template <class Work>
    void in_reply(App& app, Work&& work) {
        App* outer = std::exchange(reply_, &app);
        work();
        reply_ = outer;
    }

    // The object a reply running now was given; null otherwise.
    App* replying() const { return reply_; }
    std::shared_ptr<AppCell> cell() const { return cell_.lock(); }

private:
    std::weak_ptr<AppCell> cell_;
    App* reply_ = nullptr;
};

// The station list's callbacks through the access, so that a reply can apply the list's
// first row as it arrives. The callbacks hold the access weakly.
ListShell list_shell(const std::shared_ptr<AppAccess>& access);

// The main frame, over which a dialog opens; nothing while another use holds the application
// object (the dialog then does not open).
std::optional<wxWindow*> main_frame(const std::shared_ptr<AppCell>& cell);

}  // namespace sm::dialogs

#pragma once
// The application object as the dialogs' runner and key handler see it: every call borrows it
// for its own step, so a dialog can run while nothing holds it.

#include <memory>
#include <optional>

#include "app/shell/actions.hpp"
#include "app/dialogs/common/runner.hpp"

namespace sm {

class AppCell;

class AppDialogHost final : public dialogs::DialogHost<Action> {
public:
    explicit AppDialogHost(std::shared_ptr<AppCell> app) : app_(std::move(app)) {}

    bool modal_open() const override;
    void set_modal_open(bool open) override;
    dialogs::DialogSelection dialog_selection() const override;
    void set_dialog_selection(dialogs::DialogSelection selection) override;
    std::optional<Station> main_tree_station() const override;
    bool take_reveal_pending() override;
    std::optional<Station> playing_station() const override;
    void reveal_station(const Station& station) override;
    void release_neighbours() override;
    void hold_speech() override;

    std::optional<Action> dialog_action_for_key(int code, bool ctrl, bool alt, bool shift) const override;
    dialogs::ActionRole role_of(const Action& action) const override;
    void run_action(const Action& action) override;

private:
    std::shared_ptr<AppCell> app_;
};

// The registry actions that open a dialog of their own and so end the one that is open.
bool is_follow_up(const Action& action);

}  // namespace sm

#pragma once
// The station tree's edits over the application object and the main window's tree. The seam
// holds the object while it reads and changes the library, and lets go of it around every
// question, prompt, pop-up menu and station command: those run loops of their own in which
// the 50 ms tick takes the object.

#include <type_traits>  // wx/meta/convertible.h uses it without including it

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/main_window/tree_edits.hpp"

namespace sm {

class MainTreeSeam final : public dial_tree::TreeEditSeam {
public:
    // None while another use holds the application object.
    static std::optional<MainTreeSeam> take(const SharedApp& cell);

    Library& library() override;
    bool modal_open() const override;
    bool filter_active() const override;
    bool play_on_move() const override;
    bool clipboard_full() const override;
    void announce(const std::string& text) override;
    void save_library() override;
    bool confirm(const std::string& message, const std::string& title) override;
    std::optional<std::string> prompt_text(const std::string& message, const std::string& caption) override;
    void play_station_at(std::size_t index) override;
    void set_current_station(std::optional<Station> station) override;
    void paste_station(const StationLocation& target) override;
    void export_and_report(const std::string& name, const std::vector<Station>& stations,
                           const std::vector<Folder>& folders) override;

    const std::vector<Station>& stations() const override;
    std::optional<dial_tree::RowRef> selected() const override;
    std::optional<std::size_t> position_in_parent() const override;
    std::optional<Siblings> selected_siblings() const override;
    std::optional<StationLocation> selection_location() const override;
    std::optional<std::string> main_collection_id() const override;
    bool has_on_delete() const override;
    void on_delete(std::size_t index) override;
    void select_later(const dial_tree::RowRef& row) override;
    void rebuild() override;

    std::optional<MenuChoice> popup(const std::vector<MenuEntry>& entries) override;
    void run_entry(const Station& station, const MenuChoice& choice) override;

private:
    MainTreeSeam(SharedApp cell, AppCell::Borrow borrow);

    // Runs `step` with the application object let go, then takes it back.
    template <class Step>
    auto released(Step&& step);
    // Sets modal_open around a question.
    template <class Step>
    auto asked(Step&& step);

    const DialTree& tree() const { return app_->main_window.tree; }
    DialTree& tree() { return app_->main_window.tree; }

    SharedApp cell_;
    std::optional<AppCell::Borrow> borrow_;
    App* app_;  // the object the cell holds, which lives as long as the cell
};

// The window a question or a file dialog opens over: the one holding the keyboard (a list
// dialog), else the main frame.
wxWindow* dialog_parent(const App& app);

}  // namespace sm

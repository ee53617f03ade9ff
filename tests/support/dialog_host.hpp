/*
 * Implements the dialog runner's host interface over plain fields that a test sets and reads. Key
 * chords map to action ids, and role_of sorts those ids into Close, Paste, FollowUp or Other. Each
 * setter and each reveal, release or hold call appends a line to `calls`, so a test can check the
 * order of the runner's steps. run_action logs into `ran` and then calls on_run when one is set,
 * so a test can react to an action as it runs. station_named builds a Station whose id and name
 * are both the given text.
 */
#pragma once
// A stand-in for the application object as the dialog runner sees it: a few chords, the modal
// state and a record of what the runner asked for.

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/dialogs/common/runner.hpp"

namespace sm::test {

// An action by its registry id.
struct FakeAction {
    std::string id;
    bool operator==(const FakeAction&) const = default;
};

class FakeDialogHost : public dialogs::DialogHost<FakeAction> {
public:
    // code, ctrl, alt, shift
    using Chord = std::tuple<int, bool, bool, bool>;

    // The whole tuple is the key, so the modifiers must match exactly: space alone gives
    // "play_pause_alt", space with shift gives "shift_space", and space with ctrl finds nothing.
    std::map<Chord, std::string> chords = {
        {{27, false, false, false}, "close"},          // Escape
        {{'C', true, false, false}, "copy_station"},   // Ctrl+C
        {{'V', true, false, false}, "paste_station"},  // Ctrl+V
        {{'F', true, false, false}, "open_search"},    // Ctrl+F
        {{'B', true, false, false}, "open_browse"},    // Ctrl+B
        {{'H', true, false, false}, "open_recent"},    // Ctrl+H
        {{'E', true, false, false}, "edit_station"},   // a user's chord
        {{' ', false, false, false}, "play_pause_alt"},
        {{' ', false, false, true}, "shift_space"},
    };

    bool modal = false;
    dialogs::DialogSelection selection;
    std::optional<Station> tree_station;
    bool reveal_pending = false;
    std::optional<Station> playing;
    std::vector<std::string> calls;  // what the runner did, in order
    std::vector<std::string> ran;    // actions run
    std::function<void(const FakeAction&)> on_run;

    // Any chord missing from the map yields nullopt rather than an action.
    std::optional<FakeAction> dialog_action_for_key(int code, bool ctrl, bool alt, bool shift) const override {
        auto it = chords.find({code, ctrl, alt, shift});
        if (it == chords.end()) return std::nullopt;
        return FakeAction{it->second};
    }
    // Close and Paste are checked first. Ids outside the follow-up list, such as "copy_station" or
    // "edit_station", fall through to Other.
    dialogs::ActionRole role_of(const FakeAction& a) const override {
        static const std::vector<std::string> follow_ups = {
            "open_search",        "open_browse",   "open_favorites",     "open_recent", "open_collections",
            "new_custom_station", "song_history",  "equalizer",          "global_hotkeys",
            "keyboard_shortcuts", "feature_settings", "detect_streams"};
        if (a.id == "close") return dialogs::ActionRole::Close;
        if (a.id == "paste_station") return dialogs::ActionRole::Paste;
        for (const auto& f : follow_ups) {
            if (a.id == f) return dialogs::ActionRole::FollowUp;
        }
        return dialogs::ActionRole::Other;
    }
    void run_action(const FakeAction& a) override {
        ran.push_back(a.id);
        if (on_run) on_run(a);
    }

    bool modal_open() const override { return modal; }
    void set_modal_open(bool open) override {
        modal = open;
        calls.push_back(open ? "modal on" : "modal off");
    }
    dialogs::DialogSelection dialog_selection() const override { return selection; }
    void set_dialog_selection(dialogs::DialogSelection s) override {
        selection = std::move(s);
        calls.push_back("selection");
    }
    std::optional<Station> main_tree_station() const override { return tree_station; }
    // std::exchange returns the old flag and stores false, so only the first call after a test
    // sets it sees true.
    bool take_reveal_pending() override { return std::exchange(reveal_pending, false); }
    std::optional<Station> playing_station() const override { return playing; }
    void reveal_station(const Station& s) override { calls.push_back("reveal " + s.id); }
    void release_neighbours() override { calls.push_back("release"); }
    void hold_speech() override { calls.push_back("hold"); }
};

inline Station station_named(const std::string& id) {
    Station s;
    s.id = id;
    s.name = id;
    s.url = "http://127.0.0.1/" + id;
    return s;
}

}  // namespace sm::test

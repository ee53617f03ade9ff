// The capture dialog's and the shortcut editor's decisions, without a display: what a key press
// captures, what the controls describe, what the dialog hands back and what Set does with it.

#include "brindle/capture.hpp"
#include "brindle/shortcut_editor.hpp"

#include <gtest/gtest.h>

#include <wx/defs.h>

#include <vector>

namespace {

using brindle::Bindings;
using brindle::CaptureControls;
using brindle::CaptureResult;
using tollomer::KeyCombo;

KeyCombo chord(const char* text) { return *KeyCombo::parse(text); }

CaptureResult picked(const char* text) { return {CaptureResult::Kind::Chord, chord(text)}; }

TEST(CaptureKeys, WhatAKeyPressCaptures) {
    struct Case {
        std::int32_t code;
        bool ctrl, alt, shift;
        std::optional<KeyCombo> expected;
    };
    const Case cases[] = {
        {WXK_F5, true, true, false, chord("Ctrl+Alt+F5")},
        {'S', true, false, true, chord("Ctrl+Shift+S")},
        {WXK_RETURN, false, false, false, chord("Enter")},  // captured: it does not press OK
        {WXK_SPACE, false, false, false, chord("Space")},
        {WXK_NUMPAD_LEFT, false, false, false, chord("Left")},  // keypad Left with NumLock off
        // Keys that keep their work in the field, with or without modifiers.
        {WXK_LEFT, true, false, false, std::nullopt},
        {WXK_RIGHT, false, false, false, std::nullopt},
        {WXK_UP, false, false, false, std::nullopt},
        {WXK_DOWN, false, true, false, std::nullopt},
        {WXK_TAB, false, false, false, std::nullopt},
        {WXK_ESCAPE, false, false, false, std::nullopt},
        {WXK_NUMPAD_RIGHT, false, false, false, std::nullopt},
        {WXK_NUMPAD_PAGEUP, false, false, false, std::nullopt},
        {WXK_NUMPAD_END, false, false, false, std::nullopt},
        {WXK_NUMPAD_BEGIN, false, false, false, std::nullopt},
        // Keys without a name.
        {WXK_CONTROL, true, false, false, std::nullopt},
        {WXK_INSERT, false, false, false, std::nullopt},
        {WXK_CAPITAL, false, false, false, std::nullopt},
        {0, false, false, false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(brindle::captured_key(c.code, c.ctrl, c.alt, c.shift), c.expected) << c.code;
}

// A key the field keeps for moving is not refused in silence; Tab and Escape, and every key that
// is captured, say nothing of the kind.
TEST(CaptureKeys, WhatIsSaidOfAKeyNotCaptured) {
    const std::string moves = " is not captured; it moves in the key field.";
    struct Case {
        std::int32_t code;
        bool ctrl, alt, shift;
        std::optional<std::string> said;
    };
    const Case cases[] = {
        {WXK_LEFT, true, false, false, "Ctrl+Left" + moves},
        {WXK_RIGHT, false, false, false, "Right" + moves},
        {WXK_DOWN, false, true, true, "Alt+Shift+Down" + moves},
        {WXK_NUMPAD_RIGHT, false, false, false, "Right" + moves},
        {WXK_NUMPAD_BEGIN, false, false, false, "This key is not captured; it moves in the key field."},
        {WXK_TAB, false, false, false, std::nullopt},
        {WXK_ESCAPE, false, false, false, std::nullopt},
        {WXK_F5, true, false, false, std::nullopt},           // captured
        {WXK_NUMPAD_LEFT, false, false, false, std::nullopt},  // captured as Left
        {WXK_INSERT, false, false, false, std::nullopt},       // no name: passed on, nothing said
    };
    for (const auto& c : cases)
        EXPECT_EQ(brindle::refusal_announcement(c.code, c.ctrl, c.alt, c.shift), c.said) << c.code;
}

TEST(CaptureKeys, DetectionLineAndAnnouncement) {
    const CaptureControls ctrl_shift_s{"S", true, false, true, false};
    EXPECT_EQ(brindle::detection_line(brindle::described_chord(ctrl_shift_s)), "Detected: Ctrl+Shift+S");
    EXPECT_EQ(brindle::detection_announcement(brindle::described_chord(ctrl_shift_s)), "Detected: Ctrl+Shift+S");
    // Shift ticked with an empty field: nothing to detect, said differently from the line.
    const CaptureControls empty{"  ", false, false, true, false};
    EXPECT_EQ(brindle::described_chord(empty), std::nullopt);
    EXPECT_EQ(brindle::detection_line(std::nullopt), "Detected: (none)");
    EXPECT_EQ(brindle::detection_announcement(std::nullopt), "No key detected");
    // What the field holds is trimmed (Unicode spaces too) and made canonical.
    EXPECT_EQ(brindle::described_chord({"\xe2\x80\x83 f5\xc2\xa0", false, true, false, true}), chord("Alt+Win+F5"));
    EXPECT_EQ(brindle::described_chord({"page up", false, false, false, false}), chord("PageUp"));
}

TEST(CaptureResults, FromTheModalResultAndTheControls) {
    const auto raw_x = chord("RawCtrl+X");
    const CaptureControls opened = brindle::initial_controls(raw_x, false);
    EXPECT_EQ(opened, (CaptureControls{"X", true, false, false, false}));
    EXPECT_EQ(brindle::initial_controls(std::nullopt, true), CaptureControls{});

    struct Case {
        const char* what;
        int modal;
        CaptureControls controls;
        bool keep_raw, win_allowed;
        CaptureResult expected;
    };
    const Case cases[] = {
        {"OK at once keeps the raw flag", wxID_OK, opened, true, false, picked("RawCtrl+X")},
        {"after a key or a click on Ctrl", wxID_OK, opened, false, false, picked("Ctrl+X")},
        {"raw flag without Ctrl ticked", wxID_OK, {"X", false, true, false, false}, true, false, picked("Alt+X")},
        {"Clear", brindle::capture_clear_id, opened, true, false, CaptureResult::cleared()},
        {"OK with an empty field", wxID_OK, {" ", true, true, false, false}, false, false, CaptureResult::cleared()},
        {"Cancel after a capture", wxID_CANCEL, {"F5", true, true, false, false}, false, false,
         CaptureResult::cancelled()},
        {"the close box", wxID_ANY, opened, false, false, CaptureResult::cancelled()},
        {"Win kept for a hotkey", wxID_OK, {"P", false, false, false, true}, false, true, picked("Win+P")},
        {"Win dropped for a keyboard shortcut", wxID_OK, {"P", true, false, false, true}, false, false,
         picked("Ctrl+P")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(brindle::capture_result(c.modal, c.controls, c.keep_raw, c.win_allowed), c.expected) << c.what;
    // A Win flag of the row's chord does not even tick the hidden box.
    EXPECT_FALSE(brindle::initial_controls(chord("Win+Ctrl+P"), false).win);
    EXPECT_TRUE(brindle::initial_controls(chord("Win+Ctrl+P"), true).win);
}

// Three rows on two tabs: row 0 "Play" Ctrl+P and row 1 "Stop" Ctrl+S on tab 0, row 2 "Find"
// Ctrl+F on tab 1.
class FakeSet final : public brindle::ShortcutSet {
public:
    explicit FakeSet(bool global) : global_(global) {}
    std::vector<std::string> categories() const override { return {"One", "Two"}; }
    std::vector<brindle::ShortcutRow> rows(brindle::ShortcutCategory c) const override {
        return c == 0 ? std::vector<brindle::ShortcutRow>{0, 1} : std::vector<brindle::ShortcutRow>{2};
    }
    std::string row_text(const Bindings& b, brindle::ShortcutCategory c, brindle::ShortcutRow row) const override {
        auto k = effective_key(b, c, row);
        return row_label(row) + ": " + (k ? k->to_text() : "None");
    }
    std::string row_label(brindle::ShortcutRow row) const override { return names[row]; }
    std::optional<KeyCombo> effective_key(const Bindings& b, brindle::ShortcutCategory,
                                          brindle::ShortcutRow row) const override {
        if (auto it = b.find(binding_id(row)); it != b.end()) return it->second;
        return KeyCombo::parse(defaults[row]);
    }
    bool is_global() const override { return global_; }
    std::optional<std::pair<brindle::ShortcutCategory, brindle::ShortcutRow>> find_conflict(
        const Bindings& b, brindle::ShortcutCategory, brindle::ShortcutRow row, const KeyCombo& k) const override {
        for (brindle::ShortcutRow other = 0; other < 3; ++other) {
            if (other == row) continue;
            if (effective_key(b, 0, other) == k) return std::pair{brindle::ShortcutCategory(other == 2 ? 1 : 0), other};
        }
        return std::nullopt;
    }
    void set_binding(Bindings& b, brindle::ShortcutCategory, brindle::ShortcutRow row,
                     std::optional<KeyCombo> k) const override {
        b.insert_or_assign(binding_id(row), std::move(k));
    }
    std::string binding_id(brindle::ShortcutRow row) const override { return ids[row]; }

private:
    bool global_;
    const char* names[3] = {"Play", "Stop", "Find"};
    const char* ids[3] = {"play", "stop", "find"};
    const char* defaults[3] = {"Ctrl+P", "Ctrl+S", "Ctrl+F"};
};

// Runs Set for a row with a capture result; the questions asked and refusals shown are kept.
struct SetRun {
    std::vector<std::string> questions;
    int refusals = 0;
    bool changed = false;

    Bindings run(const brindle::ShortcutSet& set, Bindings working, brindle::ShortcutCategory c,
                 brindle::ShortcutRow row, const CaptureResult& result, bool answer) {
        changed = brindle::apply_capture(
            set, working, c, row, result,
            [&](const std::string& q) {
                questions.push_back(q);
                return answer;
            },
            [&] { ++refusals; });
        return working;
    }
};

TEST(ShortcutEditorSet, ConflictQuestionAndItsAnswers) {
    const FakeSet keys(false);
    SetRun yes;
    const Bindings after_yes = yes.run(keys, {}, 0, 0, picked("Ctrl+S"), true);
    EXPECT_EQ(yes.questions, std::vector<std::string>{"'Ctrl+S' is already assigned to 'Stop'. Reassign it to 'Play'?"});
    // The other row is left without a chord; it does not fall back to its default.
    EXPECT_EQ(after_yes, (Bindings{{"play", chord("Ctrl+S")}, {"stop", std::nullopt}}));
    EXPECT_TRUE(yes.changed);

    SetRun no;
    EXPECT_EQ(no.run(keys, {}, 0, 0, picked("Ctrl+S"), false), Bindings{});
    EXPECT_FALSE(no.changed);

    // A chord taken from a row on another tab; the chord's text is never filled in again.
    SetRun across;
    const Bindings taken = across.run(keys, {{"find", chord("Ctrl+{}")}}, 0, 1, picked("Ctrl+{}"), true);
    EXPECT_EQ(across.questions,
              std::vector<std::string>{"'Ctrl+{}' is already assigned to 'Find'. Reassign it to 'Stop'?"});
    EXPECT_EQ(taken.at("find"), std::nullopt);
    EXPECT_EQ(taken.at("stop"), chord("Ctrl+{}"));
}

TEST(ShortcutEditorSet, GlobalChordsNeedCtrlAltOrWin) {
    const FakeSet global(true);
    for (const char* refused : {"Shift+P", "P"}) {
        SetRun r;
        EXPECT_EQ(r.run(global, {}, 0, 0, picked(refused), true), Bindings{}) << refused;
        EXPECT_EQ(r.refusals, 1) << refused;
        EXPECT_FALSE(r.changed);
    }
    for (const char* accepted : {"Win+P", "Alt+P", "RawCtrl+P"}) {
        SetRun r;
        EXPECT_EQ(r.run(global, {}, 0, 0, picked(accepted), true), (Bindings{{"play", chord(accepted)}})) << accepted;
        EXPECT_EQ(r.refusals, 0) << accepted;
    }
    // A keyboard shortcut may be a key alone.
    SetRun plain;
    EXPECT_EQ(plain.run(FakeSet(false), {}, 0, 0, picked("Shift+P"), true), (Bindings{{"play", chord("Shift+P")}}));
}

TEST(ShortcutEditorSet, ClearedAndCancelledCaptures) {
    const FakeSet keys(false);
    SetRun cleared;
    EXPECT_EQ(cleared.run(keys, {{"play", chord("F2")}}, 0, 0, CaptureResult::cleared(), true),
              (Bindings{{"play", std::nullopt}}));
    EXPECT_TRUE(cleared.changed);
    SetRun cancelled;
    EXPECT_EQ(cancelled.run(keys, {{"play", chord("F2")}}, 0, 0, CaptureResult::cancelled(), true),
              (Bindings{{"play", chord("F2")}}));
    EXPECT_FALSE(cancelled.changed);
    EXPECT_TRUE(cancelled.questions.empty());
}

TEST(ShortcutEditorSet, ResetAllAsksAboutTheTabOrAboutAll) {
    EXPECT_EQ(brindle::reset_all_question(1), "Reset all shortcuts in this tab to their default values?");
    EXPECT_EQ(brindle::reset_all_question(4), "Reset all shortcuts to their default values?");
}

}  // namespace

// The updater's flow under Xvfb against a loopback code host: what each outcome shows, for a
// check the user asked for and for the automatic one. Every box and question is answered by a
// modal-dialog hook, which notes what it was shown.

#include "harnwick/ui.hpp"

#include "tests/support/wx_env.hpp"

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/textctrl.h>

#include <functional>

#include "tests/support/code_host.hpp"
#include "tests/support/no_proxy.hpp"
#include "tests/support/release_kit.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using sm::test::run_for;
using sm::test::run_until;

// gtest takes ownership of the environment passed to AddGlobalTestEnvironment and sets it up
// before any test runs. Binding the result to a namespace-scope constant makes the registration
// happen during static initialization.
const auto* const wx_env = ::testing::AddGlobalTestEnvironment(new sm::test::WxEnvironment);

// The release query that publish() and the 503 case both overwrite, so each check reads whatever
// was put there last; it is also the path whose hits are counted.
constexpr const char* latest = "/repos/Dunmarrow/Sundermere/releases/latest";
// The asset's signature uses this same name plus ".minisig". Both are listed under /dl/ on the
// host.
constexpr const char* tarball = "Sundermere-linux-x86_64.tar.gz";

// The defaulted == lets whole vectors of dialogs be compared in one EXPECT_EQ. The operator<<
// below prints each one as {title: text}, so failure messages show what appeared.
struct Shown {
    std::string title;
    std::string text;  // a box's message, or the question's notes
    bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Shown& s) { return o << "{" << s.title << ": " << s.text << "}"; }

// Notes each dialog and answers it at once: OK for boxes, the chosen answer for questions.
class Answers final : public wxModalDialogHook {
public:
    // Every dialog, in the order it came. The first test clears it before each case.
    std::vector<Shown> shown;
    // Returned for any dialog that is not a wxMessageDialog. With the default wxID_CANCEL, an
    // update offer is declined unless a test picks wxID_OK.
    int question_answer = wxID_CANCEL;
    // Runs after the question is noted and before its answer is returned. This lets a test change
    // the host at the moment the user would answer.
    std::function<void()> on_question;

    // Registering in the constructor and unregistering in the destructor ties the hook to the
    // fixture member's life, which spans one test.
    Answers() { Register(); }
    ~Answers() override { Unregister(); }

protected:
    // wx calls Enter before showing a modal dialog. Any return other than wxID_NONE stops it from
    // being shown and becomes ShowModal's result, so nothing waits for input under Xvfb.
    int Enter(wxDialog* dialog) override {
        Shown s{dialog->GetTitle().utf8_string(), {}};
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            s.text = box->GetMessage().utf8_string();
            shown.push_back(s);
            return wxID_OK;
        }
        // Any other dialog is searched only among its children's children for a text control. If
        // there are several, the last one's value wins.
        for (wxWindow* w : dialog->GetChildren())
            for (wxWindow* c : w->GetChildren())
                if (auto* text = dynamic_cast<wxTextCtrl*>(c)) s.text = text->GetValue().utf8_string();
        shown.push_back(s);
        if (on_question) on_question();
        return question_answer;
    }
    // Nothing to undo, because Enter keeps no state for each dialog.
    void Exit(wxDialog*) override {}
};

class Flow : public ::testing::Test {
protected:
    void SetUp() override {
        // Proxies are cleared so requests to the loopback host go direct. The cache is redirected
        // into the temp dir, which is why the cancel test looks under dir/cache/sundermere/update.
        sm::test::clear_proxy_env();
        setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        std::filesystem::create_directories(dir / "app");
        frame = new wxFrame(nullptr, wxID_ANY, "Flow");
        frame->Show();
        // The current version is 0.2.70, so publishing v0.2.70 means up to date and v0.2.71 means
        // an offer. api_root and ca_file point at the loopback host, and the key is the one made
        // for this fixture.
        auto c = std::make_shared<harnwick::UpdateConfig>();
        c->repo = "Dunmarrow/Sundermere";
        c->asset_name = c->app_name = "Sundermere";
        c->current_version = "0.2.70";
        c->user_agent = "Sundermere/0.2.70";
        c->asset_suffix = "-linux-x86_64";
        c->offers_installer = false;
        c->archive_extension = "tar.gz";
        c->public_key = key.public_key;
        c->api_root = host.base_url();
        c->ca_file = host.ca_file();
        c->program = dir / "app" / "sundermere";
        config = c;
    }
    // wx windows are torn down with Destroy, not delete.
    void TearDown() override {
        frame->Destroy();
        unsetenv("XDG_CACHE_HOME");
    }

    // Puts release JSON for the tag at the latest path, listing the tarball and its signature as
    // /dl/ assets. No asset bodies are put.
    void publish(const std::string& tag, std::optional<std::string> notes = std::nullopt) {
        host.put(latest, sm::test::release_json(tag, notes,
                                                {{tarball, host.base_url() + "/dl/" + tarball},
                                                 {std::string(tarball) + ".minisig", host.base_url() + "/dl/" + tarball + ".minisig"}}));
    }
    // One check to its end.
    void check(bool manual, std::shared_ptr<const harnwick::UpdateConfig> with = nullptr) {
        harnwick::start_check(with ? with : config, frame, manual);
        ASSERT_TRUE(run_until([] { return !harnwick::flow_running(); }, 20s));
        run_for(100ms);
    }

    // Members start in declaration order, and key is made inside dir.path(), so dir must stay
    // above key.
    sm::test::TempDir dir;
    sm::test::MinisignKey key = sm::test::make_minisign_key(dir.path(), "k");
    sm::test::CodeHost host;
    std::shared_ptr<const harnwick::UpdateConfig> config;
    wxFrame* frame = nullptr;
    Answers answers;
};

TEST_F(Flow, WhatEachOutcomeShowsAskedForAndAutomatic) {
    // A copy that differs only in api_root, used by the no-network case.
    auto unreachable = std::make_shared<harnwick::UpdateConfig>(*config);
    unreachable->api_root = "https://127.0.0.1:9";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::shared_ptr<const harnwick::UpdateConfig> config;
        // nullopt means the manual dialog's content is not compared; the loop still requires
        // exactly one dialog.
        std::optional<Shown> manual;  // the automatic check shows nothing at all
    };
    const Case cases[] = {
        {"up to date", [&] { publish("v0.2.70"); }, nullptr, Shown{"Info", "No updates available. Latest version: v0.2.70"}},
        {"blank tag", [&] { publish(" "); }, nullptr, std::nullopt},  // not a version: an error
        {"status", [&] { host.put(latest, "", 503); }, nullptr, Shown{"Error", "The update server returned HTTP error 503."}},
        {"no network", [] {}, unreachable, std::nullopt},
    };
    // All cases share one host. Each arrange overwrites the latest path, so a case depends only on
    // its own arrange; no network ignores the host.
    for (const auto& c : cases) {
        c.arrange();
        answers.shown.clear();
        // The automatic check runs first and must show nothing. The manual check then adds the
        // only dialog.
        check(false, c.config);
        EXPECT_TRUE(answers.shown.empty()) << c.what << ": " << ::testing::PrintToString(answers.shown);
        check(true, c.config);
        ASSERT_EQ(answers.shown.size(), 1u) << c.what;
        if (c.manual) {
            EXPECT_EQ(answers.shown[0], *c.manual) << c.what;
        }
    }
    // After the loop, shown holds the last case's dialog, the no-network error. Its tail is a
    // system reason that varies, so only the prefix and a non-empty remainder are checked.
    EXPECT_EQ(answers.shown[0].title, "Error");
    EXPECT_TRUE(answers.shown[0].text.starts_with("Could not reach the update server: ")) << answers.shown[0].text;
    EXPECT_GT(answers.shown[0].text.size(), std::string("Could not reach the update server: ").size());
    // A blank tag yields the message without the "Latest version" part that the up-to-date case
    // shows.
    EXPECT_EQ(harnwick::up_to_date_text(" "), "No updates available.");
}

TEST_F(Flow, ASecondCheckWhileOneRunsShowsNothing) {
    publish("v0.2.70");
    // The half-second delay keeps the first check running when the second start_check arrives. One
    // dialog and one hit on the latest path show the second check made no request.
    host.set_delay(500ms);
    harnwick::start_check(config, frame, true);
    harnwick::start_check(config, frame, true);  // dropped without a word
    ASSERT_TRUE(run_until([] { return !harnwick::flow_running(); }, 20s));
    run_for(100ms);
    EXPECT_EQ(answers.shown.size(), 1u);
    EXPECT_EQ(host.hits(latest), 1);
}

TEST_F(Flow, DeclinedOfferEndsTheFlowAndComesAgain) {
    // The question is answered with the default wxID_CANCEL. The offer therefore shows once per
    // check, and declining ends the flow before the signature is ever fetched.
    publish("v0.2.71");  // without notes
    check(false);
    check(false);
    // The title is "Update to " plus the tag. Without notes, the text control shows "No release
    // notes provided.".
    const Shown offer{"Update to v0.2.71", "No release notes provided."};
    EXPECT_EQ(answers.shown, (std::vector<Shown>{offer, offer}));
    EXPECT_EQ(host.hits(std::string("/dl/") + tarball + ".minisig"), 0);
}

TEST_F(Flow, CancelledDownloadShowsNothingAndANewCheckStarts) {
    publish("v0.2.71", "## Notes\n\n- one");
    answers.question_answer = wxID_OK;
    // The delay is set only once the offer is accepted. The check itself is answered at once,
    // while the download that follows stays under way long enough for the progress dialog to be
    // found.
    answers.on_question = [&] { host.set_delay(3s); };  // the download stays under way
    harnwick::start_check(config, frame, true);
    wxGenericProgressDialog* progress = nullptr;
    // Polls all top-level windows for up to 10 s until a shown wxGenericProgressDialog appears.
    ASSERT_TRUE(run_until(
        [&] {
            for (wxWindow* w : wxTopLevelWindows)
                if (auto* p = dynamic_cast<wxGenericProgressDialog*>(w); p && p->IsShown()) progress = p;
            return progress != nullptr;
        },
        10s));
    EXPECT_EQ(progress->GetTitle(), "Sundermere Update");
    wxWindow* cancel = progress->FindWindow(wxID_CANCEL);
    ASSERT_TRUE(cancel);
    // Sends a wxEVT_BUTTON with wxID_CANCEL through the button's own handler, as a real click
    // would.
    wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
    click.SetEventObject(cancel);
    cancel->GetEventHandler()->ProcessEvent(click);
    ASSERT_TRUE(run_until([] { return !harnwick::flow_running(); }, 20s));
    run_for(200ms);
    // Only the question was shown, with no box after the cancel. The notes "## Notes\n\n- one"
    // reach the text control as "Notes\n\n- one".
    EXPECT_EQ(answers.shown, (std::vector<Shown>{{"Update to v0.2.71", "Notes\n\n- one"}}));
    EXPECT_FALSE(std::filesystem::exists(dir / "cache" / "sundermere" / "update" / tarball));

    // With the delay removed and the current version published, a manual check reports up to date.
    // This shows the cancelled flow left nothing that blocks a new one.
    host.set_delay(0ms);
    publish("v0.2.70");
    check(true);
    EXPECT_EQ(answers.shown.back(), (Shown{"Info", "No updates available. Latest version: v0.2.70"}));
}

}  // namespace

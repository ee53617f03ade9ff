// The help pages: compiled in as their sources, inflated strictly, written into the private
// folder without following what is planted there, and opened through xdg-open (a stub first on
// PATH that logs what it is given and ends with the status the test chooses).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/dialogs/help.hpp"
#include "platform/folders.hpp"
#include "tests/support/headless_app.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace sm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using help::Page;

// Reads the file as raw bytes; a file that cannot be opened gives an empty string because the
// stream iterators compare equal at once.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream truncates the file and is flushed and closed at the end of the statement,
// so the text is on disk before the next line runs.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Compresses in one Z_FINISH call at level 9. deflateBound sizes the buffer so one call can always
// finish. Negative window_bits gives a raw DEFLATE stream with no header or checksum, while 15
// wraps it in a zlib header and trailer.
std::string deflate(const std::string& text, int window_bits) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Sets (or, with none, unsets) an environment variable for one test and puts the old value back.
struct EnvVar {
    std::string name;
    std::optional<std::string> old;
    // The old value is captured before the change so the destructor can put it back, or unset the
    // variable if it was absent.
    EnvVar(std::string n, const std::optional<std::string>& value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str())) old = v;
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    ~EnvVar() {
        if (old)
            ::setenv(name.c_str(), old->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

// page_bytes must equal the files under data/help byte for byte. The non-empty check keeps a
// missing source file from passing as two equal empty strings.
TEST(HelpPages, CompiledInAsTheirSources) {
    for (Page page : {Page::Guide, Page::Changelog, Page::Licenses}) {
        const std::string name(help::file_name(page));
        SCOPED_TRACE(name);
        const std::string source = read_file(fs::path(SM_SOURCE_DIR) / "data" / "help" / name);
        ASSERT_FALSE(source.empty());
        EXPECT_EQ(help::page_bytes(page), source);
    }
}

TEST(HelpPages, OnlyAWholeRawStreamInflates) {
    std::string big;
    // Numbered lines are added until the text passes 300 KiB, so the compressed stream spans many
    // blocks rather than one short one.
    for (int i = 0; big.size() < 300 * 1024; ++i) big += "line " + std::to_string(i * 7919 % 104729) + "\n";
    const std::string raw = deflate(big, -15);
    auto whole = help::inflate_page(raw);
    ASSERT_TRUE(whole) << whole.error().fmt();
    EXPECT_EQ(*whole, big);  // past the first 32 KiB block

    struct Case {
        const char* what;
        std::string stored;
    };
    // Every case must be refused: inflate_page accepts only a raw stream that ends exactly at its
    // final block, with nothing cut off, nothing trailing and no zlib wrapper.
    const std::vector<Case> broken{
        {"empty", ""},
        {"cut short", raw.substr(0, raw.size() / 2)},
        {"the last byte missing", raw.substr(0, raw.size() - 1)},
        {"bytes after the end", raw + "junk"},
        {"with a zlib header", deflate(big, 15)},
        {"not DEFLATE", std::string(64, '\xff')},
    };
    for (const Case& c : broken) EXPECT_FALSE(help::inflate_page(c.stored)) << c.what;
}

TEST(HelpPages, PrivateFolderUnderTheRuntimeFolderElseTheCache) {
    test::TempDir dir;
    {
        EnvVar run("XDG_RUNTIME_DIR", (dir.path() / "run").string());
        fs::create_directories(dir.path() / "run" / "sundermere");
        // The application's folder already exists with mode 0755; page_folder is expected to
        // narrow it to 0700 rather than fail.
        fs::permissions(dir.path() / "run" / "sundermere", fs::perms(0755));  // too open: tightened
        auto folder = help::page_folder();
        ASSERT_TRUE(folder);
        EXPECT_EQ(*folder, dir.path() / "run" / "sundermere" / "help");
        for (const fs::path& p : {dir.path() / "run" / "sundermere", *folder}) {
            struct stat st{};
            // lstat reports on the entry itself, so a link would show its own mode and owner, not
            // its target's.
            ASSERT_EQ(::lstat(p.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
            EXPECT_EQ(st.st_uid, ::getuid());
        }
    }
    {
        // A link where our folder belongs is refused, never followed.
        EnvVar run("XDG_RUNTIME_DIR", (dir.path() / "run2").string());
        fs::create_directories(dir.path() / "elsewhere");
        fs::create_directories(dir.path() / "run2");
        // The application folder's name is taken by a link to another directory. Refusing it must
        // also leave no "help" folder created through the link.
        fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "run2" / "sundermere");
        EXPECT_FALSE(help::page_folder());
        EXPECT_FALSE(fs::exists(dir.path() / "elsewhere" / "help"));
    }
    {
        // With no runtime folder set, the help folder goes under XDG_CACHE_HOME instead.
        EnvVar run("XDG_RUNTIME_DIR", std::nullopt);
        EnvVar cache("XDG_CACHE_HOME", (dir.path() / "cache").string());
        auto folder = help::page_folder();
        ASSERT_TRUE(folder);
        EXPECT_EQ(*folder, dir.path() / "cache" / "sundermere" / "help");
    }
}

// The application with xdg-open replaced by a stub that logs its argument.
struct HelpOpen : ::testing::Test {
    test::HeadlessApp h;
    test::TempDir stub;
    std::optional<EnvVar> path, run;
    fs::path log, status, folder;

    // The stub shell script appends its first argument to the log and exits with the number in the
    // status file, or 0 when that file is absent. Putting its folder first on PATH makes it the
    // xdg-open that is found, and the runtime folder inside the stub directory fixes where pages
    // are written.
    void SetUp() override {
        ASSERT_TRUE(h.app);
        log = stub.path() / "log";
        status = stub.path() / "status";
        write_file(stub.path() / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() +
                                                 "'\nexit \"$(cat '" + status.string() + "' 2>/dev/null || echo 0)\"\n");
        fs::permissions(stub.path() / "xdg-open", fs::perms(0755));
        path.emplace("PATH", stub.path().string() + ":" + std::getenv("PATH"));
        run.emplace("XDG_RUNTIME_DIR", (stub.path() / "run").string());
        folder = stub.path() / "run" / "sundermere" / "help";
    }
    App& app() { return *h.app; }
    // Lets every opening under way finish and report.
    void settle() {
        // Drains the bridge repeatedly until nothing is pending, allowing up to 10 s, so each
        // opening's file writes and its report have finished before anything is checked.
        EXPECT_TRUE(test::wait_until(
            [&] {
                app().bridge.drain(app());
                return app().bridge.pending() == 0;
            },
            10s));
    }
    // Runs the action and lets its opening finish; gives the message line.
    std::string run_action(ActionKind kind) {
        // The message is cleared first so text left by an earlier action cannot pass as this
        // action's result.
        app().show_message("");
        app().dispatch(Action(kind));
        settle();
        return app().message_text;
    }
    // One line per xdg-open call, holding its argument; no log file yet gives an empty list.
    std::vector<std::string> logged() {
        std::vector<std::string> lines;
        std::ifstream in(log);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
};

// An empty message means success. The guide is written as readme.html and handed to xdg-open, and
// pressing again opens it again after rewriting a copy that was changed.
TEST_F(HelpOpen, F1WritesTheGuideAndOpensItEachTime) {
    const std::string page = (folder / "readme.html").string();
    const std::string source = read_file(fs::path(SM_SOURCE_DIR) / "data" / "help" / "readme.html");
    EXPECT_EQ(run_action(ActionKind::Help), "");
    EXPECT_EQ(read_file(page), source);
    EXPECT_EQ(logged(), std::vector<std::string>{page});

    write_file(page, "an older copy");
    EXPECT_EQ(run_action(ActionKind::Help), "");
    EXPECT_EQ(read_file(page), source);
    EXPECT_EQ(logged(), (std::vector<std::string>{page, page}));

    // A link planted at the name is replaced; what it pointed at is left as it was.
    const fs::path victim = stub.path() / "victim";
    write_file(victim, "keep me");
    fs::remove(page);
    // A link to a file outside the folder now stands at the page's name.
    fs::create_symlink(victim, page);
    EXPECT_EQ(run_action(ActionKind::Help), "");
    EXPECT_FALSE(fs::is_symlink(page));
    EXPECT_EQ(read_file(page), source);
    EXPECT_EQ(read_file(victim), "keep me");
    EXPECT_EQ(logged().size(), 3u);

    // No temporary file stays behind.
    std::vector<std::string> names;
    // Only the page may remain after writing; any temporary name used while writing must be gone.
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"readme.html"});
}

// The project page is handed to xdg-open as its address, with no file written, so the log holds
// the changelog path and then that address.
TEST_F(HelpOpen, ChangelogAndProjectPage) {
    EXPECT_EQ(run_action(ActionKind::ViewChangelog), "");
    EXPECT_EQ(read_file(folder / "changelog.html"),
              read_file(fs::path(SM_SOURCE_DIR) / "data" / "help" / "changelog.html"));
    EXPECT_EQ(run_action(ActionKind::ProjectPage), "");
    EXPECT_EQ(logged(), (std::vector<std::string>{(folder / "changelog.html").string(),
                                                  std::string(help::project_page())}));
}

TEST_F(HelpOpen, FailuresSayCouldNotOpenTheBrowser) {
    // A folder at the page's name: nothing is opened.
    fs::create_directories(folder / "readme.html");
    EXPECT_EQ(run_action(ActionKind::Help), "Could not open the browser");
    EXPECT_TRUE(logged().empty());
    // The failure is also spoken, not only shown on the message line.
    EXPECT_EQ(h.take_said(), (std::vector<speech::Said>{{"Could not open the browser", 10}}));

    // The browser does not start.
    write_file(status, "1");
    EXPECT_EQ(run_action(ActionKind::ViewChangelog), "Could not open the browser");
    EXPECT_EQ(run_action(ActionKind::ProjectPage), "Could not open the browser");
    EXPECT_EQ(logged().size(), 2u);
}

// The licences page is written and opened like the others, but when the browser fails no message
// is shown and nothing is spoken.
TEST_F(HelpOpen, LicencePageFailsQuietly) {
    help::open_licenses(app());
    settle();
    EXPECT_EQ(read_file(folder / "licenses.html"), read_file(fs::path(SM_SOURCE_DIR) / "data" / "help" / "licenses.html"));
    write_file(status, "1");
    app().show_message("");
    help::open_licenses(app());
    settle();
    EXPECT_EQ(logged().size(), 2u);
    EXPECT_EQ(app().message_text, "");
    EXPECT_TRUE(h.take_said().empty());
}

}  // namespace
}  // namespace sm

// The stored files and the data folder: defaults for a missing file, bad files set aside, the
// exact saved form, failed and interrupted saves, and where the data folder is.

#include "core/base/lib.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "core/model/station.hpp"
#include "tests/support/temp_dir.hpp"

namespace sm {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

using Doc = std::vector<Station>;

Doc sample_doc(std::size_t n, const std::string& tag) {
    Doc d;
    for (std::size_t i = 0; i < n; ++i)
        d.push_back(Station{"custom:" + std::to_string(i), tag + " " + std::to_string(i), "http://example.test/" + tag, {}, {}, {}});
    return d;
}

// Loading must not create the file, its folder or any parent. The second load checks that a
// missing parent folder is also treated as "missing" and left uncreated.
TEST(Store, MissingFileGivesDefaultsAndWritesNothing) {
    TempDir dir;
    auto doc = lib::load_json<Doc>(dir / "library.json");
    EXPECT_TRUE(doc.empty());
    EXPECT_TRUE(fs::is_empty(dir.path()));
    auto in_missing_folder = lib::load_json<Doc>(dir / "nope" / "library.json");
    EXPECT_TRUE(in_missing_folder.empty());
    EXPECT_FALSE(fs::exists(dir / "nope"));
}

// Each case gets a fresh folder. A bad file must load as an empty document, be moved to
// "<name>.bad" with its bytes unchanged, and leave no file at the original path.
TEST(Store, BadFilesAreSetAsideWithBadSuffix) {
    const std::pair<const char*, std::string> cases[] = {
        {"empty file", ""},
        {"only white space", " \n "},
        {"byte-order mark", "\xEF\xBB\xBF[]"},
        {"text after the document", "[] x"},
        {"duplicate key", R"([{"id":"a","id":"b","name":"n","url":"u"}])"},
        {"nesting past the limit", std::string(200, '[') + std::string(200, ']')},
        {"wrong shape", R"({"id":"a"})"},
    };
    for (const auto& [name, text] : cases) {
        TempDir dir;
        auto path = dir / "library.json";
        // An older ".bad" copy is placed first. This shows that setting a file aside overwrites an
        // existing copy rather than failing or keeping the old one.
        write_file(lib::with_name_suffix(path, ".bad"), "older bad copy");
        write_file(path, text);
        auto doc = lib::load_json<Doc>(path);
        EXPECT_TRUE(doc.empty()) << name;
        EXPECT_FALSE(fs::exists(path)) << name;
        EXPECT_EQ(read_file(dir / "library.json.bad"), text) << name << ": the newest bad copy replaces the older";
    }
}

TEST(Store, TrailingWhiteSpaceIsAccepted) {
    TempDir dir;
    auto path = dir / "library.json";
    // Spaces, CR, tab and LF after the document are accepted. This is unlike the "[] x" case
    // above, where any other text after the document makes the file bad.
    write_file(path, json::to_text(sample_doc(2, "a")) + " \r\n\t\n");
    EXPECT_EQ(lib::load_json<Doc>(path), sample_doc(2, "a"));
    EXPECT_FALSE(fs::exists(dir / "library.json.bad"));
}

// The file is parsed as it is read, a piece at a time: a document many pieces
// long loads whole, and a fault far into it still sets the file aside.
TEST(Store, FileOfManyReadsLoadsWholeOrIsSetAside) {
    const Doc doc = sample_doc(3000, "a");
    const std::string text = json::to_text(doc);
    // This guards that 3000 stations still serialise to more than 262144 bytes. That keeps the
    // document longer than several read pieces.
    ASSERT_GT(text.size(), 4u * 65536);
    {
        TempDir dir;
        write_file(dir / "library.json", text);
        EXPECT_EQ(lib::load_json<Doc>(dir / "library.json"), doc);
        EXPECT_FALSE(fs::exists(dir / "library.json.bad"));
    }
    std::string late_nul = text;
    late_nul[text.rfind("http://")] = '\0';
    const std::pair<const char*, std::string> bad[] = {
        {"NUL byte after the document", text + std::string(1, '\0')},
        {"NUL byte inside the last string", late_nul},
        {"cut short", text.substr(0, text.size() - 1)},
        {"wrong shape late in the file", text.substr(0, text.size() - 1) + ", 5]"},
    };
    for (const auto& [name, broken] : bad) {
        TempDir dir;
        write_file(dir / "library.json", broken);
        EXPECT_TRUE(lib::load_json<Doc>(dir / "library.json").empty()) << name;
        EXPECT_EQ(read_file(dir / "library.json.bad"), broken) << name;
    }
}

TEST(Store, UnreadableFileIsSetAside) {
    TempDir dir;
    auto path = dir / "library.json";
    // Because it is a folder, the whole folder is renamed to "library.json.bad" as well.
    fs::create_directory(path);  // reading a folder fails with something other than "missing"
    EXPECT_TRUE(lib::load_json<Doc>(path).empty());
    EXPECT_TRUE(fs::is_directory(dir / "library.json.bad"));
}

// The "sub" folder does not exist yet, so saving must create it. The saved text must match
// json::to_text exactly, end at the closing ']' with no line break, and leave no ".tmp" file
// behind.
TEST(Store, SaveWritesPrettyFormWithoutFinalLineBreak) {
    TempDir dir;
    auto path = dir / "sub" / "library.json";
    ASSERT_TRUE(lib::save_json(path, sample_doc(1, "a")));
    std::string text = read_file(path);
    EXPECT_EQ(text, json::to_text(sample_doc(1, "a")));
    EXPECT_EQ(text.back(), ']');
    EXPECT_FALSE(fs::exists(dir / "sub" / "library.json.tmp"));
}

TEST(Store, FailedSaveKeepsOldFileAndNextSaveSucceeds) {
    TempDir dir;
    auto path = dir / "settings.json";
    ASSERT_TRUE(lib::save_json(path, sample_doc(1, "old")));
    auto tmp = lib::with_name_suffix(path, ".tmp");
    // With a folder at the temporary path, the write fails before the real file is touched. The
    // result must then report an Io error with a non-empty message.
    fs::create_directory(tmp);  // root ignores permissions; a folder cannot be opened for writing
    auto r = lib::save_json(path, sample_doc(1, "new"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_FALSE(r.error().fmt().empty());
    EXPECT_EQ(lib::load_json<Doc>(path), sample_doc(1, "old"));
    // Once the obstacle is removed, the same save succeeds. A failed save therefore leaves nothing
    // that blocks later saves.
    fs::remove(tmp);
    ASSERT_TRUE(lib::save_json(path, sample_doc(1, "new")));
    EXPECT_EQ(lib::load_json<Doc>(path), sample_doc(1, "new"));
}

// Deleting the whole data folder between saves must not make the next save fail; it recreates the
// folder.
TEST(Store, SaveRecreatesDeletedDataFolder) {
    TempDir dir;
    auto data = dir / "data";
    ASSERT_TRUE(lib::save_json(data / "library.json", sample_doc(1, "a")));
    fs::remove_all(data);
    ASSERT_TRUE(lib::save_json(data / "library.json", sample_doc(1, "b")));
    EXPECT_EQ(lib::load_json<Doc>(data / "library.json"), sample_doc(1, "b"));
}

TEST(Store, NameSuffixIsAppended) {
    EXPECT_EQ(lib::with_name_suffix("/d/library.json", ".tmp"), fs::path("/d/library.json.tmp"));
    EXPECT_EQ(lib::with_name_suffix("library.json", ".bad"), fs::path("library.json.bad"));
    // "/d/" has an empty file name, so the suffix alone becomes the name.
    EXPECT_EQ(lib::with_name_suffix("/d/", ".tmp"), fs::path("/d/.tmp"));
}

// Each row sets up a fresh program folder. A real "data" folder or a plain "portable.txt" file
// selects "<exe>/data". A file named "data" or a folder named "portable.txt" does not. With no
// roaming folder known, "<exe>/data" is used as well.
TEST(DataFolder, ChoiceTable) {
    struct Case {
        const char* name;
        bool data_folder, data_file, portable_file, portable_folder, roaming;
        const char* expected;  // relative to the program folder, or "roaming"
    };
    const Case cases[] = {
        {"data folder wins over roaming", true, false, false, false, true, "data"},
        {"portable.txt file", false, false, true, false, true, "data"},
        {"portable.txt as a folder does not count", false, false, false, true, true, "roaming"},
        {"a file named data does not count", false, true, false, false, true, "roaming"},
        {"plain per-user install", false, false, false, false, true, "roaming"},
        {"unknown roaming folder", false, false, false, false, false, "data"},
    };
    for (const auto& c : cases) {
        TempDir exe;
        if (c.data_folder) fs::create_directory(exe / "data");
        if (c.data_file) write_file(exe / "data", "x");
        if (c.portable_file) write_file(exe / "portable.txt", "");
        if (c.portable_folder) fs::create_directory(exe / "portable.txt");
        std::optional<fs::path> roaming;
        if (c.roaming) roaming = fs::path("/home/u/.config");
        fs::path got = lib::choose_data_dir(exe.path(), roaming);
        // The roaming choice appends "Sundermere" to the given roaming folder.
        fs::path want = std::string(c.expected) == "roaming" ? fs::path("/home/u/.config/Sundermere") : exe / "data";
        EXPECT_EQ(got, want) << c.name;
        // In the portable.txt case no "data" folder existed beforehand. Finding one afterwards
        // would mean choose_data_dir created it.
        EXPECT_FALSE(c.portable_file && fs::exists(exe / "data")) << c.name << ": choosing creates nothing";
    }
}

// First run depends only on whether library.json exists, not on whether it is valid. Once
// load_json sets the garbage aside, the folder counts as a first run again.
TEST(DataFolder, FirstRunFollowsLibraryFile) {
    TempDir dir;
    EXPECT_TRUE(lib::is_first_run(dir.path()));
    write_file(dir / "library.json", "garbage");
    EXPECT_FALSE(lib::is_first_run(dir.path()));
    (void)lib::load_json<Doc>(dir / "library.json");  // set aside
    EXPECT_TRUE(lib::is_first_run(dir.path()));
}

TEST(DataFolder, ExeDirIsTheTestProgramsFolder) {
    EXPECT_TRUE(fs::exists(lib::exe_dir() / "core_base_lib_test"));
}

// Saving is the only protection of the user's library: a process killed at any
// moment must leave a file that parses and holds the old or the new content.
TEST(StoreReliability, KilledWhileSavingLeavesOldOrNewContent) {
    TempDir dir;
    auto path = dir / "library.json";
    // Both documents are large, so each save takes long enough to be killed partway. Their
    // different sizes mean a torn mix of the two cannot equal either.
    const Doc a = sample_doc(3000, "alpha"), b = sample_doc(2500, "beta");
    ASSERT_TRUE(lib::save_json(path, a));
    // A fixed seed makes the sequence of kill delays the same on every run.
    std::mt19937 rng(12345);
    for (int round = 0; round < 25; ++round) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child alternates saving b and a forever and never returns. Only SIGKILL ends it,
            // at an arbitrary point in a save.
            for (int i = 0;; ++i) (void)lib::save_json(path, i % 2 ? a : b);
        }
        usleep(std::uniform_int_distribution<int>(1000, 60000)(rng));
        kill(pid, SIGKILL);
        int status = 0;
        // The child is reaped before the file is read, so no save can still be in progress.
        waitpid(pid, &status, 0);
        auto text = read_file(path);
        // json::from_text is used directly rather than load_json. A broken file then fails the
        // assertion instead of being set aside and read as an empty document.
        auto doc = json::from_text<Doc>(text);
        ASSERT_TRUE(doc) << "round " << round << ": " << doc.error();
        EXPECT_TRUE(*doc == a || *doc == b) << "round " << round;
    }
}

}  // namespace
}  // namespace sm

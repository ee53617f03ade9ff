// The signed download against a loopback code host, with keys and signatures made by
// minisign at test time, and the unpacking of what it verified.

#include "harnwick/download.hpp"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stop_token>
#include <thread>

#include "brindle/progress.hpp"
#include "tests/support/code_host.hpp"
#include "tests/support/no_proxy.hpp"
#include "tests/support/private_mounts.hpp"
#include "tests/support/release_kit.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using harnwick::UpdateError;
using K = harnwick::UpdateError::Kind;

constexpr const char* tarball = "Sundermere-linux-x86_64.tar.gz";

// lstat reports a link itself rather than its target. Masking with 07777 keeps the permission,
// set-id and sticky bits and drops the file type. If lstat fails, the zeroed struct gives 0.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

class Download : public ::testing::Test {
protected:
    // Keys are made once for the whole suite in a shared temp dir. config trusts only key_a; key_b
    // is a well-formed key it never trusts.
    static void SetUpTestSuite() {
        keys_dir = new sm::test::TempDir;
        key_a = sm::test::make_minisign_key(keys_dir->path(), "a");
        key_b = sm::test::make_minisign_key(keys_dir->path(), "b");
    }
    static void TearDownTestSuite() { delete keys_dir; }

    void SetUp() override {
        ASSERT_FALSE(key_a.public_key.empty()) << "minisign made no key";
        sm::test::clear_proxy_env();
        // update_dir() below is built from this cache root.
        setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        fs::create_directories(root / "app");
        sm::test::write_file(root / "app" / "sundermere", "old program");
        // The release tree has a 0755 script and a 0640 data file. It is packed into root/tarball,
        // and bytes keeps the packed file to serve and compare.
        fs::create_directories(root / "release" / "data");
        sm::test::write_file(root / "release" / "sundermere", "#!/bin/sh\necho new\n");
        fs::permissions(root / "release" / "sundermere", static_cast<fs::perms>(0755));
        sm::test::write_file(root / "release" / "data" / "readme.txt", "notes");
        fs::permissions(root / "release" / "data" / "readme.txt", static_cast<fs::perms>(0640));
        ASSERT_TRUE(sm::test::make_tarball(root / "release", root / tarball));
        bytes = sm::test::read_file(root / tarball);

        config.asset_name = config.app_name = "Sundermere";
        config.user_agent = "Sundermere/0.2.70";
        config.public_key = key_a.public_key;
        config.ca_file = host.ca_file();
        config.program = root / "app" / "sundermere";
        info.asset_file = tarball;
        info.signature_file = std::string(tarball) + ".minisig";
        info.asset_url = host.base_url() + "/dl/" + tarball;
        info.signature_url = host.base_url() + "/dl/" + tarball + ".minisig";
        // By default, the host serves the tarball and a non-legacy key_a signature, so download()
        // succeeds unless a test changes one of them.
        host.put(std::string("/dl/") + tarball, bytes);
        sign(key_a, false);
    }
    void TearDown() override { unsetenv("XDG_CACHE_HOME"); }

    void sign(const sm::test::MinisignKey& key, bool legacy) {
        host.put(std::string("/dl/") + tarball + ".minisig", sm::test::minisign_sign(key, root / tarball, legacy));
    }
    // Uses whatever state holds now. Tests that download more than once replace state first, so
    // done and total start from zero.
    harnwick::Outcome<fs::path> download() { return harnwick::download_and_verify(config, info, *state); }
    fs::path update_dir() const { return root / "cache" / "sundermere" / "update"; }
    int tarball_hits() const { return host.hits(std::string("/dl/") + tarball); }

    static inline sm::test::TempDir* keys_dir = nullptr;
    static inline sm::test::MinisignKey key_a, key_b;
    sm::test::TempDir root;
    sm::test::CodeHost host;
    std::string bytes;
    harnwick::UpdateConfig config;
    harnwick::UpdateInfo info;
    std::shared_ptr<brindle::ProgressState> state = brindle::ProgressState::create();
};

TEST_F(Download, PrehashedAndLegacySignaturesOfTheKeyVerify) {
    // Both signature forms of key_a must be taken. The file is 0600 and both cache folders are
    // 0700, no .tmp is left, and done and total equal the tarball's length.
    for (bool legacy : {false, true}) {
        sign(key_a, legacy);
        state = brindle::ProgressState::create();
        auto path = download();
        ASSERT_TRUE(path) << path.error().message;
        EXPECT_EQ(*path, update_dir() / tarball);
        EXPECT_EQ(sm::test::read_file(*path), bytes);
        EXPECT_EQ(mode_of(*path), 0600u);
        EXPECT_EQ(mode_of(update_dir()), 0700u);
        EXPECT_EQ(mode_of(update_dir().parent_path()), 0700u);
        EXPECT_FALSE(fs::exists(update_dir() / (std::string(tarball) + ".tmp")));
        EXPECT_EQ(state->done.load(), bytes.size());
        EXPECT_EQ(state->total.load(), bytes.size());
    }
    // Two requests per download, four in all. In each pair the signature comes before the tarball,
    // and requests[1], the first tarball request, carries the configured User-Agent.
    const auto requests = host.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].target, std::string("/dl/") + tarball + ".minisig");  // the signature first
    EXPECT_EQ(requests[1].headers.find("User-Agent")->second, "Sundermere/0.2.70");
}

// A refused file leaves nothing of itself in the cache; an earlier verified one stays.
TEST_F(Download, AnotherKeysSignatureFailsAndKeepsTheEarlierFile) {
    fs::create_directories(update_dir());
    sm::test::write_file(update_dir() / tarball, "an earlier verified download");
    sign(key_b, false);
    auto failed = download();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, K::Security);
    EXPECT_TRUE(failed.error().message.starts_with("Signature verification failed: ")) << failed.error().message;
    EXPECT_EQ(sm::test::read_file(update_dir() / tarball), "an earlier verified download");
    EXPECT_FALSE(fs::exists(update_dir() / (std::string(tarball) + ".tmp")));

    // A signature whose trusted comment was changed fails too.
    std::string sig = sm::test::minisign_sign(key_a, root / tarball);
    // "\ntrusted comment: " is 1 + 17 = 18 characters, so find + 18 is the first character of the
    // comment's text. Replacing it breaks the signature over that comment.
    sig.replace(sig.find("\ntrusted comment: ") + 18, 1, "X");
    host.put(std::string("/dl/") + tarball + ".minisig", sig);
    failed = download();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, K::Security);
    EXPECT_FALSE(fs::exists(update_dir() / (std::string(tarball) + ".tmp")));
}

// A trusted comment that names a file must name the release file (A-Z of any case): another
// architecture's tarball, rightly signed, is not taken under this name.
TEST_F(Download, TheSignatureMustBeForThisFile) {
    // Signing these copies gives a valid key_a signature over identical bytes, whose trusted
    // comment names the copy's file instead of the release file.
    fs::create_directories(root / "other");
    const auto other = root / "other" / "Sundermere-linux-aarch64.tar.gz";
    fs::copy_file(root / tarball, other);
    const auto same_case = root / "other" / "SUNDERMERE-linux-X86_64.tar.gz";
    fs::copy_file(root / tarball, same_case);
    struct Case {
        const char* what;
        std::string signature;
        bool taken;
    };
    // The fourth argument sets the trusted comment. "file:x.tar.gz" after a tab names another
    // file, and an empty "file:" is refused too. "filename:x" is not the file field, so that
    // comment names no file and is taken.
    const Case cases[] = {
        {"signed as another file", sm::test::minisign_sign(key_a, other), false},
        {"signed as another file, legacy", sm::test::minisign_sign(key_a, other, true), false},
        {"a file named after other fields", sm::test::minisign_sign(key_a, root / tarball, false, "timestamp:1\tfile:x.tar.gz"), false},
        {"an empty file name", sm::test::minisign_sign(key_a, root / tarball, false, "file:"), false},
        {"signed as this file", sm::test::minisign_sign(key_a, root / tarball), true},
        {"this file in other letter case", sm::test::minisign_sign(key_a, same_case), true},
        {"a comment naming no file", sm::test::minisign_sign(key_a, root / tarball, false, "release 0.2.71\tfilename:x"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.signature.empty());
        host.put(std::string("/dl/") + tarball + ".minisig", c.signature);
        state = brindle::ProgressState::create();
        auto path = download();
        if (c.taken) {
            ASSERT_TRUE(path) << path.error().message;
            // The taken file is removed, so a later refused case can check that nothing sits at
            // the final name.
            fs::remove(*path);
        } else {
            ASSERT_FALSE(path);
            EXPECT_EQ(path.error().kind, K::Security);
            EXPECT_EQ(path.error().message, "Signature verification failed: the signature is for another file");
            EXPECT_FALSE(fs::exists(update_dir() / tarball));
            EXPECT_FALSE(fs::exists(update_dir() / (std::string(tarball) + ".tmp")));
        }
    }
}

// An answer past the size cap stops the download and leaves nothing in the cache, whether its
// size was announced or not.
TEST_F(Download, AnAnswerPastTheCapLeavesNothing) {
    // The cap is one byte below the tarball. The first pass serves it as put in SetUp; the second
    // serves it chunked, so the size is only found while it arrives.
    config.max_package = bytes.size() - 1;
    for (bool chunked : {false, true}) {
        if (chunked) host.put_chunked(std::string("/dl/") + tarball, bytes);
        auto failed = download();
        ASSERT_FALSE(failed) << chunked;
        EXPECT_EQ(failed.error().kind, K::Transport) << chunked;
        EXPECT_FALSE(fs::exists(update_dir() / (std::string(tarball) + ".tmp"))) << chunked;
        EXPECT_FALSE(fs::exists(update_dir() / tarball)) << chunked;
    }
}

// A download that fails once its file was begun (an HTTP error, an answer cut short, a cancel
// while it arrives) leaves no part of it in the cache; an earlier verified file stays.
TEST_F(Download, AFailedDownloadLeavesNoPartOfIt) {
    const std::string path = std::string("/dl/") + tarball;
    // 256 KiB, served half at a time. The fixture's valid signature is still served first, so each
    // failure happens while the tarball comes in.
    const std::string body(256 * 1024, 'r');
    struct Case {
        const char* what;
        std::function<void()> arrange;
        K kind;
        bool cancel = false;
    };
    const Case cases[] = {
        {"an HTTP error", [&] { host.put(path, "server error", 500); }, K::HttpStatus},
        {"an answer cut short", [&] { host.put_partial(path, body, body.size() / 2, false); }, K::Transport},
        {"cancelled while it arrives", [&] { host.put_partial(path, body, body.size() / 2, true); }, K::Cancelled, true},
    };
    fs::create_directories(update_dir());
    sm::test::write_file(update_dir() / tarball, "an earlier verified download");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        state = brindle::ProgressState::create();
        std::jthread canceller;
        if (c.cancel)
            canceller = std::jthread([s = state](std::stop_token stop) {
                while (!stop.stop_requested() && s->done.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                s->cancelled = true;
            });
        auto failed = download();
        // Move-assigning an empty jthread requests stop and joins the old thread before the state
        // is examined.
        canceller = {};
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, c.kind) << failed.error().message;
        if (c.cancel) {
            EXPECT_GT(state->done.load(), 0u);  // it was cut off in the middle
        }
        EXPECT_FALSE(fs::exists(update_dir() / (std::string(tarball) + ".tmp")));
        EXPECT_EQ(sm::test::read_file(update_dir() / tarball), "an earlier verified download");
    }
}

// A disk that fills up under the download (a small tmpfs for the cache, in a mount namespace of
// a child's own): the system's reason, and the disk given back whole.
TEST_F(Download, AFullDiskIsGivenBack) {
    // 512 KiB is served into a cache mounted as a 256k tmpfs. A failed mount's message is returned
    // as the fault text, and a missing namespace comes back empty and skips the test.
    host.put(std::string("/dl/") + tarball, std::string(512 * 1024, 'r'));
    const auto faults = sm::test::in_private_mounts([&] {
        if (auto no = sm::test::mount_tmpfs(root / "cache", "size=256k"); !no.empty()) return no;
        // Equal free block counts before and after show that the partial file's space was
        // released.
        struct statvfs before {}, after {};
        statvfs((root / "cache").c_str(), &before);
        auto failed = download();
        statvfs((root / "cache").c_str(), &after);
        std::string faults;
        if (failed) return std::string("taken\n");
        if (failed.error().kind != K::FileError || failed.error().message != "Failed to write file: No space left on device")
            faults += "failed with: " + failed.error().message + "\n";
        if (fs::exists(update_dir() / (std::string(tarball) + ".tmp"))) faults += "the part stays\n";
        if (after.f_bfree != before.f_bfree) faults += "the disk stays fuller\n";
        return faults;
    });
    if (!faults) GTEST_SKIP() << "no mount namespace for a small disk here";
    EXPECT_EQ(*faults, "");
}

// A file that cannot be read back is a file error, not a failed signature.
TEST_F(Download, AFileThatCannotBeReadBackIsAFileError) {
    // verify_file returns an error or nothing, and nothing means verified. The last line checks
    // the real tarball that way.
    auto key = harnwick::parse_public_key(key_a.public_key);
    auto signature = harnwick::parse_signature(sm::test::minisign_sign(key_a, root / tarball));
    ASSERT_TRUE(key && signature);
    struct Case {
        const char* what;
        fs::path path;
        std::string message;
    };
    fs::create_directories(root / "a folder");
    // Each message ends with the system's reason for the failed read.
    const Case cases[] = {
        {"a folder", root / "a folder", "Failed to read file for verification: Is a directory"},
        {"nothing there", root / "missing", "Failed to read file for verification: No such file or directory"},
    };
    for (const auto& c : cases) {
        auto failed = harnwick::verify_file(*key, *signature, c.path, tarball);
        ASSERT_TRUE(failed) << c.what;
        EXPECT_EQ(failed->kind, K::FileError) << c.what;
        EXPECT_EQ(failed->message, c.message) << c.what;
    }
    EXPECT_FALSE(harnwick::verify_file(*key, *signature, root / tarball, tarball));
}

TEST_F(Download, BrokenKeyOrSignatureCostsNoDownload) {
    struct Case {
        const char* what;
        std::string key;
        std::optional<std::string> signature;  // none: 404
        UpdateError::Kind kind;
        std::string prefix;
    };
    // The two key cases also serve no signature. They still fail as Security rather than 404, so
    // the key is judged before any request, and the other cases fail on the signature before the
    // tarball is asked.
    const Case cases[] = {
        {"key not base64", "RWQ***", std::nullopt, K::Security, "Invalid public key: "},
        {"key too short", "RWRmuGipdvtmWw==", std::nullopt, K::Security, "Invalid public key: "},
        {"signature 404", key_a.public_key, std::nullopt, K::HttpStatus, ""},
        {"signature text", key_a.public_key, std::string("untrusted comment: x\nnot a signature\n"), K::Security, "Invalid signature: "},
        {"signature too long", key_a.public_key, std::string(200 * 1024, 'a'), K::Transport, "Failed to read signature: "},
    };
    for (const auto& c : cases) {
        config.public_key = c.key;
        if (c.signature) host.put(std::string("/dl/") + tarball + ".minisig", *c.signature);
        else host.remove(std::string("/dl/") + tarball + ".minisig");
        auto failed = download();
        ASSERT_FALSE(failed) << c.what;
        EXPECT_EQ(failed.error().kind, c.kind) << c.what;
        if (c.kind == K::HttpStatus) {
            EXPECT_EQ(failed.error().status, 404) << c.what;
        }
        EXPECT_TRUE(failed.error().message.starts_with(c.prefix)) << c.what << ": " << failed.error().message;
    }
    EXPECT_EQ(tarball_hits(), 0);
    EXPECT_FALSE(fs::exists(update_dir() / tarball));
}

TEST_F(Download, CancelledBeforeTheFileIsAsked) {
    // With cancelled set before the call, the result is Cancelled and the tarball is never
    // requested.
    state->cancelled = true;
    auto failed = download();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, K::Cancelled);
    EXPECT_EQ(tarball_hits(), 0);
}

TEST_F(Download, UnannouncedSizeStaysUnknown) {
    host.put_chunked(std::string("/dl/") + tarball, bytes);
    auto path = download();
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(state->done.load(), bytes.size());
    // A chunked answer announces no size, so total stays 0 while done counts every byte.
    EXPECT_EQ(state->total.load(), 0u);
}

// The file takes the name the release files were chosen by: an address's tail can be
// empty, "." or "..", none of which may name a file.
TEST_F(Download, FileNamedAsChosenWhateverTheAddressEndsIn) {
    for (std::string tail : {"/dl/", "/dl/x/..", "/dl/."}) {
        // The body for the "/dl/x/.." tail is put at "/dl". In every case the file lands at the
        // chosen name, and the folder holds that one entry at the end.
        host.put(tail == "/dl/x/.." ? "/dl" : tail, bytes);
        info.asset_url = host.base_url() + tail;
        auto path = download();
        ASSERT_TRUE(path) << tail << ": " << path.error().message;
        EXPECT_EQ(*path, update_dir() / tarball) << tail;
        EXPECT_EQ(sm::test::read_file(*path), bytes);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(update_dir()), fs::directory_iterator()), 1);
}

TEST_F(Download, PlantedLinksAreNeverFollowed) {
    sm::test::write_file(root / "target", "keep");
    fs::create_directories(update_dir());
    // A link planted at the .tmp name is replaced rather than written through, so its target keeps
    // "keep".
    fs::create_symlink(root / "target", update_dir() / (std::string(tarball) + ".tmp"));
    auto path = download();
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(sm::test::read_file(root / "target"), "keep");

    // A link in place of the cache folder is refused before the file is asked.
    fs::remove_all(root / "cache" / "sundermere");
    fs::create_directories(root / "elsewhere");
    fs::create_symlink(root / "elsewhere", root / "cache" / "sundermere");
    const int before = tarball_hits();
    auto failed = download();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, K::FileError);
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
    EXPECT_EQ(tarball_hits(), before);
}

// A packaged install (a folder the user cannot write) is refused before anything is fetched.
// Tests run as root, who can write anywhere: the check runs in a child as nobody.
TEST_F(Download, UnwritableProgramFolderFailsBeforeAnyRequest) {
    // root is made 0755 so the child can reach app, while app itself is 0555.
    fs::permissions(root.path(), static_cast<fs::perms>(0755));
    fs::permissions(root / "app", static_cast<fs::perms>(0555));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // As root, the child drops to the nobody ids, and exit 90 marks a failed drop. _exit skips
        // the atexit handlers and static destructors the child shares with the parent.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
        auto failed = harnwick::download_and_verify(config, info, *state);
        // 0 only for a FileError with the folder message. The parent then also expects the host to
        // have recorded no request.
        _exit(!failed && failed.error().kind == K::FileError &&
                      failed.error().message.starts_with("The program's folder cannot be written: ")
                  ? 0
                  : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(host.requests().empty());
}

// Tarballs made entry by entry, hostile ones among them.
struct Entry {
    // A regular 0644 file by default. With hard set, link names the hard link's target; otherwise
    // a non-empty link makes a symlink.
    std::string name;
    unsigned type = AE_IFREG;
    std::string content = {};
    std::string link = {};
    bool hard = false;
    unsigned mode = 0644;
};

// Writes a gzip-filtered restricted pax tar with the entries in the given order. Each entry's size
// is its content's length, and data is written only when there is content.
void write_tar(const fs::path& out, const std::vector<Entry>& entries) {
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_filename(a, out.c_str());
    for (const auto& e : entries) {
        archive_entry* en = archive_entry_new();
        archive_entry_set_pathname(en, e.name.c_str());
        archive_entry_set_filetype(en, e.type);
        archive_entry_set_perm(en, e.mode);
        if (e.hard) archive_entry_set_hardlink(en, e.link.c_str());
        else if (!e.link.empty()) archive_entry_set_symlink(en, e.link.c_str());
        archive_entry_set_size(en, static_cast<la_int64_t>(e.content.size()));
        archive_write_header(a, en);
        if (!e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(en);
    }
    archive_write_close(a);
    archive_write_free(a);
}

TEST(Unpack, KeepsModesAndTheTarball) {
    sm::test::TempDir dir;
    fs::create_directories(dir / "update");
    const auto tar = dir / "update" / "r.tar.gz";
    // The set-uid 04755 file must come out 0755. "./data.txt" lands as data.txt, and
    // "bin//./tool/" lands as bin/tool with 0750. Reading bin/tool/run through its relative link
    // yields "x".
    write_tar(tar, {{"bin", AE_IFDIR, "", "", false, 0755},
                    {"bin/run", AE_IFREG, "#!/bin/sh\n", "", false, 04755},
                    {"./data.txt", AE_IFREG, "text", "", false, 0600},
                    {"bin/same", AE_IFREG, "", "bin/run", true},
                    {"lib", AE_IFLNK, "", "bin"},
                    {"bin//./tool/", AE_IFDIR, "", "", false, 0750},
                    {"bin/tool/run", AE_IFLNK, "", "./tool-run"},
                    {"bin/tool/tool-run", AE_IFREG, "x", "", false, 0700}});
    auto staged = harnwick::unpack_release(tar);
    ASSERT_TRUE(staged) << staged.error().message;
    // Unpacking goes to a "staging" folder beside the tarball.
    EXPECT_EQ(*staged, dir / "update" / "staging");
    EXPECT_EQ(mode_of(*staged / "bin" / "run"), 0755u);  // no set-id bit
    EXPECT_EQ(mode_of(*staged / "data.txt"), 0600u);
    EXPECT_EQ(sm::test::read_file(*staged / "bin" / "same"), "#!/bin/sh\n");
    EXPECT_EQ(fs::read_symlink(*staged / "lib"), "bin");
    EXPECT_EQ(mode_of(*staged / "bin" / "tool"), 0750u);
    EXPECT_EQ(sm::test::read_file(*staged / "bin" / "tool" / "run"), "x");
    EXPECT_TRUE(fs::exists(tar));  // the install removes it, or keeps it for unpacking by hand
}

TEST(Unpack, RefusesWhatLeadsOutAndStopsAtItsLimits) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        harnwick::UnpackLimits limits = {};
    };
    // In each case, dir/outside is a sibling of update, and dir/escape is where the dot-dot names
    // would land. A refusal must leave both as they were and create no staging folder.
    const Case cases[] = {
        {"absolute name", {{"/tmp/harnwick-escape"}}},
        {"dot dot", {{"../escape", AE_IFREG, "x"}}},
        {"dot dot inside", {{"a/../../escape", AE_IFREG, "x"}}},
        {"link to an absolute path", {{"l", AE_IFLNK, "", "/etc"}}},
        {"link climbing out", {{"a/l", AE_IFLNK, "", "../../etc"}}},
        // Names are judged as the file system reads them: "a/./l", "a//l" and "a/l/" are all a/l.
        {"link named with a dot part", {{"a/./l", AE_IFLNK, "", "../../outside"}}},
        {"link named with a double slash", {{"a//l", AE_IFLNK, "", "../../outside"}}},
        {"link named with a trailing slash", {{"a/l/", AE_IFLNK, "", "../../outside"}}},
        {"link climbing by dot parts", {{"a/./././l", AE_IFLNK, "", "../../../../outside"}}},
        // Each link alone looks inside; through the first, the second leads out.
        {"a chain of links", {{"a", AE_IFDIR, "", "", false, 0755}, {"a/b", AE_IFLNK, "", ".."}, {"c", AE_IFLNK, "", "a/b/.."}}},
        {"a link up a level that stays inside", {{"a", AE_IFDIR, "", "", false, 0755}, {"a/l", AE_IFLNK, "", "../x"}}},
        {"hard link out by a dot part", {{"h", AE_IFREG, "", "./a/../../outside", true}}},
        {"file through a link", {{"l", AE_IFLNK, "", "."}, {"l/x", AE_IFREG, "x"}}},
        {"hard link out", {{"h", AE_IFREG, "", "../outside", true}}},
        {"device", {{"dev", AE_IFCHR}}},
        {"fifo", {{"fifo", AE_IFIFO}}},
        {"too many bytes", {{"a", AE_IFREG, std::string(3000, 'a')}, {"b", AE_IFREG, std::string(3000, 'b')}}, {5000, 100}},
        {"too many entries", {{"a", AE_IFREG, "1"}, {"b", AE_IFREG, "2"}, {"c", AE_IFREG, "3"}}, {1 << 20, 2}},
    };
    for (const auto& c : cases) {
        sm::test::TempDir dir;
        fs::create_directories(dir / "update");
        sm::test::write_file(dir / "outside", "keep");
        const auto tar = dir / "update" / "r.tar.gz";
        write_tar(tar, c.entries);
        auto refused = harnwick::unpack_release(tar, c.limits);
        if (refused) {
            ADD_FAILURE() << c.what << ": taken";
            continue;
        }
        EXPECT_EQ(refused.error().kind, K::FileError) << c.what;
        EXPECT_FALSE(fs::exists(dir / "update" / "staging")) << c.what;
        EXPECT_FALSE(fs::exists(dir / "escape")) << c.what;
        EXPECT_FALSE(fs::exists("/tmp/harnwick-escape")) << c.what;
        EXPECT_EQ(sm::test::read_file(dir / "outside"), "keep") << c.what;
    }
}

}  // namespace

// Playlist export and import behind the file dialogs: counts, messages, targets, round trips, and
// hostile files (endless, oversized, huge) refused or read in bounded memory.

#include "app/main_window/playlist_files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/net/import.hpp"
#include "tests/support/hostile.hpp"
#include "tests/support/memory.hpp"
#include "tests/support/stations.hpp"
#include "tests/support/temp_dir.hpp"

namespace sm::playlist_files {
namespace {

using test::st;

Folder folder(std::string name, std::vector<Station> stations, std::vector<Folder> folders = {}) {
    return Folder{std::move(name), std::move(stations), std::move(folders)};
}

const Collection* named(const Library& lib, std::string_view name) {
    for (const Collection& c : lib.collections)
        if (c.name == name) return &c;
    return nullptr;
}

TEST(PlaylistExport, CountsEveryStationAndWritesM3uWhateverTheName) {
    test::TempDir dir;
    std::vector<Station> top{st("a"), st("b")};
    std::vector<Folder> folders{folder("Rock", {st("c"), st("a")}, {folder("Classic", {st("d")}, {folder("Deep", {st("e")})})})};
    EXPECT_EQ(export_to(dir / "Rock.pls", top, folders), "Exported 6");
    std::string text = test::read_file(dir / "Rock.pls");
    EXPECT_TRUE(text.starts_with("#EXTM3U")) << text;
    EXPECT_EQ(text.find("[playlist]"), std::string::npos);
    EXPECT_NE(text.find("Rock / Classic / Deep"), std::string::npos) << text;

    EXPECT_EQ(export_to(dir / "empty.m3u", {}, {}), "Exported 0");
    std::string empty = test::read_file(dir / "empty.m3u");
    EXPECT_EQ(empty.substr(0, empty.find('\n')), "#EXTM3U");
    EXPECT_EQ(empty.find("http"), std::string::npos);

    test::write_file(dir / "plain", "a file, not a folder");
    testing::internal::CaptureStderr();
    EXPECT_EQ(export_to(dir / "plain" / "x.m3u", top, {}), "Not saved");
    EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("export: "));
}

TEST(PlaylistImport, RoundTripIntoACollectionNamedAfterTheFile) {
    test::TempDir dir;
    std::vector<Folder> folders{folder("Jazz", {st("j1"), st("j2")}, {folder("Cool", {st("c1")})})};
    ASSERT_EQ(export_to(dir / "Evening.m3u", {st("t1")}, folders), "Exported 4");

    Library lib;
    auto first = import_file(lib, dir / "Evening.m3u", true);
    EXPECT_TRUE(first.imported);
    EXPECT_EQ(first.message, "Added 4. Had 0. Skipped 0.");
    const Collection* c = named(lib, "Evening");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->stations.size(), 1u);
    ASSERT_EQ(c->folders.size(), 1u);
    EXPECT_EQ(c->folders[0].name, "Jazz");
    EXPECT_EQ(c->folders[0].stations.size(), 2u);
    ASSERT_EQ(c->folders[0].folders.size(), 1u);
    EXPECT_EQ(c->folders[0].folders[0].name, "Cool");
    std::vector<std::string> urls;
    for (const Station& s : c->all_stations()) urls.push_back(s.url);
    EXPECT_EQ(urls, (std::vector<std::string>{"http://127.0.0.1/t1", "http://127.0.0.1/j1", "http://127.0.0.1/j2",
                                              "http://127.0.0.1/c1"}));

    // Again, and under a name that differs only in case: the same collection.
    std::size_t collections = lib.collections.size();
    EXPECT_EQ(import_file(lib, dir / "Evening.m3u", true).message, "Added 0. Had 4. Skipped 0.");
    std::filesystem::copy_file(dir / "Evening.m3u", dir / "EVENING.m3u");
    EXPECT_EQ(import_file(lib, dir / "EVENING.m3u", true).message, "Added 0. Had 4. Skipped 0.");
    EXPECT_EQ(lib.collections.size(), collections);
}

TEST(PlaylistImport, TargetsAndFailures) {
    test::TempDir dir;
    test::write_file(dir / "jazz.m3u", "#EXTM3U\n#EXTINF:-1,One\nhttp://h/1\n#EXTINF:-1,Two\nftp://h/2\n");
    Library lib;
    EXPECT_EQ(import_file(lib, dir / "jazz.m3u", false).message, "Added 1. Had 0. Skipped 1.");
    EXPECT_EQ(import_file(lib, dir / "jazz.m3u", false).message, "Added 0. Had 1. Skipped 1.");
    const Collection* custom = lib.collection(custom_collection_id);
    ASSERT_TRUE(custom);
    ASSERT_EQ(custom->folders.size(), 1u);
    EXPECT_EQ(custom->folders[0].name, "jazz");

    EXPECT_EQ(import_target(dir / "x.m3u", false), ImportTarget::custom_root());
    EXPECT_EQ(import_target(dir / "Rock.m3u", true), ImportTarget::named_collection("Rock"));
    EXPECT_EQ(import_target(dir / "\xff\xfe.m3u", true), ImportTarget::named_collection(""));

    // Not a playlist, and a missing file: nothing changes, the error goes to the error stream.
    test::write_file(dir / "notes.txt", "just some words\n");
    Library before = lib;
    for (const char* name : {"notes.txt", "missing.m3u"}) {
        testing::internal::CaptureStderr();
        auto outcome = import_file(lib, dir / name, true);
        EXPECT_FALSE(outcome.imported);
        EXPECT_EQ(outcome.message, "Not saved");
        EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("import: ")) << name;
        EXPECT_EQ(lib, before) << name;
    }
}

// An endless source (a pipe whose writer never stops) and a file past the size bound are refused
// with the library untouched, holding at most about the bound in memory.
TEST(PlaylistImport, EndlessAndOversizedFilesAreRefusedInBoundedMemory) {
    test::TempDir dir;
    auto fifo = dir / "endless.m3u";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The writer learns that the reader gave up from a failed write, not from a signal.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> written{0};
    std::thread writer([&] {
        int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        std::string chunk = test::repeat("#EXTINF:-1,S\nhttp://h/x\n", 4096);
        while (!stop) {
            ssize_t n = ::write(fd, chunk.data(), chunk.size());
            if (n <= 0) break;  // the reader gave up
            written += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    Library lib;
    Library before = lib;
    test::HeapWatch watch;
    testing::internal::CaptureStderr();
    auto outcome = import_file(lib, fifo, true);
    std::string err = testing::internal::GetCapturedStderr();
    watch.stop();
    stop = true;
    writer.join();
    ::sigaction(SIGPIPE, &old, nullptr);
    EXPECT_FALSE(outcome.imported);
    EXPECT_EQ(outcome.message, "Not saved");
    EXPECT_NE(err.find("too large"), std::string::npos) << err;
    EXPECT_EQ(lib, before);
    EXPECT_GT(written.load(), import::max_playlist_bytes);
    EXPECT_LT(watch.growth(), 3 * import::max_playlist_bytes);

    // A plain file one byte over the bound is refused too.
    std::string body = "#EXTM3U\n#EXTINF:-1,S\nhttp://h/1\n";
    test::write_file(dir / "over.m3u", body + "#" + std::string(import::max_playlist_bytes - body.size(), 'x'));
    testing::internal::CaptureStderr();
    EXPECT_EQ(import_file(lib, dir / "over.m3u", true).message, "Not saved");
    testing::internal::GetCapturedStderr();
}

// A hostile list (one huge title, many groups each as deep as allowed) imported from its file:
// the work counted stays a small multiple of the file's size, and the memory in proportion to it.
TEST(PlaylistImport, HostileListsCostInProportionToTheirSize) {
    test::TempDir dir;
    auto make = [&](std::size_t entries) {
        std::string deep = test::repeat("g / ", 40);
        std::string text = "#EXTM3U\n#EXTINF:-1," + std::string(entries * 40, 'T') + "\nhttp://h/big\n";
        for (std::size_t i = 0; i < entries; ++i)
            text += "#EXTINF:-1 group-title=\"" + deep + std::to_string(i % 50) + "\",S\nhttp://h/" + std::to_string(i) + "\n";
        return text;
    };
    std::size_t peaks[2] = {}, works[2] = {}, bytes[2] = {};
    std::size_t sizes[2] = {300, 1200};
    for (int k = 0; k < 2; ++k) {
        std::string text = make(sizes[k]);
        test::write_file(dir / "h.m3u", text);
        Library lib;
        import::detail::work() = 0;
        test::HeapWatch watch(std::chrono::milliseconds(1));
        auto outcome = import_file(lib, dir / "h.m3u", true);
        watch.stop();
        EXPECT_TRUE(outcome.imported);
        works[k] = import::detail::work();
        bytes[k] = text.size();
        EXPECT_LE(works[k], 16 * text.size());
        const Collection* c = named(lib, "h");
        ASSERT_TRUE(c);
        EXPECT_EQ(c->all_stations().size(), sizes[k] + 1);
        peaks[k] = watch.growth();
    }
    // Four times the file: about four times the work (a quadratic filing would give sixteen).
    EXPECT_LE(works[1] * bytes[0], 5 * works[0] * bytes[1]) << works[0] << " then " << works[1];
    EXPECT_LT(peaks[1], 6 * peaks[0] + (1u << 20)) << peaks[0] << " then " << peaks[1];
}

}  // namespace
}  // namespace sm::playlist_files

// Playlist import: the summary text, decoding, files imported twice or exported and read back,
// groups filed into folders, the depth bound, the starter list, and linear time for many groups.

#include "core/net/import.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "core/model/library.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/temp_dir.hpp"

namespace sm {
namespace {

// Tests the import layer: decode_text turning bytes into UTF-8, import_playlist_file reading a
// file into a Library under an ImportTarget, add_entries parsing playlist text of a given
// PlaylistKind, and fetching and importing the starter list. Each test builds a Library, imports
// into it, then checks the ImportSummary text and the resulting folder tree. The helpers custom,
// child and names reach into that tree: custom takes the library's front collection, which the
// tests treat as the custom collection. The last test zeroes import::detail::work() before
// importing and reads the counter back afterwards.
const Collection& custom(const Library& lib) { return lib.collections.front(); }

// Linear scan that returns the first folder whose name equals the given one exactly, or nullptr
// when none does, so tests can ASSERT on presence before dereferencing.
const Folder* child(const std::vector<Folder>& folders, std::string_view name) {
    for (const auto& f : folders)
        if (f.name == name) return &f;
    return nullptr;
}

// Keeps file order, so comparing against a vector also checks the order in which stations were
// filed.
std::vector<std::string> names(const std::vector<Station>& stations) {
    std::vector<std::string> out;
    for (const auto& s : stations) out.push_back(s.name);
    return out;
}

TEST(ImportSummaryText, Format) {
    // The three fields print in order as added, had and skipped.
    EXPECT_EQ((ImportSummary{12, 3, 0}.fmt()), "Added 12. Had 3. Skipped 0.");
}

TEST(ImportDecode, Utf8ElseLatin1) {
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    // Valid UTF-8 keeps its text with the leading marks removed (the first case has two of them).
    // Anything else is read byte by byte as Latin-1, so each byte above 0x7F becomes two bytes:
    // the three input bytes of the third case give six output bytes.
    const Case cases[] = {
        {"\xEF\xBB\xBF\xEF\xBB\xBF" "caf\xC3\xA9", "caf\xC3\xA9"},
        {"caf\xE9", "caf\xC3\xA9"},
        {"\x80\x9F\xFF", "\xC2\x80\xC2\x9F\xC3\xBF"},      // control characters, not the Windows letters
        {"\xEF\xBB\xBF\xE9", "\xC3\xAF\xC2\xBB\xC2\xBF\xC3\xA9"},  // not UTF-8: the mark is read as letters too
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},      // an encoded surrogate is not UTF-8
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(import::decode_text(c.bytes), c.text);
}

TEST(ImportFile, TwiceGivesHadAndNoNewFolders) {
    test::TempDir dir;
    auto path = dir / "Jazz.m3u";
    // Two titled entries, an rtmp address that counts as skipped, and a bare http line with no
    // title.
    test::write_file(path,
                     "#EXTM3U\n#EXTINF:-1,One\nhttp://a/1\n#EXTINF:-1,Two\nhttp://a/2\nrtmp://a/3\n"
                     "http://a/untitled\n");
    Library lib;
    // With the custom root as target, the file's stations go into a new folder named after the
    // file's stem, here "Jazz".
    auto first = import::import_playlist_file(lib, path, ImportTarget::custom_root());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->fmt(), "Added 3. Had 0. Skipped 1.");
    // All three http addresses are already known, so they count as had; the rtmp line is still
    // skipped, and no second Jazz folder appears.
    auto second = import::import_playlist_file(lib, path, ImportTarget::custom_root());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->fmt(), "Added 0. Had 3. Skipped 1.");

    ASSERT_EQ(custom(lib).folders.size(), 1u);
    const Folder& jazz = custom(lib).folders[0];
    EXPECT_EQ(jazz.name, "Jazz");
    // An entry without an EXTINF title takes its address as its name.
    EXPECT_EQ(names(jazz.stations), (std::vector<std::string>{"One", "Two", "http://a/untitled"}));
    for (const auto& s : jazz.stations) {
        EXPECT_TRUE(s.id.starts_with("custom:"));
        EXPECT_EQ(s.source, SourceKind::Tag::Custom);
    }
    // Each imported station gets its own id, all of them under the "custom:" prefix.
    EXPECT_NE(jazz.stations[0].id, jazz.stations[1].id);
}

TEST(ImportFile, ExportThenImportKeepsTheTree) {
    test::TempDir dir;
    Library lib;
    auto id = lib.ensure_collection("Mine");
    Collection& mine = *lib.collection(id);
    // Station aggregates list id, name and address first; the names hold commas to check that the
    // comma separating EXTINF fields does not cut them.
    mine.stations.push_back({"custom:1", "Root, with a comma", "http://r/1", {}, std::nullopt, {}});
    Folder jazz{"Jazz", {{"custom:2", "Caf\xC3\xA9 Nights, Z\xC3\xBCrich", "http://r/2", {}, std::nullopt, {}}}, {}};
    mine.folders.push_back(Folder{"Music", {{"custom:3", "M", "http://r/3", {}, std::nullopt, {}}}, {jazz}});
    auto path = dir / "Mine.m3u";
    // Writes the root stations and the nested folders into a single playlist file.
    ASSERT_TRUE(playlist::export_m3u(mine.stations, mine.folders, path));

    Library fresh;
    // Importing into a named collection makes no folder from the file stem: root stations stay at
    // the collection root, and the exported groups rebuild Music and Music/Jazz.
    auto summary = import::import_playlist_file(fresh, path, ImportTarget::named_collection("Mine"));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->fmt(), "Added 3. Had 0. Skipped 0.");
    // The new "Mine" collection comes after the custom collection, hence index 1.
    ASSERT_EQ(fresh.collections.size(), 2u);
    const Collection& got = fresh.collections[1];
    EXPECT_EQ(got.name, "Mine");
    EXPECT_EQ(names(got.stations), std::vector<std::string>{"Root, with a comma"});
    const Folder* music = child(got.folders, "Music");
    ASSERT_TRUE(music);
    EXPECT_EQ(names(music->stations), std::vector<std::string>{"M"});
    const Folder* got_jazz = child(music->folders, "Jazz");
    ASSERT_TRUE(got_jazz);
    EXPECT_EQ(names(got_jazz->stations), std::vector<std::string>{"Caf\xC3\xA9 Nights, Z\xC3\xBCrich"});
    EXPECT_EQ(got_jazz->stations[0].url, "http://r/2");
}

TEST(ImportFile, KindsAndFailures) {
    test::TempDir dir;
    struct Case {
        std::string file;
        std::string text;
        std::optional<std::string> summary;  // absent: "Not a playlist"
    };
    // Extensions match regardless of case. A file without an extension, or with an unknown one, is
    // judged by its content. A local file entry and a relative HLS segment are skipped. An HLS
    // media playlist with no known extension, and XSPF, are refused as not a playlist.
    const Case cases[] = {
        {"a.PLS", "[playlist]\nFile1=http://p/1\nFile2=local.mp3\n", "Added 1. Had 0. Skipped 1."},
        {"b.M3U_Plus", "http://p/2\n", "Added 1. Had 0. Skipped 0."},
        {"noext", "#EXTM3U\nhttp://p/3\n", "Added 1. Had 0. Skipped 0."},
        {"c.txt", "[playlist]\nfile1=http://p/4\n", "Added 1. Had 0. Skipped 0."},
        {"live.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\nseg1.ts\n", "Added 0. Had 0. Skipped 1."},
        {"hls", "#EXTM3U\n#EXT-X-TARGETDURATION:6\nhttp://p/seg1.ts\n", std::nullopt},
        {"d.xspf", "<playlist/>", std::nullopt},
    };
    for (const auto& c : cases) {
        test::write_file(dir / c.file, c.text);
        // A fresh library for each case, so a refusal can be checked to leave it untouched.
        Library lib;
        auto r = import::import_playlist_file(lib, dir / c.file, ImportTarget::custom_root());
        if (c.summary) {
            ASSERT_TRUE(r) << c.file;
            EXPECT_EQ(r->fmt(), *c.summary) << c.file;
        } else {
            ASSERT_FALSE(r) << c.file;
            EXPECT_EQ(r.error().kind(), ErrorKind::NotPlayable);
            EXPECT_EQ(r.error().fmt(), "Not a playlist");
            EXPECT_EQ(lib, Library{}) << c.file;
        }
    }

    Library lib;
    // A missing path and a directory both fail as Io and leave the library unchanged; the same
    // library is then reused below.
    auto missing = import::import_playlist_file(lib, dir / "missing.m3u", ImportTarget::custom_root());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
    EXPECT_FALSE(missing.error().fmt().empty());
    auto directory = import::import_playlist_file(lib, dir.path(), ImportTarget::custom_root());
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().kind(), ErrorKind::Io);
    EXPECT_EQ(lib, Library{});

    // An empty file with a known extension still makes its folder.
    test::write_file(dir / "Empty.m3u", "");
    auto empty = import::import_playlist_file(lib, dir / "Empty.m3u", ImportTarget::custom_root());
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, ImportSummary{});
    ASSERT_EQ(custom(lib).folders.size(), 1u);
    EXPECT_EQ(custom(lib).folders[0].name, "Empty");

    // A Latin-1 file: 0xE9 is é.
    test::write_file(dir / "latin.m3u", "#EXTINF:-1,Caf\xE9\nhttp://p/latin\n");
    // The folder takes the stem "latin" as written, in lower case.
    auto latin = import::import_playlist_file(lib, dir / "latin.m3u", ImportTarget::custom_root());
    ASSERT_TRUE(latin);
    const Folder* folder = child(custom(lib).folders, "latin");
    ASSERT_TRUE(folder);
    EXPECT_EQ(names(folder->stations), std::vector<std::string>{"Caf\xC3\xA9"});
}

TEST(ImportEntries, GroupsFilesIntoFolders) {
    Library lib;
    lib.ensure_custom_collection();
    // An existing lower-case folder, used to show that groups match folder names without regard to
    // case.
    lib.collections[0].folders.push_back(Folder{"rock", {}, {}});
    // R2 has no group-title but ends up beside R1 under rock. J2's group, with its extra spaces,
    // empty segment and different case, resolves to the Music/Jazz path that J1 made, and the
    // folder names keep J1's spelling.
    const char* text =
        "#EXTINF:-1 group-title=\"Rock\",R1\nhttp://g/r1\n"
        "#EXTINF:-1,R2\nhttp://g/r2\n"
        "#EXTINF:-1 group-title=\"Music / Jazz\",J1\nhttp://g/j1\n"
        "#EXTINF:-1 group-title=\" MUSIC /  / jazz \",J2\nhttp://g/j2\n";
    // add_entries returns the summary directly rather than a Result.
    auto summary = import::add_entries(lib, text, PlaylistKind::M3u, ImportTarget::custom_root());
    EXPECT_EQ(summary.fmt(), "Added 4. Had 0. Skipped 0.");
    const Collection& c = custom(lib);
    EXPECT_TRUE(c.stations.empty());
    ASSERT_EQ(c.folders.size(), 2u);
    EXPECT_EQ(c.folders[0].name, "rock");  // the existing folder, matched without regard to case
    EXPECT_EQ(names(c.folders[0].stations), (std::vector<std::string>{"R1", "R2"}));
    EXPECT_EQ(c.folders[1].name, "Music");
    ASSERT_EQ(c.folders[1].folders.size(), 1u);
    EXPECT_EQ(c.folders[1].folders[0].name, "Jazz");
    EXPECT_EQ(names(c.folders[1].folders[0].stations), (std::vector<std::string>{"J1", "J2"}));

    // Below a named folder the groups nest inside it.
    auto in_folder = import::add_entries(lib, "#EXTINF:-1 group-title=\"Talk\",T\nhttp://g/t\n", PlaylistKind::M3u,
                                         ImportTarget::custom_folder("Imports"));
    EXPECT_EQ(in_folder.added, 1u);
    const Folder* imports = child(custom(lib).folders, "Imports");
    ASSERT_TRUE(imports);
    ASSERT_EQ(imports->folders.size(), 1u);
    EXPECT_EQ(names(imports->folders[0].stations), std::vector<std::string>{"T"});
}

TEST(ImportEntries, KnownAddressesArePerCollection) {
    Library lib;
    // The same addresses are spread over favorites, another collection and a nested folder of the
    // custom collection, to show which of them count as known.
    lib.favorites.push_back({"x:1", "Fav", "http://k/fav", {}, std::nullopt, {}});
    auto other = lib.ensure_collection("Other");
    lib.collection(other)->stations.push_back({"x:2", "Elsewhere", "http://k/other", {}, std::nullopt, {}});
    lib.collections[0].folders.push_back(Folder{"Deep", {}, {Folder{"Er", {{"x:3", "In", "http://k/in", {}, std::nullopt, {}}}, {}}}});

    // Added: the favorite's and the other collection's addresses, the upper-case host variant, and
    // the first copy of the new address, which makes 4. Had: the nested folder's address and the
    // repeated new one, which makes 2.
    auto summary =
        import::add_entries(lib, "http://k/fav\nhttp://k/other\nhttp://k/in\nhttp://K/in\nhttp://k/new\nhttp://k/new\n",
                            PlaylistKind::M3u, ImportTarget::custom_root());
    // Known: the folder's address and the second copy within the file; addresses compare byte for byte.
    EXPECT_EQ(summary.fmt(), "Added 4. Had 2. Skipped 0.");

    // Collections are found by name without regard to case; "Custom Stations" is the custom one.
    auto again = import::add_entries(lib, "http://k/other\n", PlaylistKind::M3u, ImportTarget::named_collection("OTHER"));
    EXPECT_EQ(again.fmt(), "Added 0. Had 1. Skipped 0.");
    auto to_custom =
        import::add_entries(lib, "http://k/fav\n", PlaylistKind::M3u, ImportTarget::named_collection("custom STATIONS"));
    EXPECT_EQ(to_custom.fmt(), "Added 0. Had 1. Skipped 0.");
    // Neither name match created a collection.
    EXPECT_EQ(lib.collections.size(), 2u);
}

TEST(ImportEntries, FoldersAreMadeOnlyForEntriesThatAreAdded) {
    Library lib;
    const char* first = "#EXTINF:-1 group-title=\"Jazz\",J\nhttp://f/j\n";
    // Makes the Jazz folder holding J.
    ASSERT_EQ(import::add_entries(lib, first, PlaylistKind::M3u, ImportTarget::custom_root()).added, 1u);
    // The updated list files the known station under another group and adds one new station.
    const char* updated =
        "#EXTINF:-1 group-title=\"Jazz / Rock\",J\nhttp://f/j\n"
        "#EXTINF:-1 group-title=\"Talk\",T\nhttp://f/j\n"
        "#EXTINF:-1 group-title=\"News\",N\nhttp://f/n\n";
    // J's address is known, so neither its new group Jazz / Rock nor Talk (same address again)
    // gets a folder, and both count as had; only News is new.
    auto summary = import::add_entries(lib, updated, PlaylistKind::M3u, ImportTarget::custom_root());
    EXPECT_EQ(summary.fmt(), "Added 1. Had 2. Skipped 0.");
    const Collection& c = custom(lib);
    ASSERT_EQ(c.folders.size(), 2u);
    EXPECT_EQ(c.folders[0].name, "Jazz");
    EXPECT_TRUE(c.folders[0].folders.empty());  // no empty Jazz / Rock
    EXPECT_EQ(c.folders[1].name, "News");
    EXPECT_EQ(names(c.folders[1].stations), std::vector<std::string>{"N"});

    // The target folder itself is still made when nothing is added.
    auto again = import::add_entries(lib, updated, PlaylistKind::M3u, ImportTarget::custom_folder("Again"));
    EXPECT_EQ(again.fmt(), "Added 0. Had 3. Skipped 0.");
    const Folder* folder = child(custom(lib).folders, "Again");
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->folders.empty());
}

// A file whose collection list is empty, in both forms: the custom collection is
// made in front, import fills it, a custom station joins it, and all of it loads again.
TEST(ImportEntries, EmptyCollectionListInTheFileLosesNothing) {
    // One JSON object with an empty collection list and one array of four empty lists; both must
    // load.
    for (const char* file : {R"({"collections": []})", "[[], [], [], []]"}) {
        SCOPED_TRACE(file);
        test::TempDir dir;
        test::write_file(dir / "library.json", file);
        Library lib = Library::load(dir.path());
        ASSERT_FALSE(lib.collections.empty());
        // Loading puts a new custom collection in front, even when the file names none.
        EXPECT_EQ(custom(lib), Library::new_custom_collection());

        // The first target offered for custom stations points at that collection.
        auto targets = lib.custom_station_targets();
        ASSERT_FALSE(targets.empty());
        EXPECT_EQ(targets[0].label, "Custom Stations");
        ASSERT_TRUE(targets[0].location.collection);
        EXPECT_TRUE(lib.collection(*targets[0].location.collection));

        auto summary = import::add_entries(lib, "http://e/1\nhttp://e/2\n", PlaylistKind::M3u,
                                           ImportTarget::custom_root());
        EXPECT_EQ(summary.fmt(), "Added 2. Had 0. Skipped 0.");
        // The new station is appended after the two imported ones, which is why it sits at index 2
        // after the reload.
        Station own = lib.add_custom_station("Own", "http://e/own", targets[0].location);
        ASSERT_TRUE(lib.save(dir.path()));

        Library back = Library::load(dir.path());
        EXPECT_FALSE(std::filesystem::exists(dir / "library.json.bad"));
        // Save followed by load must give back an equal library.
        EXPECT_EQ(back, lib);
        ASSERT_EQ(custom(back).stations.size(), 3u);
        EXPECT_EQ(custom(back).stations[2], own);
    }
}

TEST(ImportEntries, DeepGroupsStopAtTheLibraryBound) {
    std::string group;
    // Builds "L0 / L1 / ... / L199", a group 200 levels deep.
    for (int i = 0; i < 200; ++i) group += (i ? " / " : "") + std::string("L") + std::to_string(i);
    Library lib;
    auto summary = import::add_entries(lib, "#EXTINF:-1 group-title=\"" + group + "\",Deep\nhttp://d/1\n",
                                       PlaylistKind::M3u, ImportTarget::custom_root());
    EXPECT_EQ(summary.added, 1u);
    std::size_t depth = 0;
    const Folder* f = &custom(lib).folders.at(0);
    // Follows the first child down from the top folder, counting it as level 1, until reaching a
    // folder with no children.
    for (depth = 1; !f->folders.empty(); ++depth) f = &f->folders[0];
    // Levels past the bound are dropped, and the station is filed in the deepest folder that is
    // allowed.
    EXPECT_EQ(depth, max_folder_depth);
    EXPECT_EQ(names(f->stations), std::vector<std::string>{"Deep"});
}

TEST(ImportStarter, FilesIntoFenwarble) {
    Library lib;
    // Starter stations go into a collection named "Fenwarble" placed after the custom one; the
    // second run counts the address as had and adds no second News folder.
    auto first = import::import_starter_stations(lib, "#EXTM3U\n#EXTINF:-1 group-title=\"News\",N\nhttp://s/n\n");
    EXPECT_EQ(first.fmt(), "Added 1. Had 0. Skipped 0.");
    auto second = import::import_starter_stations(lib, "#EXTM3U\n#EXTINF:-1 group-title=\"News\",N\nhttp://s/n\n");
    EXPECT_EQ(second.fmt(), "Added 0. Had 1. Skipped 0.");
    ASSERT_EQ(lib.collections.size(), 2u);
    EXPECT_EQ(lib.collections[1].name, "Fenwarble");
    EXPECT_EQ(lib.collections[1].folders.size(), 1u);
}

TEST(ImportStarter, FetchesDecodesAndReportsFailures) {
    // Clears proxy variables so that no proxy setting from the environment comes between the
    // client and the loopback server.
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        ::unsetenv(v);
    test::HttpServer server;
    server.server().Get("/radios.m3u", [](const httplib::Request&, httplib::Response& res) {
        // The body begins with the mark, which fetch_starter_list must strip.
        res.set_content("\xEF\xBB\xBF#EXTM3U\n#EXTINF:-1,Caf\xC3\xA9\nhttp://s/cafe\n", "audio/x-mpegurl");
    });
    server.server().Get("/gone.m3u", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server.start();
    auto runtime = test::new_runtime();
    auto client = net::build_client();
    ASSERT_TRUE(client);

    // test::run drives the fetch task on the runtime and hands back its result.
    auto text = test::run(runtime, import::fetch_starter_list(*client, server.url("/radios.m3u")));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "#EXTM3U\n#EXTINF:-1,Caf\xC3\xA9\nhttp://s/cafe\n");  // the mark is gone
    Library lib;
    EXPECT_EQ(import::import_starter_stations(lib, *text).fmt(), "Added 1. Had 0. Skipped 0.");
    EXPECT_EQ(lib.collections.back().stations.at(0).name, "Caf\xC3\xA9");

    // A 404 status surfaces as the error text "HTTP 404".
    auto gone = test::run(runtime, import::fetch_starter_list(*client, server.url("/gone.m3u")));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().fmt(), "HTTP 404");
}

// The list comes from outside: a server that never stops sending is cut off once the body
// passes the cap, and what it managed to send stays within a bound.
TEST(ImportStarter, AnEndlessListIsCutOffAtTheCap) {
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        ::unsetenv(v);
    // Atomic because the server thread adds to it while the test thread reads it.
    std::atomic<std::size_t> sent{0};
    std::string entries;
    while (entries.size() < 64 * 1024) entries += "#EXTINF:-1,Again\nhttp://s/again\n";
    test::HttpServer server;
    server.server().Get("/radios.m3u", [&](const httplib::Request&, httplib::Response& res) {
        test::send_endlessly(res, "audio/x-mpegurl", entries, sent);
    });
    server.start();
    auto runtime = test::new_runtime();
    auto client = net::build_client();
    ASSERT_TRUE(client);
    // The third argument caps the body at 1 MiB; going past it fails the fetch with "Unreachable".
    auto got = test::run(runtime, import::fetch_starter_list(*client, server.url("/radios.m3u"), 1024 * 1024));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().fmt(), "Unreachable");
    // The cap, plus what socket buffers held when the client stopped.
    EXPECT_LT(sent.load(), 32u * 1024 * 1024);
}

}  // namespace
}  // namespace sm

namespace sm {
namespace {

// A large IPTV list has tens of thousands of groups; a hostile one repeats a
// huge group on every entry. Both must import in linear time: the work done
// stays a small multiple of the list's size.
TEST(ImportEntries, ManyGroupsImportInLinearTime) {
    // 5000 distinct one-entry groups G0 to G4999, followed by 5000 entries that all carry the same
    // group of 4000 "a" segments.
    std::string text = "#EXTM3U\n";
    const int groups = 5000;
    for (int i = 0; i < groups; ++i)
        text += "#EXTINF:-1 group-title=\"G" + std::to_string(i) + "\",S\nhttp://m/" + std::to_string(i) + "\n";
    std::string huge;
    for (int i = 0; i < 4000; ++i) huge += (i ? " / " : "") + std::string("a");
    for (int i = 0; i < groups; ++i)
        text += "#EXTINF:-1 group-title=\"" + huge + "\",H\nhttp://h/" + std::to_string(i) + "\n";

    Library lib;
    import::detail::work() = 0;
    auto summary = import::add_entries(lib, text, PlaylistKind::M3u, ImportTarget::custom_root());
    // Every address differs, so all 10000 entries are added.
    EXPECT_EQ(summary.added, 2u * groups);
    // Each group is split once and each folder found through the index.
    EXPECT_LE(import::detail::work(), 4 * text.size());
    const Collection& c = custom(lib);
    // One top folder for each G group, plus the single chain built from the huge group.
    ASSERT_EQ(c.folders.size(), static_cast<std::size_t>(groups) + 1);
    // Top folders keep the order in which their groups first appear.
    EXPECT_EQ(c.folders[7].name, "G7");
    const Folder* f = &c.folders.back();
    std::size_t depth = 1;
    // The huge chain is cut at the depth bound, and its deepest folder holds all 5000 H stations.
    for (; !f->folders.empty(); ++depth) f = &f->folders[0];
    EXPECT_EQ(depth, max_folder_depth);
    EXPECT_EQ(f->stations.size(), static_cast<std::size_t>(groups));
}

}  // namespace
}  // namespace sm

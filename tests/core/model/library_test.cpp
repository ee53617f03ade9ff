// library.json: its exact form, what the reader accepts and refuses, the
// recent list, and the folder-depth bound that keeps every save readable.

#include "core/model/library.hpp"

#include <gtest/gtest.h>

#include "tests/support/stations.hpp"

#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "core/model/dial_tree.hpp"
#include "core/base/json.hpp"
#include "core/base/lib.hpp"
#include "tests/support/memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace sm {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

using test::ids;
using test::st;

// Loading from a folder with no library.json gives the default library, and saving that default
// must produce exactly these bytes. The default holds one collection, the custom one, and every
// list is empty.
TEST(LibraryFile, DefaultLibrarySavesExactBytesAndMissingFileGivesIt) {
    TempDir dir;
    Library lib = Library::load(dir.path());
    EXPECT_EQ(lib, Library{});
    EXPECT_FALSE(fs::exists(dir / "library.json"));  // loading writes nothing
    ASSERT_TRUE(lib.save(dir.path()));
    // The expected text pins the format: two-space indentation, keys in the order favorites,
    // fav_folders, recent, collections, empty lists written as [], and no newline after the
    // closing brace.
    EXPECT_EQ(read_file(dir / "library.json"),
              "{\n"
              "  \"favorites\": [],\n"
              "  \"fav_folders\": [],\n"
              "  \"recent\": [],\n"
              "  \"collections\": [\n"
              "    {\n"
              "      \"id\": \"custom\",\n"
              "      \"name\": \"Custom Stations\",\n"
              "      \"stations\": [],\n"
              "      \"folders\": []\n"
              "    }\n"
              "  ]\n"
              "}");
}

// The first collection whose id is exactly "custom" is moved to the front. Its name and stations
// stay as the file gave them, and the relative order of the other collections is kept.
TEST(LibraryFile, CustomCollectionIsPutFirstKeepingItsName) {
    TempDir dir;
    // Here the custom collection comes third, after col:a and col:b, and a second collection with
    // the same id follows it.
    write_file(dir / "library.json", R"({"collections": [
        {"id": "col:a", "name": "A", "stations": []},
        {"id": "col:b", "name": "B", "stations": []},
        {"id": "custom", "name": "My Own", "stations": [{"id": "custom:1", "name": "x", "url": "u"}]},
        {"id": "custom", "name": "Second custom", "stations": []}]})");
    Library lib = Library::load(dir.path());
    ASSERT_EQ(lib.collections.size(), 4u);
    EXPECT_EQ(lib.collections[0].id, "custom");
    EXPECT_EQ(lib.collections[0].name, "My Own");
    EXPECT_EQ(ids(lib.collections[0].stations), std::vector<std::string>{"custom:1"});
    EXPECT_EQ(lib.collections[1].id, "col:a");
    EXPECT_EQ(lib.collections[2].id, "col:b");
    EXPECT_EQ(lib.collections[3].name, "Second custom");  // a second "custom" stays where it was
    // Reordering is a repair, not a refusal, so the file is not set aside.
    EXPECT_FALSE(fs::exists(dir / "library.json.bad"));

    // Without a custom collection one is made in front; "Custom" in other case is an ordinary one.
    write_file(dir / "library.json", R"({"collections": [{"id": "Custom", "name": "C", "stations": []}]})");
    lib = Library::load(dir.path());
    ASSERT_EQ(lib.collections.size(), 2u);
    // The made-up collection equals what new_custom_collection returns, the same one the default
    // library starts with.
    EXPECT_EQ(lib.collections[0], Library::new_custom_collection());
    EXPECT_EQ(lib.collections[1].id, "Custom");
}

// Each text must load without being set aside and equal its expected library. Saving it again must
// write the canonical text of that library, so array records, unusual whitespace and unknown keys
// never survive a save.
TEST(LibraryFile, AcceptedFormsAndUnknownKeysDroppedOnSave) {
    struct Case {
        const char* what;
        const char* file;
        Library expected;
    };
    // Library{} already holds the custom collection, so the pushed collection lands second, just
    // as in the file. A collection written without "folders" loads with none.
    Library with_folderless;
    with_folderless.collections.push_back(Collection{"col:x", "X", {st("a")}, {}});
    // Both the array form and the object form with unknown keys must give this library: a
    // favorites folder F holding station a, and an empty col:x.
    Library from_arrays;
    from_arrays.fav_folders.push_back(Folder{"F", {st("a")}, {}});
    from_arrays.collections.push_back(Collection{"col:x", "X", {}, {}});
    // The array form is positional. The root is [favorites, fav_folders, recent, collections], a
    // station is [id, name, url], a folder is [name, stations] and a collection is [id, name,
    // stations].
    const Case cases[] = {
        {"empty object", "{}", Library{}},
        {"white space around", " \n{ \"favorites\" : [ ] }\r\n\t ", Library{}},
        {"collection without folders",
         R"({"collections": [{"id": "custom", "name": "Custom Stations", "stations": []},
                             {"name": "X", "stations": [{"id": "a", "name": "a", "url": "http://127.0.0.1/a"}], "id": "col:x"}]})",
         with_folderless},
        {"records as arrays",
         R"([[], [["F", [["a", "a", "http://127.0.0.1/a"]]]], [], [["custom", "Custom Stations", []], ["col:x", "X", []]]])",
         from_arrays},
        {"unknown keys anywhere",
         R"({"theme": {"deep": [1, 2]}, "fav_folders": [{"name": "F", "colour": null,
             "stations": [{"id": "a", "name": "a", "url": "http://127.0.0.1/a", "favicon": "x"}]}],
             "collections": [{"id": "custom", "name": "Custom Stations", "stations": []},
                             {"id": "col:x", "name": "X", "stations": [], "sort": 3}]})",
         from_arrays},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / "library.json", c.file);
        Library lib = Library::load(dir.path());
        // An accepted file never leaves a .bad copy behind.
        EXPECT_FALSE(fs::exists(dir / "library.json.bad"));
        EXPECT_EQ(lib, c.expected);
        ASSERT_TRUE(lib.save(dir.path()));
        // The expected text comes from json::to_text and not from the loaded value, so a load that
        // dropped or changed something would show up as a byte difference here.
        EXPECT_EQ(read_file(dir / "library.json"), json::to_text(c.expected));
    }
}

// Each refused text must give the default library. The file must also be moved aside unchanged:
// library.json is gone and library.json.bad holds the same bytes. Refusals cover missing required
// members, arrays of the wrong length, null or wrong types, a known key given twice, trailing text
// and a leading byte-order mark.
TEST(LibraryFile, RejectedFilesAreSetAsideAndGiveTheDefault) {
    // A valid station, placed before one that lacks its url. The load must reach the second
    // station inside a collection's folder to refuse the file.
    const char* station = R"({"id": "a", "name": "a", "url": "u"})";
    const std::pair<const char*, std::string> cases[] = {
        {"collection without id", R"({"collections": [{"name": "X", "stations": []}]})"},
        {"collection without name", R"({"collections": [{"id": "col:x", "stations": []}]})"},
        {"collection without stations", R"({"collections": [{"id": "col:x", "name": "X"}]})"},
        {"collection array too short", R"({"collections": [["col:x", "X"]]})"},
        {"folder array too long", R"({"fav_folders": [["F", [], [], "extra"]]})"},
        {"folders null deep down", R"({"fav_folders": [{"name": "F", "folders": [{"name": "G", "folders": null}]}]})"},
        {"favorites null", R"({"favorites": null})"},
        {"name given twice", R"({"fav_folders": [{"name": "F", "name": "G"}]})"},
        {"root key given twice", R"({"recent": [], "recent": []})"},
        {"number for a name", R"({"fav_folders": [{"name": 3}]})"},
        {"object for a list", R"({"recent": {}})"},
        {"bad station inside a collection folder",
         std::string(R"({"collections": [{"id": "c", "name": "C", "stations": [], "folders": [{"stations": [)") +
             station + R"(, {"id": "b", "name": "b"}]}]}]})"},
        {"text after the document", "{} x"},
        {"byte-order mark", "\xEF\xBB\xBF{}"},
    };
    for (const auto& [what, file] : cases) {
        SCOPED_TRACE(what);
        TempDir dir;
        write_file(dir / "library.json", file);
        // One bad record anywhere rejects the whole file; nothing of it is kept.
        EXPECT_EQ(Library::load(dir.path()), Library{});
        EXPECT_FALSE(fs::exists(dir / "library.json"));
        EXPECT_EQ(read_file(dir / "library.json.bad"), file);
    }
}

// Every kind of record and field, with texts that need escapes.
Library rich_library() {
    // Texts include a quote, a tab and non-ASCII letters, so the writer's escaping and the
    // reader's unescaping are both exercised.
    Library lib;
    Station net = st("net:bbc", "Radio \"Four\"\t");
    net.source = SourceKind::network("bbc");
    // An empty info and a zero bitrate are set explicitly, so the round trip must give back these
    // exact values.
    net.info = "";
    net.details.edit().bitrate_kbps = 0;
    net.details.edit().genre = "Talk";
    Station plain = st("rb:1", "Ελληνικά");
    plain.source = SourceKind(SourceKind::Tag::RadioBrowser);
    lib.favorites = {plain};
    // A favorites folder with an empty name, nested three levels, with stations at the top and
    // bottom levels.
    lib.fav_folders = {Folder{"", {net}, {Folder{"Sub", {}, {Folder{"SubSub", {plain}, {}}}}}}};
    // The same stations appear in several lists, so one value is written more than once.
    lib.recent = {net, plain};
    lib.collections.push_back(Collection{"col:1", "Rock", {plain}, {Folder{"Live", {net}, {}}}});
    return lib;
}

// Save, load and save again. The loaded library must equal the original, and the second save must
// reproduce the first file byte for byte.
TEST(LibraryFile, RichLibraryRoundTripsByteForByte) {
    const Library lib = rich_library();
    TempDir dir;
    ASSERT_TRUE(lib.save(dir.path()));
    const std::string first = read_file(dir / "library.json");
    Library back = Library::load(dir.path());
    EXPECT_EQ(back, lib);
    ASSERT_TRUE(back.save(dir.path()));
    EXPECT_EQ(read_file(dir / "library.json"), first);
}

// library.json as the records' own tree reader takes it, then made whole as a load makes it:
// the rules the load, which reads the file straight into the records, must keep.
Library load_through_tree(const fs::path& dir) {
    // The whole file is parsed into a tree and then converted to records. After that come the same
    // repairs a load makes: the custom collection is put in front and every folder tree is clamped
    // to the depth bound.
    Library lib = lib::load_json<Library>(dir / "library.json");
    lib.ensure_custom_collection();
    library::clamp_depth(lib.fav_folders);
    for (Collection& c : lib.collections) library::clamp_depth(c.folders);
    return lib;
}

// Loads the text both ways, each from its own folder; the same library and the same file set
// aside, or not. True when the text was taken.
bool same_both_ways(const TempDir& a, const TempDir& b, const std::string& text) {
    // Each call first deletes any .bad file left by the previous text, so the refusal check below
    // sees only this text's outcome.
    for (const TempDir* d : {&a, &b}) {
        fs::remove(*d / "library.json.bad");
        write_file(*d / "library.json", text);
    }
    const Library through_tree = load_through_tree(a.path());
    const Library straight = Library::load(b.path());
    // Both paths must agree on the library and on whether the file was set aside. The text is
    // streamed on failure so the failing case can be identified.
    EXPECT_EQ(straight, through_tree) << text;
    const bool refused = fs::exists(b / "library.json.bad");
    EXPECT_EQ(refused, fs::exists(a / "library.json.bad")) << text;
    // Refusal is read from one folder; the other must match it by the check above.
    return !refused;
}

// Each case gives a text and whether it must be taken. Unknown keys may repeat and hold anything,
// but known keys may not. A station array takes at most six elements: id, name, url, source, info,
// details. A source is either a bare name or a one-member object; Network needs a string and
// Icecast needs null. bitrate_kbps must be a whole number from 0 to 4294967295, so -0, 128.0 and
// strings are refused.
TEST(LibraryFile, ReadStraightIntoRecordsByTheTreeReadersRules) {
    const std::pair<const char*, bool> cases[] = {
        {R"([])", true},
        {R"([[], [], [], []])", true},
        {R"([[], [], [], [], []])", false},
        {R"(null)", false},
        {R"("library")", false},
        {R"({"collections": []})", true},
        {R"({"collections": {}})", false},
        {R"({"zz": {"favorites": [null]}, "zz": [[{"x": 1}], -0, 1.5, true]})", true},
        {R"({"favorites": [null]})", false},
        {R"({"favorites": [[]]})", false},
        {R"({"favorites": [{}]})", false},
        {R"({"favorites": [["a", "b"]]})", false},
        {R"({"favorites": [["a", "b", "c", "Icecast", null, {}]]})", true},
        {R"({"favorites": [["a", "b", "c", "Icecast", null, {}, 1]]})", false},
        {R"({"favorites": [{"id": "a", "name": "b", "url": "c", "id": "d"}]})", false},
        {R"({"favorites": [{"name": "b", "url": "c"}]})", false},
        {R"({"recent": [{"id": "a", "name": "b", "url": "c", "source": {"Network": "bbc"}}]})", true},
        {R"({"recent": [{"id": "a", "name": "b", "url": "c", "source": "Network"}]})", false},
        {R"({"recent": [{"id": "a", "name": "b", "url": "c", "source": {"Network": null}}]})", false},
        {R"({"recent": [{"id": "a", "name": "b", "url": "c", "source": {"Icecast": null}}]})", true},
        {R"({"recent": [{"id": "a", "name": "b", "url": "c", "source": {"Icecast": "x"}}]})", false},
        {R"({"recent": [{"id": "a", "name": "b", "url": "c", "source": {"Icecast": null, "TuneIn": null}}]})", false},
        {R"({"recent": [{"id": "a", "name": "b", "url": "c", "source": {}}]})", false},
        {R"({"recent": [{"id": "a", "name": "b", "url": "c", "source": ["Icecast"]}]})", false},
        {R"({"recent": [{"id": "a", "name": "b", "url": "c", "source": "Nowhere"}]})", false},
        {R"({"recent": [{"id": "a", "name": "b", "url": "c", "source": null}]})", false},
        {R"({"recent": [{"id": "a", "name": "b", "url": "c", "info": null, "details": {"genre": null}}]})", true},
        {R"({"recent": [{"id": "a", "name": "b", "url": "c", "info": 1}]})", false},
        {R"({"recent": [{"id": "a", "name": "b", "url": "c", "details": null}]})", false},
        {R"({"recent": [{"id": "a", "name": "b", "url": "c", "details": ["Rock", "NO", null, null, "en", "mp3", 128]}]})", true},
        {R"({"recent": [["a", "b", "c", "Custom", null, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]]]})", false},
        {R"({"recent": [["a", "b", "c", "Custom", null, {"bitrate_kbps": 4294967295}]]})", true},
        {R"({"recent": [["a", "b", "c", "Custom", null, {"bitrate_kbps": 4294967296}]]})", false},
        {R"({"recent": [["a", "b", "c", "Custom", null, {"bitrate_kbps": -0}]]})", false},
        {R"({"recent": [["a", "b", "c", "Custom", null, {"bitrate_kbps": 128.0}]]})", false},
        {R"({"recent": [["a", "b", "c", "Custom", null, {"bitrate_kbps": "128"}]]})", false},
        {R"({"recent": [["a", "b", "c", "Custom", null, {"genre": "a", "genre": "b"}]]})", false},
        {R"({"fav_folders": [{}, ["F", [["a", "b", "c"]], [["G"], {"name": "H", "x": {"name": 1}}]]]})", true},
        {R"({"fav_folders": [{"folders": [{"stations": {}}]}]})", false},
        {R"({"collections": [["c", "C", [], [], []]]})", false},
        {R"({"collections": [["c", "C", [], []], {"id": "d", "name": "D", "stations": [], "folders": [[]]}]})", true},
        {R"({"collections": [{"id": "custom", "name": "Mine", "stations": [], "id": "x"}]})", false},
    };
    TempDir a, b;
    // The two folders are reused for every case; same_both_ways clears the previous case's .bad
    // file each time.
    for (const auto& [text, taken] : cases) EXPECT_EQ(same_both_ways(a, b, text), taken) << text;
}

// A node of a parsed file and every node below it.
void collect_nodes(json::Value& v, std::vector<json::Value*>& out) {
    // Pointers are added in pre-order, the parent before its children. They point into the tree
    // and stop being valid once an array or object holding them changes.
    out.push_back(&v);
    if (auto* a = std::get_if<json::Array>(&v.data()))
        for (auto& e : *a) collect_nodes(e, out);
    if (auto* o = std::get_if<json::Object>(&v.data()))
        for (auto& [k, e] : *o) collect_nodes(e, out);
}

// Seed texts are damaged with fixed-seed randomness, and every damaged text must load the same way
// straight and through the tree.
TEST(LibraryFile, DamagedFilesReadStraightAsTheTreeReaderReadsThem) {
    // A rich file damaged at random a few places at a time: values of the wrong type or a
    // record where another is expected, members dropped, given twice or renamed, elements
    // dropped or added. Most stay JSON, so the records' rules decide.
    const std::string seeds[] = {
        json::to_text(rich_library()),
        R"([[["a", "b", "c", {"Icecast": null}, null, ["Rock", null, null, null, null, "aac", 64]]],
            [["F", [], [["G", [{"id": "x", "name": "y", "url": "z", "zz": [{}]}]]]]], [],
            [["custom", "Custom Stations", [], []], {"id": "d", "name": "D", "stations": [], "sort": 1}]])",
    };
    // Replacement values: scalars at the edges of what the records take, like 4294967296 or 1.5,
    // plus source forms that are accepted or refused.
    std::vector<json::Value> samples;
    for (const char* t : {"null", "true", "-1", "7", "4294967296", "1.5", "\"Icecast\"", "\"Network\"", "\"x\"", "[]", "{}",
                          R"({"Network": "s"})", R"({"Icecast": null})", R"({"Icecast": 1})", R"(["a", "b", "c"])"})
        samples.push_back(*json::parse(t));
    // Names for new or renamed members. Known keys used in the wrong record, and "zz" as an
    // unknown key.
    const char* keys[] = {"id",      "name",   "url",         "source",    "info",  "details",
                          "stations", "folders", "collections", "favorites", "recent", "fav_folders",
                          "genre",    "bitrate_kbps", "Network", "zz"};

    // A fixed seed makes every run damage the files identically, so a failure can be replayed.
    std::mt19937 rng(41);
    // Returns a uniform index from 0 to n - 1. n is never zero here, since the tree always holds
    // its root.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    TempDir a, b;
    int taken = 0, refused = 0;
    for (int round = 0; round < 500; ++round) {
        json::Value tree = *json::parse(seeds[pick(2)]);
        // Between one and three damages per round.
        for (std::size_t m = 0, n = 1 + pick(3); m < n; ++m) {
            std::vector<json::Value*> nodes;
            // Nodes are collected again after every damage, because the previous damage may have
            // freed the nodes the old pointers referred to.
            collect_nodes(tree, nodes);
            json::Value& at = *nodes[pick(nodes.size())];
            // The value is copied before any change. When it comes from a node inside `at`,
            // replacing `at` by it never reads freed memory.
            const json::Value some = pick(2) ? samples[pick(samples.size())] : *nodes[pick(nodes.size())];
            auto* arr = std::get_if<json::Array>(&at.data());
            auto* obj = std::get_if<json::Object>(&at.data());
            // A scalar node gets only case 0; the other cases do nothing for it.
            switch (pick(4)) {
                case 0: at = some; break;
                case 1:  // drop one
                    if (arr && !arr->empty()) arr->erase(arr->begin() + static_cast<std::ptrdiff_t>(pick(arr->size())));
                    if (obj && !obj->empty()) obj->erase(obj->begin() + static_cast<std::ptrdiff_t>(pick(obj->size())));
                    break;
                case 2:  // add one, or give one twice
                    if (arr) arr->push_back(arr->empty() || pick(2) ? some : (*arr)[pick(arr->size())]);
                    if (obj) {
                        // Objects are lists of key-value pairs, so a member copied with its own
                        // key produces a duplicate key in the written text.
                        if (!obj->empty() && pick(2))
                            obj->push_back((*obj)[pick(obj->size())]);
                        else
                            obj->emplace_back(keys[pick(std::size(keys))], some);
                    }
                    break;
                default:  // rename one
                    // A rename can also produce a duplicate key, or turn an unknown key into a
                    // known one.
                    if (obj && !obj->empty()) (*obj)[pick(obj->size())].first = keys[pick(std::size(keys))];
                    break;
            }
        }
        json::Writer w;
        w.value(tree);
        (same_both_ways(a, b, w.text()) ? taken : refused) += 1;
        // Stops after the first mismatch so a single cause does not print hundreds of failures.
        if (HasFailure()) break;
    }
    // Both kinds met often, or the damage proved nothing.
    EXPECT_GT(taken, 150);
    EXPECT_GT(refused, 150);
}

TEST(LibraryFile, ValuesOfUnknownKeysAreNotKept) {
    // Two megabytes of objects under an unknown key, and under each station's: the load holds
    // only the stations it keeps, never what it passes over (a tree of it held some sixty
    // megabytes).
    TempDir dir;
    // n is 262144. At about eight bytes per {"a":1} that is some two megabytes. Each of the 100
    // stations also carries n / 100, that is 2621, small arrays under its own unknown key.
    const std::size_t n = 1 << 18;
    std::string text = R"({"zz": [)";
    for (std::size_t i = 0; i < n; ++i) text += i ? R"(,{"a":1})" : R"({"a":1})";
    text += R"(], "favorites": [)";
    for (int i = 0; i < 100; ++i) {
        if (i) text += ",";
        text += R"({"id": "s)" + std::to_string(i) + R"(", "name": "n", "url": "u", "zz": [)";
        for (std::size_t j = 0; j < n / 100; ++j) text += j ? ",[0]" : "[0]";
        text += "]}";
    }
    text += "]}";
    write_file(dir / "library.json", text);
    // The text is emptied before the heap watch starts, so the watch measures the load rather than
    // the test's string.
    text = {};
    test::HeapWatch heap(std::chrono::milliseconds(1));
    Library lib = Library::load(dir.path());
    heap.stop();
    EXPECT_EQ(lib.favorites.size(), 100u);
    EXPECT_FALSE(fs::exists(dir / "library.json.bad"));
    // Heap growth during the load must stay under 512 KiB, far below the size of the skipped
    // values. Skipped values therefore have to be passed over and not built.
    EXPECT_LT(heap.growth(), 512u * 1024);
}

// Every station list of the library, folders' too.
void each_list(const std::vector<Station>& root, const std::vector<Folder>& folders,
               const std::function<void(const std::vector<Station>&)>& see) {
    // Visits the given list first, then each folder's list depth-first in order, top-level folders
    // included.
    see(root);
    for (const Folder& f : folders) each_list(f.stations, f.folders, see);
}

TEST(LibraryFile, LongListsLoadWholeWithLittleRoomToSpare) {
    // Long lists are sized ahead from the bytes their first stations take: here estimates too
    // large (short stations, then long ones), too small (the other way round) and right (the
    // last list), each list followed by others or by nothing.
    auto many = [](const std::string& prefix, std::size_t count, std::size_t long_from, std::size_t long_to) {
        std::vector<Station> out;
        for (std::size_t i = 0; i < count; ++i) {
            out.push_back(st(prefix + std::to_string(i)));
            if (i >= long_from && i < long_to) out.back().info = std::string(600 + i % 7, 'i');
        }
        return out;
    };
    Library lib;
    // 300 short stations, then 700 long. A size estimated from the first stations is too large.
    lib.favorites = many("f", 1000, 300, 1000);
    lib.recent = many("r", 400, 0, 0);
    // 1000 long stations, then 4000 short. The estimate is too small, so the list must grow while
    // loading.
    Collection a{"col:a", "A", many("a", 5000, 0, 1000), {}};
    // The subfolder holds 257 stations, just above the size at which spare room is checked.
    a.folders.push_back(Folder{"F", many("af", 600, 0, 0), {Folder{"G", many("ag", 257, 0, 0), {}}}});
    lib.collections.push_back(std::move(a));
    // The last list, 3000 uniform stations, ends the file, so its estimate should be right.
    lib.collections.push_back(Collection{"col:b", "B", many("b", 3000, 0, 0), {}});
    TempDir dir;
    ASSERT_TRUE(lib.save(dir.path()));
    const Library back = Library::load(dir.path());
    EXPECT_EQ(back, lib);
    auto spare = [](const std::vector<Station>& list) {
        // Only lists longer than 256 are checked. Their capacity may exceed their size by at most
        // a quarter, so for example 1000 stations allow at most 1250.
        if (list.size() > 256) {
            EXPECT_LE(list.capacity(), list.size() + list.size() / 4) << list.size();
        }
    };
    each_list(back.favorites, back.fav_folders, spare);
    each_list(back.recent, {}, spare);
    for (const Collection& c : back.collections) each_list(c.stations, c.folders, spare);
}

TEST(LibraryFile, ListsSizedAheadStayBoundedByWhatIsRead) {
    // Tiny stations first, then one carrying two megabytes under an unknown key: a list sized by
    // the bytes of its first stations must not take room for the whole rest of the file, at
    // their few bytes a station. What the load holds at its most stays within a few times the
    // stations it keeps.
    const std::size_t blob = 1 << 18;
    // Two numbers of tiny stations, so the estimate after the first stations covers both a short
    // and a long stretch before the big one.
    for (std::size_t tiny : {std::size_t(400), std::size_t(30000)}) {
        TempDir dir;
        std::string text = R"({"favorites": [)";
        // Each tiny station is an array of about a dozen bytes, so an estimate based on them would
        // put millions of stations in the two megabytes that follow.
        for (std::size_t i = 0; i < tiny; ++i) {
            text += "[\"s";
            text += std::to_string(i);
            text += R"(","n","u"],)";
        }
        text += R"({"id": "big", "name": "n", "url": "u", "zz": [)";
        for (std::size_t i = 0; i < blob; ++i) text += i ? R"(,{"a":1})" : R"({"a":1})";
        text += "]}]}";
        write_file(dir / "library.json", text);
        text = {};
        test::HeapWatch heap(std::chrono::milliseconds(1));
        Library lib = Library::load(dir.path());
        heap.stop();
        ASSERT_EQ(lib.favorites.size(), tiny + 1);
        EXPECT_FALSE(fs::exists(dir / "library.json.bad"));
        // Bytes the kept list really holds: its capacity times the size of one Station.
        const std::size_t kept = lib.favorites.capacity() * sizeof(Station);
        // The peak may be four times the kept bytes plus 2 MiB. A list sized for the whole rest of
        // the file at a dozen bytes per station would go far past this.
        EXPECT_LT(heap.growth(), 4 * kept + (2u << 20)) << tiny << " tiny stations, " << kept << " bytes kept";
    }
}

TEST(LibraryFile, SaveFailureLeavesOldFile) {
    TempDir dir;
    // A first save gives a file whose bytes must survive the failed save below.
    ASSERT_TRUE(Library{}.save(dir.path()));
    const std::string before = read_file(dir / "library.json");
    fs::create_directory(dir / "library.json.tmp");  // the temporary file cannot be made
    Library changed;
    changed.favorites.push_back(st("a"));
    // A changed library, so an overwrite would be visible in the bytes.
    auto r = changed.save(dir.path());
    ASSERT_FALSE(r);
    // The failure comes back as an error value of kind Io, not as an exception.
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    // The old file still holds its first bytes.
    EXPECT_EQ(read_file(dir / "library.json"), before);
}

// ---------------------------------------------------------------- recent

TEST(Recent, SixtyLoadedStayThenOnePlayKeepsFiftyNewest) {
    Library lib;
    // 60 entries, ten more than the 50 that add_recent keeps.
    for (int i = 0; i < 60; ++i) lib.recent.push_back(st("rb:" + std::to_string(i)));
    TempDir dir;
    ASSERT_TRUE(lib.save(dir.path()));
    Library back = Library::load(dir.path());
    // Loading does not trim the list; only add_recent does.
    ASSERT_EQ(back.recent.size(), 60u);

    // Same id as an existing entry but a different name, url and codec. The new value must replace
    // the old entry wholesale, not merge with it.
    Station again = st("rb:10", "Renamed");
    again.url = "http://127.0.0.1/new";
    again.details.edit().codec = "MP3";
    back.add_recent(again);
    ASSERT_EQ(back.recent.size(), 50u);
    EXPECT_EQ(back.recent[0], again);
    std::vector<std::string> want{"rb:10"};
    // The expected list is rb:10 followed by rb:0 to rb:49 without rb:10: one plus 49 entries, 50
    // in all.
    for (int i = 0; i < 60 && want.size() < 50; ++i)
        if (i != 10) want.push_back("rb:" + std::to_string(i));
    EXPECT_EQ(ids(back.recent), want);  // rb:50 and later fell off, no second rb:10

    // Full list and a new station: the oldest goes.
    back.add_recent(st("new"));
    // After the new station is added the length stays at 50. The new id comes first and rb:49, the
    // previous last entry, drops, which leaves rb:48 at the end.
    ASSERT_EQ(back.recent.size(), 50u);
    EXPECT_EQ(back.recent.front().id, "new");
    EXPECT_EQ(back.recent.back().id, "rb:48");
}

TEST(Recent, ReplayingAnEntryOfTheListItself) {
    Library lib;
    lib.recent = {st("a"), st("b"), st("c")};
    // The argument refers to an element of the list that add_recent rearranges. The value must be
    // taken before the old entry is removed, or the front would hold a moved-from or shifted
    // station.
    lib.add_recent(lib.recent[2]);
    EXPECT_EQ(ids(lib.recent), (std::vector<std::string>{"c", "a", "b"}));
    // The front entry is the full station c, not just one with its id.
    EXPECT_EQ(lib.recent[0], st("c"));
}

// Every station whose id equals the given station's id is removed, whatever its name. The rest
// keep their order. An absent id or an empty list leaves the list as it was.
TEST(DialTree, RemoveStationDropsEveryCopyByIdKeepingOrder) {
    struct Case {
        std::vector<std::string> list;
        std::string remove;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {{"a", "x", "b", "x", "c", "x"}, "x", {"a", "b", "c"}},
        {{"a", "b"}, "z", {"a", "b"}},
        {{"A", "a"}, "a", {"A"}},  // case-sensitive
        {{}, "a", {}},
    };
    for (const Case& c : cases) {
        std::vector<Station> list;
        for (const auto& id : c.list) list.push_back(st(id, "name of " + id));
        // Stations in the list are named "name of ..." and the argument is named "another name",
        // so a match can only come from the id.
        dial_tree::remove_station(list, st(c.remove, "another name"));  // only the id counts
        EXPECT_EQ(ids(list), c.left);
    }
    // The station to remove may be an element of the list.
    std::vector<Station> list{st("x"), st("a"), st("x")};
    // The argument is a reference to list[0]. Both copies of x must still go, so the id cannot be
    // read from the element after it has been erased.
    dial_tree::remove_station(list, list[0]);
    EXPECT_EQ(ids(list), std::vector<std::string>{"a"});
}

// ---------------------------------------------------------------- folder depth

// A chain of `depth` folders, each named by its level, holding a station
// with details and a network source at the bottom (the deepest a station nests).
Folder chain(std::size_t depth) {
    // The deepest folder's station has a network source and details, the longest form a station is
    // written in, so the saved text nests as deeply as a station ever can.
    Station deep = st("net:deep");
    deep.source = SourceKind::network("n");
    deep.details.edit().genre = "g";
    Folder f{"L" + std::to_string(depth), {deep}, {}};
    // Wraps from the bottom up. For depth 3 it builds L3 holding net:deep, then L2 holding s2 and
    // L3, then L1 holding s1 and L2.
    for (std::size_t d = depth - 1; d >= 1; --d) f = Folder{"L" + std::to_string(d), {st("s" + std::to_string(d))}, {std::move(f)}};
    return f;
}

// A library whose folders reach exactly max_folder_depth must load without being set aside, equal
// the original and save back to the same bytes.
TEST(FolderDepth, LibraryAtTheBoundRoundTripsAndOneDeeperWouldNotLoad) {
    Library lib;
    lib.fav_folders.push_back(chain(max_folder_depth));
    lib.collections.push_back(Collection{"col:deep", "Deep", {}, {chain(max_folder_depth)}});
    TempDir dir;
    ASSERT_TRUE(lib.save(dir.path()));
    const std::string first = read_file(dir / "library.json");
    Library back = Library::load(dir.path());
    EXPECT_FALSE(fs::exists(dir / "library.json.bad"));
    EXPECT_EQ(back, lib);
    ASSERT_TRUE(back.save(dir.path()));
    EXPECT_EQ(read_file(dir / "library.json"), first);

    // The bound is tight: one level more in a collection is past the reader's limit.
    Library deeper;
    deeper.collections.push_back(Collection{"col:deep", "Deep", {}, {chain(max_folder_depth + 1)}});
    // json::parse on the saved text of a chain one level deeper fails, so the writer's nesting at
    // the bound is the last one the reader takes.
    EXPECT_FALSE(json::parse(json::to_text(deeper)));
}

TEST(FolderDepth, EveryPathThatMakesFoldersHoldsTheBound) {
    const std::size_t max = max_folder_depth;
    // Every index is 0, so the path follows the chain's first child at each level.
    FolderPath at_bound(max, 0);            // the path of the chain's deepest folder
    FolderPath below_bound(max - 1, 0);     // its parent

    Library lib;
    lib.fav_folders.push_back(chain(max));
    lib.collections.push_back(Collection{"col:d", "D", {}, {chain(max)}});
    const Library before = lib;

    // Adding a folder: fine beside the deepest folder, refused below it.
    EXPECT_FALSE(lib.add_favorite_folder(at_bound, "too deep"));
    EXPECT_FALSE(lib.collection("col:d")->add_folder(at_bound, "too deep"));
    EXPECT_EQ(lib, before);
    FolderPath sibling = below_bound;
    sibling.push_back(1);
    // The parent already holds the chain's next folder at index 0, so the new folder is added at
    // index 1 beside it, at the bound.
    EXPECT_EQ(lib.add_favorite_folder(below_bound, "side"), sibling);
    EXPECT_EQ(lib.collection("col:d")->add_folder(below_bound, "side"), sibling);
    lib = before;

    // Folder::ensure_child: finds an existing child anywhere, makes none past the bound.
    Folder* deepest = lib.favorite_folder_mut(at_bound);
    ASSERT_NE(deepest, nullptr);
    // The second argument is the depth of the folder called on. At the bound no child may be made,
    // so nullptr comes back.
    EXPECT_EQ(deepest->ensure_child("x", max), nullptr);
    Folder* parent = lib.favorite_folder_mut(below_bound);
    // A name that finds the existing child returns that child and adds no second one.
    EXPECT_EQ(parent->ensure_child("l60", max - 1), &parent->folders[0]);
    EXPECT_NE(parent->ensure_child("new", max - 1), nullptr);
    lib = before;

    // Merging: a tree that would pass the bound is refused whole, one that fits is taken.
    Folder two{"Two", {st("m1")}, {Folder{"Inner", {st("m2")}, {}}}};
    // Two has two levels. Placed under the parent, Two would sit at the bound and Inner one past
    // it, so the whole merge is refused for favorites and collections alike.
    EXPECT_FALSE(lib.merge_folder_at(LibraryLocation::favorites(below_bound), two));
    EXPECT_FALSE(lib.merge_folder_at(LibraryLocation::in_collection("col:d", below_bound), two));
    EXPECT_EQ(lib, before);
    FolderPath fits(max - 2, 0);
    // Two levels higher, Two lands at max - 1 and Inner at the bound, so the merge is taken.
    EXPECT_EQ(lib.merge_folder_at(LibraryLocation::in_collection("col:d", fits), two), 2u);

    // Folder::merge on its own folds what it cannot nest into the deepest allowed folder.
    Folder dest{"D", {}, {}};
    // With dest itself at the bound, Two and Inner cannot be nested. Their stations m1 and m2 go
    // straight into dest, in order.
    EXPECT_EQ(dest.merge(two, max), 2u);
    EXPECT_TRUE(dest.folders.empty());
    EXPECT_EQ(ids(dest.stations), (std::vector<std::string>{"m1", "m2"}));

    // Folder chains by name (import's groups) stop at the bound.
    std::vector<std::string> names;
    for (std::size_t i = 0; i < max + 5; ++i) names.push_back("g" + std::to_string(i));
    Collection c;
    // A fresh collection gets a chain of exactly max folders from max + 5 names. The extra names
    // are dropped, not nested deeper.
    FolderPath p = c.ensure_folder_path(names);
    EXPECT_EQ(p.size(), max);
    EXPECT_EQ(library::folder_height(c.folders.at(0)), max);
    // The chain starts under the favorites folder L1 at depth 1. g0 is added at depth 2, so each
    // name gi sits at depth i + 2, and the last one to fit at the bound is g with max - 2.
    auto loc = lib.ensure_folder_path(LibraryLocation::favorites({0}), names);
    ASSERT_TRUE(loc);
    EXPECT_EQ(loc->path.size(), max);
    EXPECT_EQ(lib.favorite_folder_mut(loc->path)->name, "g" + std::to_string(max - 2));
}

TEST(FolderDepth, TreePushedPastTheBoundByHandStillSavesReadably) {
    Library lib;
    // The chain is built past the bound directly, bypassing the checks the adding methods make.
    // Collection index 0 is the custom collection, so this one is index 1.
    lib.collections.push_back(Collection{"col:deep", "Deep", {}, {chain(max_folder_depth + 3)}});
    const Library in_memory = lib;
    TempDir dir;
    // Saving must write a file the reader accepts, even though this tree is deeper than a save of
    // a legal library could be.
    ASSERT_TRUE(lib.save(dir.path()));
    EXPECT_EQ(lib, in_memory);  // saving changes nothing in memory
    Library back = Library::load(dir.path());
    EXPECT_FALSE(fs::exists(dir / "library.json.bad"));
    const Collection* c = back.collection("col:deep");
    ASSERT_NE(c, nullptr);
    // The loaded tree is clamped to the bound, and every station is still there in the same order.
    EXPECT_EQ(library::folder_height(c->folders.at(0)), max_folder_depth);
    EXPECT_EQ(ids(c->all_stations()), ids(in_memory.collections[1].all_stations()));
}

TEST(FolderDepth, DeeperHandEditedFileIsFoldedOnLoadAndStaysReadable) {
    // Favorites folders without details fit the reader a few levels past the bound.
    const std::size_t depth = max_folder_depth + 2;
    std::string file = R"({"fav_folders": [)";
    // Builds depth nested folders, each with one short station s and its level. Every folder stays
    // open until the closing loop below.
    for (std::size_t d = 1; d <= depth; ++d)
        file += R"({"name": "L)" + std::to_string(d) + R"(", "stations": [{"id": "s)" + std::to_string(d) +
                R"(", "name": "n", "url": "u"}], "folders": [)";
    for (std::size_t d = 1; d <= depth; ++d) file += "]}";
    file += "]}";
    // Without details the text parses even past the bound, so it reaches the load instead of being
    // refused as JSON.
    ASSERT_TRUE(json::parse(file));
    TempDir dir;
    write_file(dir / "library.json", file);
    Library lib = Library::load(dir.path());
    EXPECT_FALSE(fs::exists(dir / "library.json.bad"));
    ASSERT_EQ(library::folder_height(lib.fav_folders.at(0)), max_folder_depth);
    // One station per level and none at the root, so the count must equal depth.
    EXPECT_EQ(lib.all_favorites().size(), depth);  // no station lost
    const std::string last = "s" + std::to_string(max_folder_depth);
    // The deepest allowed folder keeps its own station first, then the stations of the two folded
    // levels below it, in order.
    EXPECT_EQ(ids(*lib.favorite_stations_at(FolderPath(max_folder_depth, 0))),
              (std::vector<std::string>{last, "s" + std::to_string(depth - 1), "s" + std::to_string(depth)}));
    ASSERT_TRUE(lib.save(dir.path()));
    // The folded library saves and loads back unchanged, and that file is not set aside either.
    EXPECT_EQ(Library::load(dir.path()), lib);
    EXPECT_FALSE(fs::exists(dir / "library.json.bad"));
}

}  // namespace
}  // namespace sm

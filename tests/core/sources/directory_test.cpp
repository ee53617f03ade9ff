// The maker's directory and the recommended streams: the contents listing,
// the levels of a grouped playlist file, and the requests sent to the code
// host (a loopback HTTPS stub).

#include "core/sources/directory.hpp"

#include <gtest/gtest.h>

#include "core/sources/browse.hpp"
#include "core/sources/station_order.hpp"
#include "tests/support/code_host.hpp"
#include "tests/support/no_proxy.hpp"
#include "tests/support/result.hpp"
#include "tests/support/run_task.hpp"

namespace sm {
namespace {

using test::run;

// Each row as "folder <id> <label>", "<id> <name> <url> [<info>]" or "more <id>".
std::vector<std::string> shown(const Rows& rows) {
    // Tests the maker's directory and the recommended streams. It checks which entries of a
    // contents listing become playlist folders and how they are named and ordered. It checks how a
    // grouped M3U file splits into levels by its group-title paths, and which requests browse
    // sends to a loopback HTTPS code host. shown turns each row into one comparable line, with a
    // station's info in brackets. The fixture points directory_base and recommended_base at the
    // stub and trusts its CA file, and each test stores replies with host.put before it browses.
    std::vector<std::string> out;
    for (const auto& r : rows) {
        if (const auto* f = r.as_folder()) out.push_back("folder " + f->id + " " + f->name);
        if (const auto* s = r.as_station())
            out.push_back(s->id + " " + s->name + " " + s->url + (s->info ? " [" + *s->info + "]" : ""));
        if (const auto* m = r.as_more()) out.push_back("more " + m->id);
    }
    return out;
}

using Lines = std::vector<std::string>;

TEST(RootItems, PlaylistFilesSortedWithoutCase) {
    // The folders built below take the "smdir" prefix.
    const DirectoryRepo repo = DirectoryRepo::maker("https://host/repos/o/r");
    const std::vector<directory::Entry> entries = {
        {"rock.m3u", "file"},
        {"Jazz.m3u", "file"},
        {"news", "dir"},
        {"notes.md", "file"},
        {"Pop.M3U", "file"},
        {".m3u", "file"},
        {"m3u", "file"},
        {"list.m3u", "dir"},
        {"hip hop.m3u", "file"},
        {"classic-rock.m3u", "file"},
        {"österreich-pop.m3u", "file"},
    };
    // Only "file" entries ending in lower-case ".m3u" count, so "Pop.M3U", the directory
    // "list.m3u" and "m3u" drop out. ".m3u" leaves an empty stem and gives the folder "smdir/"
    // with an empty label. Order ignores case, putting "Jazz" between "hip hop" and "rock", and
    // the name starting with a non-ASCII letter sorts last. Ids percent-encode the stem, while
    // labels turn hyphens into spaces and, in these cases, capitalize words, except "hip hop".
    EXPECT_EQ(shown(directory::root_items(repo, entries)),
              (Lines{
                  "folder smdir/ ",
                  "folder smdir/classic-rock Classic Rock",
                  "folder smdir/hip%20hop hip hop",
                  "folder smdir/Jazz Jazz",
                  "folder smdir/rock Rock",
                  "folder smdir/%C3%B6sterreich-pop Österreich Pop",
              }));
}

// A, B (Europe / Germany), C (Asia), D (Europe / France), E (Europe), and
// two more under groups written loosely.
constexpr std::string_view grouped = R"(#EXTM3U
#EXTINF:-1,A
http://a.example/live
#EXTINF:-1 group-title="Europe / Germany",B
http://b.example/live
#EXTINF:-1 group-title="Asia",C
http://c.example/live
#EXTINF:-1 group-title="Europe / France",D
http://d.example/live
#EXTINF:-1 group-title="Europe",E
http://e.example/live,,
#EXTINF:-1 group-title=" Europe /   / Germany ",F
http://f.example/live
#EXTINF:-1 group-title="Europe/Germany",G
http://g.example/live
#EXTINF:-1 group-title="AC/DC"
http://acdc.example/live
)";

TEST(FileItems, LevelsOfAGroupedFile) {
    const DirectoryRepo repo = DirectoryRepo::maker("https://host/repos/o/r");
    // Lists one level of the file "world mix"; groups is the path of group names already opened,
    // outermost first.
    auto level = [&](std::vector<std::string> groups) {
        return shown(directory::file_items(repo, "world mix", grouped, groups));
    };
    // Rows follow the order of first appearance in the file. Stations carry their entry index: A
    // is 0, E is 4 and the untitled one is 7. " Europe /   / Germany" merges into Europe, while
    // "Europe/Germany" and "AC/DC" have no spaced slash and stay single groups whose ids encode
    // the slash as %2F.
    EXPECT_EQ(level({}), (Lines{
                             "smdir:world mix:0 A http://a.example/live",
                             "folder smdir/world%20mix/Europe Europe",
                             "folder smdir/world%20mix/Asia Asia",
                             "folder smdir/world%20mix/Europe%2FGermany Europe/Germany",
                             "folder smdir/world%20mix/AC%2FDC AC/DC",
                         }));
    // Inside Europe, the subgroups Germany and France come first, in file order, and then E, which
    // sits directly in Europe. The trailing commas on E's address line are dropped, and the info
    // shows the group title as written.
    EXPECT_EQ(level({"Europe"}), (Lines{
                                     "folder smdir/world%20mix/Europe/Germany Germany",
                                     "folder smdir/world%20mix/Europe/France France",
                                     "smdir:world mix:4 E http://e.example/live [Europe]",
                                 }));
    // F reaches Germany through its loosely written title, but G ("Europe/Germany") does not,
    // since it is its own top-level group.
    EXPECT_EQ(level({"Europe", "Germany"}),
              (Lines{
                  "smdir:world mix:1 B http://b.example/live [Europe / Germany]",
                  "smdir:world mix:5 F http://f.example/live [Europe /   / Germany]",
              }));
    EXPECT_EQ(level({"Asia"}), (Lines{"smdir:world mix:2 C http://c.example/live [Asia]"}));
    // An entry without a title is named by its address.
    EXPECT_EQ(level({"AC/DC"}),
              (Lines{"smdir:world mix:7 http://acdc.example/live http://acdc.example/live [AC/DC]"}));
    // A path deeper than any group, or a name no entry uses, lists nothing.
    EXPECT_TRUE(level({"Europe", "Germany", "Berlin"}).empty());
    EXPECT_TRUE(level({"Nowhere"}).empty());
}

// ---------------------------------------------------------------- against the code host

class CodeHostDirectories : public ::testing::Test {
protected:
    // Runs once before any test of the suite, before SetUp builds a client.
    static void SetUpTestSuite() { test::clear_proxy_env(); }

    void SetUp() override {
        SourceEndpoints e = SourceEndpoints::defaults();
        e.directory_base = host.base_url() + "/repos/maker/directory/";
        e.recommended_base = host.base_url() + "/repos/maker/recommended";
        // The client trusts the stub's own CA file, so HTTPS to the loopback host can be verified.
        auto client = net::build_client({.ca_file = host.ca_file().string()});
        ASSERT_TRUE(client);
        sources = Sources::create(*client, e);
    }

    Result<Rows> browse(std::string node) {
        return run(runtime, sources::browse(sources, std::move(node), StationOrder::Default, false));
    }

    test::CodeHost host;
    rt::RuntimeHandle runtime = test::new_runtime();
    SourcesHandle sources;
};

TEST_F(CodeHostDirectories, RootsFilesAndTheirRequests) {
    const std::string listing =
        R"([{"name":"rock.m3u","type":"file","sha":"1"},{"name":"Jazz.m3u","type":"file"},)"
        R"({"name":"news","type":"dir"},{"name":"notes.md","type":"file"},{"name":"Pop.M3U","type":"file"}])";
    // Extra fields such as "sha" and entries of other kinds sit in the listing next to the
    // playlist files.
    host.put("/repos/maker/directory/contents", listing);
    host.put("/repos/maker/recommended/contents/playlists", R"([{"name":"Talk Radio.m3u","type":"file"}])");
    host.put("/repos/maker/directory/contents/hip hop.m3u", std::string(grouped));
    host.put("/repos/maker/recommended/contents/playlists/Talk Radio.m3u", "#EXTM3U\nhttp://talk.example/\n");

    auto root = browse("smdir");
    ASSERT_TRUE(root) << test::error_of(root).fmt();
    // As in RootItems, "Pop.M3U", "news" and "notes.md" give no folder.
    EXPECT_EQ(shown(*root), (Lines{"folder smdir/Jazz Jazz", "folder smdir/rock Rock"}));
    auto recommended = browse("recommended");
    ASSERT_TRUE(recommended) << test::error_of(recommended).fmt();
    EXPECT_EQ(shown(*recommended), (Lines{"folder recommended/Talk%20Radio Talk Radio"}));
    // The node uses the percent-encoded folder id, and the file is looked up under
    // contents/playlists of the recommended base.
    auto talk = browse("recommended/Talk%20Radio");
    ASSERT_TRUE(talk) << test::error_of(talk).fmt();
    ASSERT_EQ(talk->size(), 1u);
    // The id uses the decoded stem and the entry's index in the file, 0 here.
    EXPECT_EQ(talk->front().as_station()->id, "recommended:Talk Radio:0");
    EXPECT_EQ(talk->front().as_station()->source, SourceKind(SourceKind::Tag::Recommended));

    auto top = browse("smdir/hip%20hop");
    ASSERT_TRUE(top) << test::error_of(top).fmt();
    // The same grouped file as above, so its top level again has five rows, with station A first.
    EXPECT_EQ(top->size(), 5u);
    EXPECT_EQ(top->front().as_station()->source, SourceKind(SourceKind::Tag::Directory));
    // The folder of a group with a "/" in its name lists that group again.
    auto acdc = browse("smdir/hip%20hop/AC%2FDC");
    ASSERT_TRUE(acdc) << test::error_of(acdc).fmt();
    EXPECT_EQ(shown(*acdc),
              (Lines{"smdir:hip hop:7 http://acdc.example/live http://acdc.example/live [AC/DC]"}));

    // A node with the key alone and a page suffix asks for nothing.
    const std::size_t before = host.requests().size();
    // With only the key and a page suffix, the result is empty and successful.
    auto paged = browse("smdir@100");
    ASSERT_TRUE(paged);
    EXPECT_TRUE(paged->empty());
    EXPECT_EQ(host.requests().size(), before);

    const auto requests = host.requests();
    std::vector<std::string> targets;
    for (const auto& r : requests) targets.push_back(r.target);
    // Each browse of a file fetches it again: "hip hop.m3u" appears twice, once for its top level
    // and once for the AC/DC group. Spaces in paths go out as %20.
    EXPECT_EQ(targets, (Lines{
                           "/repos/maker/directory/contents",
                           "/repos/maker/recommended/contents/playlists",
                           "/repos/maker/recommended/contents/playlists/Talk%20Radio.m3u",
                           "/repos/maker/directory/contents/hip%20hop.m3u",
                           "/repos/maker/directory/contents/hip%20hop.m3u",
                       }));
    // A file is asked for raw, with our name for the host.
    const auto& file = requests[3];
    // The expected User-Agent is derived from the full request URL.
    const std::string file_url = host.base_url() + "/repos/maker/directory/contents/hip%20hop.m3u";
    // The request index follows the target list above: [3] is the first fetch of "hip hop.m3u".
    ASSERT_TRUE(file.headers.count("Accept"));
    EXPECT_EQ(file.headers.find("Accept")->second, "application/vnd.github.raw+json");
    ASSERT_TRUE(file.headers.count("User-Agent"));
    EXPECT_EQ(file.headers.find("User-Agent")->second, net::user_agent_for(file_url));
}

TEST_F(CodeHostDirectories, Failures) {
    // A single object where an array is expected.
    host.put("/repos/maker/directory/contents", R"({"name":"rock.m3u","type":"file"})");
    // An entry that lacks "type".
    host.put("/repos/maker/recommended/contents/playlists", R"([{"name":"rock.m3u"}])");
    // Status codes from the host come back as "HTTP <code>" network errors. A file with no stored
    // reply ("smdir/missing") gives 404 as well.
    host.put("/repos/maker/directory/contents/gone.m3u", "", 404);
    host.put("/repos/maker/directory/contents/broken.m3u", "", 500);
    struct Case {
        const char* node;
        Error error;
    } cases[] = {
        {"smdir", Error::network("Bad reply")},        // not an array
        {"recommended", Error::network("Bad reply")},  // an entry without "type"
        {"smdir/gone", Error::network("HTTP 404")},    {"smdir/broken", Error::network("HTTP 500")},
        {"smdir/missing", Error::network("HTTP 404")},
    };
    // Each node must fail with exactly the error listed; the message text is part of the
    // comparison.
    for (const Case& c : cases) EXPECT_EQ(test::error_of(browse(c.node)), c.error) << c.node;
}

}  // namespace
}  // namespace sm

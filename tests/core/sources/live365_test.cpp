// The Live365 client: pages whose data a test-only flattener spreads over
// enqueue("...") calls, the rebuild with its depth rule and its budget, the
// genre slugs, stations and paging, and the search.

#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "core/sources/live365.hpp"
#include "core/sources/search.hpp"
#include "tests/support/page_server.hpp"

namespace sm {
namespace {

using test::run;
using Ids = std::vector<std::string>;
using test::row_lines;

// One line of compact JSON.
void compact(std::string& out, const json::Value& v) {
    // Writes v without spaces. Strings and keys go through json::escape_into, which writes them in
    // quotes; page_of strips exactly those two quotes again. The checks run in order, so a number
    // reaches the last two branches only after every other kind has failed. A number that as_u64
    // turns down is written through as_i64.
    if (const auto* s = v.as_string()) {
        json::escape_into(out, *s);
    } else if (const auto* a = v.as_array()) {
        out += '[';
        for (std::size_t i = 0; i < a->size(); ++i) {
            if (i) out += ',';
            compact(out, (*a)[i]);
        }
        out += ']';
    } else if (const auto* o = v.as_object()) {
        out += '{';
        // Members are read by index in their stored order, so the output keeps the order in which
        // flatten appended them.
        for (std::size_t i = 0; i < o->size(); ++i) {
            if (i) out += ',';
            json::escape_into(out, (*o)[i].first);
            out += ':';
            compact(out, (*o)[i].second);
        }
        out += '}';
    } else if (v.is_null()) {
        out += "null";
    } else if (const auto* b = v.as_bool()) {
        out += *b ? "true" : "false";
    } else if (auto u = v.as_u64()) {
        out += std::to_string(*u);
    } else {
        out += std::to_string(*v.as_i64());
    }
}

// The site's flattening: every value an entry of one list, objects as
// {"_<key entry>": <value entry>}, lists as lists of entry numbers.
std::size_t flatten(const json::Value& v, json::Array& list) {
    // Reserving the slot before visiting the children gives every value a smaller entry number
    // than anything inside it, and the root gets 0. Example: {"a":1} becomes [{"_1":2},"a",1].
    // Slot 0 is reserved first, the key "a" takes entry 1 and the value 1 takes entry 2. Slot 0 is
    // then filled with the member that points at both.
    const std::size_t at = list.size();
    list.emplace_back();
    if (const auto* a = v.as_array()) {
        json::Array refs;
        for (const auto& item : *a) refs.emplace_back(static_cast<std::uint64_t>(flatten(item, list)));
        // The slot is filled only after the children, and through its index, because the recursive
        // calls keep appending to list.
        list[at] = json::Value(std::move(refs));
    } else if (const auto* o = v.as_object()) {
        json::Object members;
        for (const auto& [key, value] : *o) {
            // The key is stored as its own text entry, and the member name is "_" plus that
            // entry's number, which is the form the rebuild reads back.
            const std::size_t k = list.size();
            list.emplace_back(key);
            members.emplace_back("_" + std::to_string(k), static_cast<std::uint64_t>(flatten(value, list)));
        }
        list[at] = json::Value(std::move(members));
    } else {
        // Strings, numbers, booleans and null are stored as they are.
        list[at] = v;
    }
    return at;
}

// A page carrying the data line, JSON-escaped and split over two enqueue calls.
std::string page_of(std::string_view data_json, std::string_view before = "other line\n") {
    json::Array list;
    // The data line follows the before line, so the reader must skip at least one other line; the
    // default before line is plain text.
    flatten(*json::parse(data_json), list);
    std::string line(before);
    compact(line, json::Value(std::move(list)));
    line += "\n";
    std::string escaped;
    json::escape_into(escaped, line);
    // escape_into wraps its output in quotes. Dropping the first and last character leaves only
    // the escaped body, which goes between enqueue's own quotes.
    escaped = escaped.substr(1, escaped.size() - 2);
    // Halving spreads the data over two enqueue calls, so the reader has to join both arguments
    // before it can find the line.
    std::size_t cut = escaped.size() / 2;
    while (cut > 0 && escaped[cut - 1] == '\\') --cut;  // not inside an escape
    // The first call is written as self.enqueue with a semicolon and the second as a bare enqueue
    // without one, with other markup between them, so the reader must accept both spellings.
    return "<html><script>self.enqueue(\"" + escaped.substr(0, cut) + "\");</script><p>x</p><script>enqueue(\"" +
           escaped.substr(cut) + "\")</script></html>";
}

// Each station gets a distinct name from S1000 up, a mount id from m0 up and the single genre
// Rock; 250 of them fill two and a half pages of 100.
std::string stations_json(std::size_t count) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ',';
        out += R"({"name":"S)" + std::to_string(1000 + i) + R"(","mountId":"m)" + std::to_string(i) +
               R"(","genres":[{"name":"Rock"}]})";
    }
    return out + "]";
}

class Live365 : public test::PageClientTest {
protected:
    Result<Rows> browse(std::string node) { return browse_with(&live365::browse, std::move(node)); }
};

TEST(Live365Slugs, GenreSlugTable) {
    struct Case {
        std::string_view name;
        std::string id;
        std::string label;
    };
    // The expected ids show "&" turning into "n", the apostrophes and the non-ASCII letter
    // dropped, and "/" and spaces turning into dashes. An empty name still gets the "-music-radio"
    // suffix. Only the label is trimmed: the id keeps the outer spaces as dashes.
    const Case cases[] = {
        {"R&B", "live365/genre/rnb-music-radio", "R&B"},
        {"Rock 'n' Roll", "live365/genre/rock-n-roll-music-radio", "Rock 'n' Roll"},
        {"AC/DC", "live365/genre/ac-dc-music-radio", "AC/DC"},
        {"Café", "live365/genre/caf-music-radio", "Café"},
        {" Jazz ", "live365/genre/-jazz--music-radio", "Jazz"},
        {"", "live365/genre/-music-radio", ""},
    };
    for (const auto& c : cases) {
        const auto item = live365::genre_slug("genre", c.name);
        EXPECT_EQ(item.as_folder()->id, c.id) << c.name;
        EXPECT_EQ(item.as_folder()->name, c.label) << c.name;
    }
}

TEST_F(Live365, GenresAndNodeForms) {
    // The genres come as one object and one array holding the name, and both give a folder. The
    // line before the data is not a list, so it is skipped.
    server.page("/listen/genres",
                page_of(R"({"loaderData":{"a":{"genres":[{"name":"R&B"},["Jazz"]]}}})", "<not a list>\n"));
    EXPECT_EQ(row_lines(*browse("live365")),
              (Ids{"folder live365/genre/rnb-music-radio R&B", "folder live365/genre/jazz-music-radio Jazz"}));
    // A page suffix on the root, an unknown kind and an empty kind all list nothing. The targets
    // check shows that none of them fetched a page.
    for (std::string node : {"live365@100", "live365@0", "live365/other/x", "live365/"})
        EXPECT_EQ(row_lines(*browse(node)), Ids{}) << node;
    EXPECT_EQ(server.targets(), Ids{"/listen/genres"});

    // With the genre list missing from the data, the browse fails instead of listing nothing.
    server.page("/listen/genres", page_of(R"({"loaderData":{"a":{"other":[]}}})"));
    auto missing = browse("live365");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().fmt(), "Bad reply");

    // An empty slug still fetches "/listen/", and with no stations there it gives no rows.
    server.page("/listen/", page_of(R"({"loaderData":{}})"));
    EXPECT_EQ(row_lines(*browse("live365/genre/")), Ids{});
    EXPECT_EQ(server.targets().back(), "/listen/");
}

TEST_F(Live365, StationsPagesAndRelatedGenres) {
    // Member "a" holds the related genres and member "b" holds the 250 stations, so the browse has
    // to look past the first loaderData member.
    const std::string data = R"({"loaderData":{"a":{"relatedGenres":[{"name":"Indie Rock"}]},"b":{"allStations":)" +
                             stations_json(250) + "}}}";
    server.page("/listen/rock-music-radio", page_of(data));
    struct Case {
        std::string node;
        std::size_t folders, stations;
        std::optional<std::string> more;
    };
    // Pages hold 100 stations, and a More row points at the next offset while stations remain, so
    // 250 stations give pages of 100, 100 and 50. The related-genre folder comes only on the first
    // page and always sits under "live365/sub/". A sub node fetches the same page. Offset 300 is
    // past the end and gives nothing.
    const Case cases[] = {
        {"live365/genre/rock-music-radio", 1, 100, "live365/genre/rock-music-radio@100"},
        {"live365/genre/rock-music-radio@100", 0, 100, "live365/genre/rock-music-radio@200"},
        {"live365/genre/rock-music-radio@200", 0, 50, std::nullopt},
        {"live365/genre/rock-music-radio@300", 0, 0, std::nullopt},
        {"live365/sub/rock-music-radio", 0, 100, "live365/sub/rock-music-radio@100"},
    };
    for (const auto& c : cases) {
        auto rows = browse(c.node);
        ASSERT_TRUE(rows) << c.node << ": " << rows.error().fmt();
        std::size_t folders = 0, stations = 0;
        std::optional<std::string> more;
        for (const auto& r : *rows) {
            if (r.as_folder()) {
                ++folders;
                EXPECT_EQ(r.as_folder()->id, "live365/sub/indie-rock-music-radio");
            }
            if (r.as_station()) ++stations;
            if (r.as_more()) more = r.as_more()->id;
        }
        EXPECT_EQ(folders, c.folders) << c.node;
        EXPECT_EQ(stations, c.stations) << c.node;
        EXPECT_EQ(more, c.more) << c.node;
    }
}

TEST_F(Live365, RowsAndTheFirstReadableList) {
    // The first member's list has a bad row, so the whole list is passed over.
    server.page("/listen/search?query=a%20b", page_of(R"({"loaderData":{
        "a":{"results":[{"name":"x","mountId":"ok"},{"name":5}]},
        "b":{"results":[
            {"name":" Five ","mountId":"five_5-x","genres":[{"name":"A"},{"name":" "},{"name":"B"},{"name":"C"},{"name":"D"},{"name":"E"}],"extra":1},
            {"name":"Dot","mountId":"a.b"},{"name":"Space","mountId":"a b"},{"name":"Accent","mountId":"caf\u00e9"},
            {"name":"  ","mountId":"blank"},{"name":"NoGenres","mountId":"plain"},["Array","arr"]]}}})"));
    // The query is trimmed and its inner space is sent as %20. Of the rows of "b", only three are
    // kept. Rows whose mount id has a dot, a space or a non-ASCII letter are left out, and so is
    // the row with a blank name. The array row gives its name and mount id by position.
    auto found = run(runtime, live365::search(sources->live365_base, sources->client, "  a b "));
    ASSERT_TRUE(found) << found.error().fmt();
    ASSERT_EQ(found->size(), 3u);
    const Station& five = (*found)[0];
    EXPECT_EQ(five.id, "live365:five_5-x");
    EXPECT_EQ(five.name, "Five");
    EXPECT_EQ(five.url, std::string(live365::stream_base) + "five_5-x");
    EXPECT_EQ(five.source, SourceKind(SourceKind::Tag::Live365));
    // info keeps the first three non-blank genres, and details->genre keeps all of them. The blank
    // " " genre is skipped in both.
    EXPECT_EQ(five.info, "A, B, C");
    EXPECT_EQ(five.details->genre, "A, B, C, D, E");
    // The second kept row is NoGenres, which has no genres at all, so both fields stay empty.
    EXPECT_EQ((*found)[1].info, std::nullopt);
    EXPECT_EQ((*found)[1].details->genre, std::nullopt);
    EXPECT_EQ((*found)[2].id, "live365:arr");

    // A blank query returns no stations without a request: the targets still hold only the first
    // search.
    EXPECT_TRUE(run(runtime, live365::search(sources->live365_base, sources->client, "   "))->empty());
    EXPECT_EQ(server.targets(), Ids{"/listen/search?query=a%20b"});
}

TEST(Live365Data, ExtractionRules) {
    struct Case {
        std::string page;
        bool reads;
    };
    // Each page is one enqueue argument. The reader reads the first line of the joined arguments
    // that begins with "[". An unreadable escape, an argument that never ends or a first list line
    // that is not JSON makes it fail.
    const Case cases[] = {
        {R"(enqueue("[\"a\\\"b\"]"))", true},           // an escaped quote inside the argument
        {R"(enqueue("x\\")enqueue("\n[1]\n"))", true},  // two backslashes, then the closing quote
        {"no marker here", false},
        {"enqueue(\"[1]", false},  // the argument never ends
        {"enqueue(\"", false},
        {R"(enqueue("\q"))", false},  // not a JSON escape
        {R"(enqueue("{}\n[1]"))", true},
        {R"(enqueue("[1,\n[2]"))", false},  // the first "[" line is not JSON, the later one is never read
        {R"(enqueue("x\r\n[1]\r\n"))", true},
    };
    for (const auto& c : cases) EXPECT_EQ(live365::extract_page_data(c.page).has_value(), c.reads) << c.page;
}

TEST(Live365Data, RebuildRules) {
    // [root, ...]: the root object's members reference texts and values.
    auto rebuilt = live365::extract_page_data(
        R"(enqueue("[{\"_1\":2,\"_3\":4,\"_5\":6,\"_+7\":8,\"_\":2,\"_9\":2,\"_99\":2},\"list\",[2,99,-1,1.5,\"x\"],\"text\",\"t\",\"num\",7,\"plus\",null,5]"))");
    // The "plus" member showing up means the key "_+7" is read as entry 7, which is the "plus"
    // text, and its value comes from entry 8.
    ASSERT_TRUE(rebuilt) << rebuilt.error().fmt();
    std::string line;
    compact(line, *rebuilt);
    // list: a self-reference nests until the depth rule, then null; other
    // elements null. "_9" keys a number: left out. "_99" is beyond the list.
    EXPECT_NE(line.find(R"("num":7)"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("plus":null)"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("text":"t")"), std::string::npos) << line;
    EXPECT_EQ(line.find("_9"), std::string::npos) << line;

    // A chain: entry i is [i + 1]; 33 levels are built, then null.
    auto chain = [](std::size_t n) {
        json::Array list;
        for (std::size_t i = 0; i < n; ++i) list.emplace_back(json::Array{json::Value(std::uint64_t{i + 1})});
        list.emplace_back(std::string("end"));
        return list;
    };
    // Follows the first element of each nested list. It reports how many lists it went through and
    // whether it ended on a string.
    auto depth_of = [](const json::Value& v) {
        std::size_t d = 0;
        const json::Value* at = &v;
        while (const auto* a = at->as_array()) {
            ++d;
            at = &a->front();
        }
        return std::pair{d, at->as_string() != nullptr};
    };
    live365::Budget budget;
    auto short_chain = live365::unflatten(chain(32), 0, 0, budget);
    ASSERT_TRUE(short_chain);
    EXPECT_EQ(depth_of(*short_chain), (std::pair<std::size_t, bool>{32, true}));
    // Each rebuild spends the budget, so it is reset before the second one.
    budget = {};
    auto long_chain = live365::unflatten(chain(40), 0, 0, budget);
    ASSERT_TRUE(long_chain);
    EXPECT_EQ(depth_of(*long_chain), (std::pair<std::size_t, bool>{33, false}));
}

TEST(Live365Data, FanOutStopsAtTheBudget) {
    // Entry i is [i+1, i+1]: 2^33 values through 33 levels in a page of a
    // few hundred bytes. The rebuild stops with "Bad reply" after the
    // budget's values, so time and memory stay bounded.
    std::string list = "[";
    // The trailing entry 40 is the number 1. The whole list is a single line starting with "[",
    // and escape_into supplies the quotes of the argument.
    for (int i = 0; i < 40; ++i) list += "[" + std::to_string(i + 1) + "," + std::to_string(i + 1) + "],";
    list += "1]";
    std::string escaped;
    json::escape_into(escaped, list);
    const auto r = live365::extract_page_data("enqueue(" + escaped + ")");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().fmt(), "Bad reply");

    // A long text shared a million times runs out of bytes first.
    std::string texts = "[[";
    // Entry 0 lists entry 1 a thousand times, and entry 1 is 100000 bytes long, so a full rebuild
    // would hold 10^8 bytes of copies.
    for (int i = 0; i < 1000; ++i) texts += (i ? "," : "") + std::string("1");
    texts += "],\"" + std::string(100000, 'x') + "\"]";
    json::Array flat = *json::parse(texts)->as_array();
    live365::Budget budget;
    EXPECT_FALSE(live365::unflatten(flat, 0, 0, budget));
}

TEST_F(Live365, SearchedFromTheDirectoriesSearch) {
    server.page("/listen/search?query=rock", page_of(R"({"loaderData":{"a":{"results":[{"name":"Rock","mountId":"r"}]}}})"));
    sources::SearchQuery query;
    query.name = "rock";
    auto lists = run(runtime, sources::search_all_sources(sources, query));
    // There is one list per search slot, in slot order; slot 8 must be Live365 for the index
    // checks below to mean anything.
    ASSERT_EQ(lists.size(), sources::search_slots().size());
    ASSERT_EQ(sources::search_slots()[8].key, "live365");
    ASSERT_EQ(lists[8].size(), 1u);
    EXPECT_EQ(lists[8][0].id, "live365:r");
}

}  // namespace
}  // namespace sm

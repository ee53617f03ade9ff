// The station record's JSON form as a table of cases, a list that fails whole, and custom ids.

#include "core/model/station.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace sm {
namespace {

// One row of the table: a label printed with each failure, a document to read, and the expected
// saved text.
struct Case {
    const char* name;
    const char* input;
    // Empty when the document must be refused; else the exact saved form.
    const char* saved;
};

// Each row is read with from_text and, if accepted, written back with to_text. Comparing the
// result with the saved text checks reading and writing together. That covers key order (id, name,
// url, source, then info and details), the two-space indent, and which absent fields are left out.
TEST(StationJson, ReadAndWriteTable) {
    // The bit rate rows bound the range: 0 and 4294967295 are kept, while 4294967296, -1, 128.5
    // and "128" are refused. An empty info string is kept, but a null info is dropped.
    const Case cases[] = {
        {"minimal form has four keys", R"({"id":"a:1","name":"N","url":"http://u/","source":"RadioBrowser"})",
         "{\n  \"id\": \"a:1\",\n  \"name\": \"N\",\n  \"url\": \"http://u/\",\n  \"source\": \"RadioBrowser\"\n}"},
        {"missing source is Custom", R"({"id":"a","name":"N","url":"u"})",
         "{\n  \"id\": \"a\",\n  \"name\": \"N\",\n  \"url\": \"u\",\n  \"source\": \"Custom\"\n}"},
        {"source as a one-member object", R"({"id":"a","name":"N","url":"u","source":{"Custom":null}})",
         "{\n  \"id\": \"a\",\n  \"name\": \"N\",\n  \"url\": \"u\",\n  \"source\": \"Custom\"\n}"},
        {"network carries its slug", R"({"id":"n:1","name":"N","url":"u","source":{"Network":"bbc"}})",
         "{\n  \"id\": \"n:1\",\n  \"name\": \"N\",\n  \"url\": \"u\",\n  \"source\": {\n    \"Network\": \"bbc\"\n  }\n}"},
        {"bare Network", R"({"id":"a","name":"N","url":"u","source":"Network"})", ""},
        {"network slug not a string", R"({"id":"a","name":"N","url":"u","source":{"Network":null}})", ""},
        {"source object with two members", R"({"id":"a","name":"N","url":"u","source":{"Custom":null,"TuneIn":null}})", ""},
        {"lower-case source", R"({"id":"a","name":"N","url":"u","source":"custom"})", ""},
        {"spaced source", R"({"id":"a","name":"N","url":"u","source":"Radio Browser"})", ""},
        {"null source", R"({"id":"a","name":"N","url":"u","source":null})", ""},
        {"empty info is kept", R"({"id":"a","name":"N","url":"u","info":""})",
         "{\n  \"id\": \"a\",\n  \"name\": \"N\",\n  \"url\": \"u\",\n  \"source\": \"Custom\",\n  \"info\": \"\"\n}"},
        {"null info is no info", R"({"id":"a","name":"N","url":"u","info":null})",
         "{\n  \"id\": \"a\",\n  \"name\": \"N\",\n  \"url\": \"u\",\n  \"source\": \"Custom\"\n}"},
        {"bit rate 0 is present", R"({"id":"a","name":"N","url":"u","details":{"bitrate_kbps":0}})",
         "{\n  \"id\": \"a\",\n  \"name\": \"N\",\n  \"url\": \"u\",\n  \"source\": \"Custom\",\n  \"details\": {\n    "
         "\"bitrate_kbps\": 0\n  }\n}"},
        {"largest bit rate", R"({"id":"a","name":"N","url":"u","details":{"bitrate_kbps":4294967295}})",
         "{\n  \"id\": \"a\",\n  \"name\": \"N\",\n  \"url\": \"u\",\n  \"source\": \"Custom\",\n  \"details\": {\n    "
         "\"bitrate_kbps\": 4294967295\n  }\n}"},
        {"bit rate too large", R"({"id":"a","name":"N","url":"u","details":{"bitrate_kbps":4294967296}})", ""},
        {"negative bit rate", R"({"id":"a","name":"N","url":"u","details":{"bitrate_kbps":-1}})", ""},
        {"bit rate with fraction", R"({"id":"a","name":"N","url":"u","details":{"bitrate_kbps":128.5}})", ""},
        {"bit rate as text", R"({"id":"a","name":"N","url":"u","details":{"bitrate_kbps":"128"}})", ""},
        {"null details", R"({"id":"a","name":"N","url":"u","details":null})", ""},
        {"all-null details are empty", R"({"id":"a","name":"N","url":"u","details":{"genre":null}})",
         "{\n  \"id\": \"a\",\n  \"name\": \"N\",\n  \"url\": \"u\",\n  \"source\": \"Custom\"\n}"},
        {"unknown key dropped", R"({"id":"a","favicon":"x","name":"N","url":"u","details":{"x":1,"genre":"Jazz"}})",
         "{\n  \"id\": \"a\",\n  \"name\": \"N\",\n  \"url\": \"u\",\n  \"source\": \"Custom\",\n  \"details\": {\n    "
         "\"genre\": \"Jazz\"\n  }\n}"},
        {"name twice", R"({"id":"a","name":"N","name":"M","url":"u"})", ""},
        {"missing url", R"({"id":"a","name":"N"})", ""},
        {"null name", R"({"id":"a","name":null,"url":"u"})", ""},
        {"array form", R"(["a","N","u","TuneIn","i",["Jazz"]])",
         "{\n  \"id\": \"a\",\n  \"name\": \"N\",\n  \"url\": \"u\",\n  \"source\": \"TuneIn\",\n  \"info\": \"i\",\n"
         "  \"details\": {\n    \"genre\": \"Jazz\"\n  }\n}"},
        {"array form too short", R"(["a","N"])", ""},
        {"array form too long", R"(["a","N","u","Custom",null,{},1])", ""},
    };
    for (const auto& c : cases) {
        auto st = json::from_text<Station>(c.input);
        // Testing the first character makes an empty saved string choose the refusal branch.
        if (!*c.saved) {
            EXPECT_FALSE(st.has_value()) << c.name;
            continue;
        }
        // ASSERT ends the whole test on the first wrongly refused row, because dereferencing st
        // afterwards would be invalid. The error text shows why the read failed.
        ASSERT_TRUE(st.has_value()) << c.name << ": " << st.error();
        // Refused rows make no writing check; only accepted stations are written back and
        // compared.
        EXPECT_EQ(json::to_text(*st), c.saved) << c.name;
    }
}

// A list is read only if every element reads. The second element lacks name and url, so the whole
// list is refused rather than yielding just the first station.
TEST(StationJson, ListFailsWhole) {
    EXPECT_FALSE(json::from_text<std::vector<Station>>(R"([{"id":"a","name":"N","url":"u"},{"id":"b"}])"));
    auto list = json::from_text<std::vector<Station>>(R"([{"id":"a","name":"N","url":"u"}])");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 1u);
    // A JSON null read as an optional station succeeds and holds no station. The arrow reaches
    // through the outer result to the optional inside.
    EXPECT_FALSE(json::from_text<std::optional<Station>>("null")->has_value());
}

// Details live apart from the station: a copy must own its own, and none held reads as
// empty details, equal to details made and left empty.
TEST(StationDetails, CopiesOwnTheirDetailsAndNoneReadsEmpty) {
    // A default station has no details edited, yet reading them gives empty details.
    Station a;
    EXPECT_TRUE(a.details->is_empty());
    // edit() hands out writable details. Copying into b and then editing b must leave a's genre
    // alone, so a copy does not share storage with its source.
    a.details.edit().genre = "Jazz";
    Station b = a;
    b.details.edit().genre = "Talk";
    EXPECT_EQ(a.details->genre, "Jazz");
    // Copy assignment keeps the same rule: after a = b, setting b's country must not show up in a.
    a = b;
    b.details.edit().country = "NO";
    EXPECT_EQ(a.details->genre, "Talk");
    EXPECT_FALSE(a.details->country);

    // bare never touched its details, and emptied called edit() without changing anything. Both
    // must compare equal, again after emptied is given a fresh Details, and both must write the
    // same JSON.
    Station bare, emptied;
    emptied.details.edit();
    EXPECT_EQ(bare, emptied);
    emptied.details = Details{};
    EXPECT_EQ(bare, emptied);
    EXPECT_EQ(json::to_text(bare), json::to_text(emptied));
}

// new_custom_id returns "custom:" followed by a lowercase version-4 UUID. Seven prefix characters
// plus 36 UUID characters make 43. The 4 opening the third group is the version, and 8, 9, a or b
// opens the fourth group.
TEST(StationId, CustomIdsAreVersion4Uuids) {
    const std::regex form("custom:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::string a = new_custom_id(), b = new_custom_id();
    EXPECT_EQ(a.size(), 43u);
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    // Two calls returning different ids is a loose check that each id is freshly made.
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace sm

// Sorting a directory's stations locally: the seeded shuffle, the keys,
// equal keys, the locale and long lists.

#include "core/sources/station_order.hpp"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <random>

#include "tests/support/stations.hpp"

namespace sm {
namespace {

// Builds a SortableStation from test::st, copying the station's name and url into the sort fields
// so that name keys read the same text as the station. Popularity and bitrate default to zero.
SortableStation sortable(std::string id, std::string name = "", std::uint64_t popularity = 0,
                         std::uint32_t bitrate = 0) {
    SortableStation s;
    s.station = test::st(id, name);
    s.name = s.station.name;
    s.url = s.station.url;
    s.popularity = popularity;
    s.bitrate = bitrate;
    return s;
}

// Reduces a list to its station ids in order, so each expectation checks the order alone.
std::vector<std::string> ids(const std::vector<SortableStation>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.station.id);
    return out;
}

using Ids = std::vector<std::string>;

// A fixed seed of 1 makes the shuffle repeatable: these five stations always come back as D, A, B,
// C, E. Any change to the generator or the shuffle moves this expectation.
TEST(Order, RandomFollowsItsGenerator) {
    std::vector<SortableStation> list = {sortable("A"), sortable("B"), sortable("C"), sortable("D"),
                                         sortable("E")};
    auto shuffled = list;
    sources::sort_stations(shuffled, StationOrder::Random, false, 1);
    EXPECT_EQ(ids(shuffled), (Ids{"D", "A", "B", "C", "E"}));
    auto reversed = list;
    sources::sort_stations(reversed, StationOrder::Random, true, 1);
    EXPECT_EQ(ids(reversed), ids(shuffled));  // the reverse flag plays no part

    // The clock seed: a shuffle of 40 keeps every station.
    std::vector<SortableStation> many;
    // Without a seed argument the order follows the clock, so only the set of ids is compared:
    // both sides are sorted first.
    for (int i = 0; i < 40; ++i) many.push_back(sortable(std::to_string(i)));
    auto clock_sorted = many;
    sources::sort_stations(clock_sorted, StationOrder::Random, false);
    auto got = ids(clock_sorted);
    std::sort(got.begin(), got.end());
    auto want = ids(many);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

// Traces for the table: Votes ascends on popularity, 0(5), 1(3), 5(1), 9(2), 9(4). Bitrate ascends
// 0, 64, 128, 128, 320, and the two 128s keep their input order. Codec compares case-folded, so
// aac, FLAC, MP3, mp3, Opus.
TEST(Order, LocalKeys) {
    std::vector<SortableStation> base = {sortable("1", "beta", 5, 128), sortable("2", "ABC", 9, 64),
                                         sortable("3", "abc", 1, 320), sortable("4", "Éclair", 9, 128),
                                         sortable("5", "zulu", 0, 0)};
    base[0].codec = "MP3";
    base[1].codec = "aac";
    base[2].codec = "Opus";
    base[3].codec = "FLAC";
    base[4].codec = "mp3";
    struct Case {
        StationOrder order;
        bool reverse;
        Ids want;
    } cases[] = {
        {StationOrder::Default, false, {"1", "2", "3", "4", "5"}},
        {StationOrder::Default, true, {"1", "2", "3", "4", "5"}},
        {StationOrder::Country, true, {"1", "2", "3", "4", "5"}},
        {StationOrder::LastChanged, true, {"1", "2", "3", "4", "5"}},
        // Case folded, stable: ABC and abc keep their order; z sorts before É by bytes.
        {StationOrder::Name, false, {"2", "3", "1", "5", "4"}},
        {StationOrder::Name, true, {"4", "5", "1", "3", "2"}},
        {StationOrder::Votes, false, {"5", "3", "1", "2", "4"}},
        {StationOrder::Clicks, true, {"4", "2", "1", "3", "5"}},
        {StationOrder::Bitrate, false, {"5", "2", "1", "4", "3"}},
        {StationOrder::Codec, false, {"2", "4", "1", "5", "3"}},
    };
    for (const auto& c : cases) {
        auto list = base;
        sources::sort_stations(list, c.order, c.reverse);
        EXPECT_EQ(ids(list), c.want) << static_cast<int>(c.order) << (c.reverse ? " reversed" : "");
    }
    // The Name key is the case-folded text. Bitrate gives a number, and Random gives no key at
    // all. When the two kinds of key are compared, any text sorts before any number.
    EXPECT_EQ(sources::sort_key(base[1], StationOrder::Name), SortKey(std::string("abc")));
    EXPECT_EQ(sources::sort_key(base[2], StationOrder::Bitrate), SortKey(std::uint64_t{320}));
    EXPECT_EQ(sources::sort_key(base[2], StationOrder::Random), std::nullopt);
    EXPECT_LT(SortKey(std::string("zzz")), SortKey(std::uint64_t{0}));  // a text before a number
}

TEST(Order, EqualKeysStayPutEvenReversed) {
    // All three names fold to "same", and every bitrate and popularity is zero, so each of the
    // three orders sees only equal keys.
    std::vector<SortableStation> list = {sortable("1", "Same"), sortable("2", "same"), sortable("3", "SAME")};
    for (StationOrder order : {StationOrder::Name, StationOrder::Bitrate, StationOrder::Votes}) {
        auto copy = list;
        sources::sort_stations(copy, order, true);
        EXPECT_EQ(ids(copy), (Ids{"1", "2", "3"})) << static_cast<int>(order);
    }
    std::vector<SortableStation> one = {sortable("only")};
    // A one-station list comes back unchanged for every order from 0 through Random, in both
    // directions.
    for (int o = 0; o <= static_cast<int>(StationOrder::Random); ++o)
        for (bool reverse : {false, true}) {
            auto copy = one;
            sources::sort_stations(copy, static_cast<StationOrder>(o), reverse);
            EXPECT_EQ(ids(copy), Ids{"only"});
        }
    std::vector<SortableStation> none;
    // An empty list is accepted and stays empty.
    sources::sort_stations(none, StationOrder::Name, true);
    EXPECT_TRUE(none.empty());
}

TEST(Order, LocaleFreeAndLargeLists) {
    // The ICU default locale is set to Turkish for this sort and restored before checking. The
    // sort must not follow the default locale.
    std::string saved = uloc_getDefault();
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault("tr", &status);
    // Under Turkish rules "I" would lower to the dotless ı, after every ASCII letter.
    std::vector<SortableStation> list = {sortable("1", "ib"), sortable("2", "IA é")};
    sources::sort_stations(list, StationOrder::Name, false);
    uloc_setDefault(saved.c_str(), &status);
    // Folding without the locale gives "ia é", which sorts before "ib". Turkish lowering would
    // have put it after.
    EXPECT_EQ(ids(list), (Ids{"2", "1"}));  // "ia é" before "ib"

    // A large list sorts like a stable sort on the keys.
    std::mt19937 gen(5);
    std::vector<SortableStation> big;
    // There are 3000 stations with popularities in the range 0 to 49 from a seeded generator, so
    // ties are common. The expected order is std::stable_sort ascending on popularity.
    for (int i = 0; i < 3000; ++i) big.push_back(sortable(std::to_string(i), "n", gen() % 50));
    auto want = big;
    std::stable_sort(want.begin(), want.end(), [](const SortableStation& a, const SortableStation& b) {
        return a.popularity < b.popularity;
    });
    sources::sort_stations(big, StationOrder::Votes, false);
    EXPECT_EQ(ids(big), ids(want));
    // unwrap_sortable keeps every station, and it keeps them in the sorted order.
    EXPECT_EQ(sources::unwrap_sortable(big).size(), 3000u);
    EXPECT_EQ(sources::unwrap_sortable(big).front().id, want.front().station.id);
}

}  // namespace
}  // namespace sm

// The heard-songs list: trimming, neighbours compared byte for byte, the
// station switch, and the time each entry keeps.

#include <gtest/gtest.h>

#include "core/nowplaying/heard_songs.hpp"

namespace sm {
namespace {

using std::chrono::system_clock;

// Event times in the cases are whole seconds after the clock's epoch, so the title at index i is
// heard at i seconds.
system_clock::time_point at(int seconds) { return system_clock::time_point(std::chrono::seconds(seconds)); }

// Expected entry times are built from the same seconds, but as played::Time, the type each stored
// entry carries.
played::Time ms(int seconds) { return played::Time(std::chrono::seconds(seconds)); }

TEST(HeardSongs, TitlesInARow) {
    struct Case {
        const char* what;
        std::vector<std::optional<std::string>> titles;
        std::vector<std::string> kept;
    } cases[] = {
        {"a repeat adds nothing", {"A", "A", "B"}, {"A", "B"}},
        {"a title may come back later", {"A", "B", "A"}, {"A", "B", "A"}},
        {"white space at the ends does not count", {"A", " A\u00a0", "\tB\u2003"}, {"A", "B"}},
        {"letter case counts", {"A", "a"}, {"A", "a"}},
        {"blank and absent titles add nothing", {"A", "  \u3000", std::nullopt, "", "A"}, {"A"}},
        {"nothing heard", {}, {}},
    };
    for (const Case& c : cases) {
        HeardSongs heard;
        // A station is set first because a switch from no station to one clears the list, as the
        // station switch test shows.
        heard.set_station("s");
        for (std::size_t i = 0; i < c.titles.size(); ++i)
            heard.push_title(c.titles[i], at(static_cast<int>(i)));
        std::vector<std::string> titles;
        for (const PlayedSong& s : heard.songs()) titles.push_back(s.title);
        EXPECT_EQ(titles, c.kept) << c.what;
    }
}

TEST(HeardSongs, EachEntryKeepsTheTimeOfTheEventThatAddedIt) {
    HeardSongs heard;
    heard.set_station("s");
    heard.push_title("A", at(10));
    // A repeat of the last title adds no entry, so "A" keeps the time of its first event, 10 s,
    // not 20 s.
    heard.push_title("A", at(20));
    // The extra 2500 microseconds must come out as 2 ms, so the stored time drops the part below a
    // millisecond rather than rounding it up to 3.
    heard.push_title("B", at(30) + std::chrono::microseconds(2500));
    const std::vector<PlayedSong> expected{{"A", ms(10)}, {"B", ms(30) + std::chrono::milliseconds(2)}};
    EXPECT_EQ(heard.songs(), expected);
}

TEST(HeardSongs, StationSwitch) {
    HeardSongs heard;
    EXPECT_FALSE(heard.station());
    heard.push_title("before any station", at(1));  // kept: the list is the station's once one plays
    heard.set_station("a");
    EXPECT_TRUE(heard.songs().empty());
    heard.push_title("A", at(2));
    heard.set_station("a");  // the same station again keeps the list
    ASSERT_EQ(heard.songs().size(), 1u);
    heard.set_station("A");  // ids are compared byte for byte
    EXPECT_TRUE(heard.songs().empty());
    EXPECT_EQ(heard.station(), "A");
}

TEST(HeardSongs, NoCapAfterHoursOnOneStation) {
    HeardSongs heard;
    heard.set_station("s");
    // i / 2 sends each title twice in a row, so 20,000 events leave 10,000 entries; the last,
    // "Song 9999", keeps the time of the first of its pair, i = 19,998.
    for (int i = 0; i < 20'000; ++i) heard.push_title("Song " + std::to_string(i / 2), at(i));
    ASSERT_EQ(heard.songs().size(), 10'000u);
    EXPECT_EQ(heard.songs().back().title, "Song 9999");
    EXPECT_EQ(heard.songs().back().played_at, ms(19'998));
}

}  // namespace
}  // namespace sm

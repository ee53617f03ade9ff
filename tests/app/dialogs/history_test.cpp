// The Song History dialog's choices: which list it shows and how long ago each song ran.

#include "app/dialogs/history.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace sm::dialogs::history {
namespace {

using namespace std::chrono;

TEST(SongHistory, AgoText) {
    const played::Time now{seconds(1'714'566'600)};
    struct Case {
        milliseconds elapsed;
        const char* text;
    };
    const Case cases[] = {
        {seconds(0), "Just now"},
        {milliseconds(59'999), "Just now"},  // fractions of a second are dropped
        {seconds(59), "Just now"},
        {seconds(60), "1 min"},
        {seconds(61), "1 min"},
        {seconds(3599), "59 min"},
        {seconds(3600), "1 h"},
        {seconds(3660), "1 h 1 min"},
        {seconds(86399), "23 h 59 min"},
        {seconds(86400), "1 d"},
        {seconds(86400 + 3599), "1 d"},
        {seconds(90000), "1 d 1 h"},
        {seconds(86400 * 3 + 3600 * 23 + 60 * 59), "3 d 23 h"},
        {seconds(-1), "Just now"},  // a time after now
        {hours(-48), "Just now"},
    };
    for (const Case& c : cases) EXPECT_EQ(ago_text(now - c.elapsed, now), c.text) << c.elapsed.count() << " ms";
    // A service's time as far back as the count goes gives days, not an overflow.
    const played::Time oldest{milliseconds(std::numeric_limits<std::int64_t>::min())};
    EXPECT_EQ(ago_text(oldest, now), "106751991167 d 7 h");
}

TEST(SongHistory, ChooseSongs) {
    const std::vector<PlayedSong> service{{"A - One", played::Time{seconds(5)}}, {"B - Two", std::nullopt}};
    // Heard in order, oldest first; shown newest first.
    const std::vector<PlayedSong> heard{{"Older", played::Time{seconds(7)}}, {"Heard", played::Time{seconds(9)}}};
    const std::vector<PlayedSong> newest_first{heard[1], heard[0]};
    struct Case {
        std::optional<std::vector<PlayedSong>> service;
        std::vector<PlayedSong> heard;
        ChosenSongs chosen;
    };
    const Case cases[] = {
        {service, heard, {SongSource::Station, service}},
        {std::vector<PlayedSong>{}, heard, {SongSource::Heard, newest_first}},  // an empty history is none
        {std::nullopt, heard, {SongSource::Heard, newest_first}},
        {std::vector<PlayedSong>{}, {}, {SongSource::Nothing, {}}},
        {std::nullopt, {}, {SongSource::Nothing, {}}},
    };
    for (const Case& c : cases) EXPECT_EQ(choose_songs(c.service, c.heard), c.chosen);
}

TEST(SongHistory, RowAfterRefill) {
    const auto songs = [](std::initializer_list<const char*> titles) {
        std::vector<PlayedSong> out;
        for (const char* t : titles) out.push_back({t, std::nullopt});
        return out;
    };
    const auto heard = songs({"First", "Second", "Third"});
    const auto history = songs({"Now", "Third", "Second", "Older", "Oldest"});
    struct Case {
        std::optional<std::size_t> selected;
        std::vector<PlayedSong> after;
        std::size_t row;
    };
    const Case cases[] = {
        {std::nullopt, history, 0},           // nothing selected: the first song
        {0, history, 0},                      // the listener has not moved
        {1, history, 2},                      // "Second" again, wherever it went
        {2, history, 1},                      // "Third"
        {2, songs({"A", "B", "C", "D"}), 2},  // gone: the same position
        {2, songs({"A", "B"}), 1},            // ... at most the last row
        {2, {}, 0},
        {7, history, 4},                      // a row past the old list: the last
    };
    for (const Case& c : cases)
        EXPECT_EQ(row_after_refill(heard, c.selected, c.after), c.row) << c.selected.value_or(99);
}

}  // namespace
}  // namespace sm::dialogs::history

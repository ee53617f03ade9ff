// Online Radio Box's played-songs pages: stream keys, clock texts, the
// station's UTC offset and the songs' times at a fake clock, the page
// reader (and its bounded work on hostile pages), the choice among search
// results, and the whole lookup against loopback pages dated by the local
// clock: the eight day pages in parallel, a failed day, the search road.

#include <gtest/gtest.h>

#include <condition_variable>

#include "core/net/html.hpp"
#include "core/sources/orb.hpp"
#include "core/sources/played.hpp"
#include "tests/support/hostile.hpp"
#include "tests/support/page_server.hpp"

namespace sm {
namespace {

using namespace std::chrono;
using test::run;
using Songs = std::vector<PlayedSong>;

// Tests how Online Radio Box played-song pages are read and how the lookup built on them works.
// Table tests check the pure parts: stream_key, parse_clock, played_songs at a fixed now,
// parse_played_page, and pick_station. The page builders produce pages in the markup the reader
// looks for. The OrbLookup fixture serves eight day pages on a loopback server through serve_days,
// with clock texts taken from local_noon so that no day boundary lies near. lookup then runs
// orb::played to its end, and each test checks the songs and the logged request targets.
played::Time utc(int y, int mo, int d, int h, int mi, int s = 0) {
    return played::Time(sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s));
}

TEST(OrbPlayed, StreamKeys) {
    struct Case {
        const char* address;
        const char* key;
    } cases[] = {
        {"HTTPS://A/B.mp3", "a/b"},
        {"http://a/b/", "a/b"},
        {"http://a/b?x=1", "a/b"},
        {"http://a/b#x", "a/b"},
        {"http://a/KXYZAAC_SC", "a/kxyz"},
        {"http://a/KXYZ.aac", "a/kxyz"},
        {"http://a/list.m3u8", "a/list"},
        {"http://a/list.m3u", "a/list"},
        {"http://a/list.pls", "a/list"},
        {"http://a/b.mp3/", "a/b"},
        {"http://a/b.ogg", "a/b.ogg"},
        {"http://a/x.pls.mp3", "a/x.pls"},  // one ending only
        {".mp3", ""},
        {"m3u8", "m3u8"},  // ".m3u8" needs more than four bytes
        {"aac", ""},
        {"ac", "ac"},
        {"a://b://C", "b://c"},
        {"http://ÄÖ/Ü", "äö/ü"},
        {"", ""},
    };
    // The table shows the key's rules: it is lowercased (non-ASCII letters too), and it drops the
    // scheme once, the query, the fragment, one trailing slash and at most one known ending. The
    // address is printed with any failure so that the failing row names itself.
    for (const Case& c : cases) EXPECT_EQ(orb::stream_key(c.address), c.key) << c.address;
}

TEST(OrbPlayed, ClockTexts) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> minute;
    } cases[] = {
        {" 7:05 ", 425},
        {"\u00a007:05\t", 425},
        {"00:00", 0},
        {"23:59", 1439},
        {"+7:+05", 425},
        {"24:00", {}},
        {"7", {}},
        {"7:60", {}},
        {"x:05", {}},
        {"7:05:00", {}},
        {":05", {}},
        {"7:", {}},
        {"-1:05", {}},
        {"7: 05", {}},
        {"99999999999999999999:00", {}},
        {"", {}},
    };
    // A clock text becomes minutes since local midnight, so 7:05 gives 7*60+5 = 425. Surrounding
    // blanks, including a no-break space, are trimmed. Hour 24, minute 60, a sign other than plus,
    // or a number too large for its type all give no value.
    for (const Case& c : cases) EXPECT_EQ(orb::parse_clock(c.text), c.minute) << c.text;
}

orb::OrbPlayedPage page(std::optional<std::int64_t> local, std::vector<orb::OrbPlayedRow> rows) {
    return {local, std::move(rows)};
}

orb::OrbPlayedRow row(std::optional<std::int64_t> clock, std::string title) {
    return {clock, std::move(title)};
}

// Minute of the day, in the same unit as parse_clock: at(14, 30) is 870.
constexpr std::int64_t at(int h, int m) { return h * 60 + m; }

// Pages go from today backwards, one day each. In the first case the local clock 14:30 against
// 12:28 UTC is 122 minutes apart, which rounds to 120. A at 14:00 today is therefore 12:00 UTC,
// and B at 23:00 on page one is 21:00 UTC the day before.
TEST(OrbPlayed, OffsetsAndTimesAtAFakeClock) {
    struct Case {
        const char* what;
        played::Time now;
        std::vector<orb::OrbPlayedPage> pages;
        Songs songs;
    } cases[] = {
        {"local clock 14:30 at 12:28 UTC: two hours ahead",
         utc(2024, 5, 1, 12, 28),
         {page(at(14, 30), {row(at(14, 0), "A")}), page({}, {row(at(23, 0), "B")})},
         {{"A", utc(2024, 5, 1, 12, 0)}, {"B", utc(2024, 4, 30, 21, 0)}}},
        {"no local clock, today's first timed row 14:25: rounded up to two hours",
         utc(2024, 5, 1, 12, 28),
         {page({}, {row({}, "Untimed"), row(at(14, 25), "A"), row(at(13, 0), "B")}),
          page({}, {row({}, "C")})},
         {{"Untimed", utc(2024, 5, 1, 12, 28)},
          {"A", utc(2024, 5, 1, 12, 25)},
          {"B", utc(2024, 5, 1, 11, 0)},
          {"C", std::nullopt}}},
        {"a local clock on a later page counts too",
         utc(2024, 5, 1, 12, 28),
         {page({}, {row(at(9, 0), "A")}), page({}, {}), page(at(9, 28), {row(at(9, 0), "B")})},
         {{"A", utc(2024, 5, 1, 12, 0)}, {"B", utc(2024, 4, 29, 12, 0)}}},
        {"past local midnight: the local day is the next",
         utc(2024, 5, 1, 23, 40),
         {page(at(1, 40), {row(at(1, 0), "A")}), page({}, {row(at(23, 0), "B")})},
         {{"A", utc(2024, 5, 1, 23, 0)}, {"B", utc(2024, 5, 1, 21, 0)}}},
        {"five hours behind, before UTC midnight locally",
         utc(2024, 5, 2, 2, 0),
         {page(at(21, 0), {row(at(20, 30), "A")})},
         {{"A", utc(2024, 5, 2, 1, 30)}}},
        {"a time after now is now",
         utc(2024, 5, 1, 12, 28),
         {page(at(12, 28), {row(at(12, 35), "Soon")})},
         {{"Soon", utc(2024, 5, 1, 12, 28)}}},
        {"no offset: timed rows have no time, untimed ones today have now",
         utc(2024, 5, 1, 12, 28),
         {page({}, {row({}, "A")}), page({}, {row(at(10, 0), "B")})},
         {{"A", utc(2024, 5, 1, 12, 28)}, {"B", std::nullopt}}},
        {"the station's own name, folded, is dropped",
         utc(2024, 5, 1, 12, 28),
         {page(at(12, 28),
               {row(at(12, 0), "RADIO  BÓB"), row(at(12, 5), "radio-bob"), row(at(12, 10), "Radio Bobby")})},
         {{"Radio Bobby", utc(2024, 5, 1, 12, 10)}}},
        {"before 1970 no time",
         utc(1970, 1, 1, 0, 30),
         {page(at(0, 30), {row(at(0, 10), "A")}), page({}, {row(at(23, 0), "B")})},
         {{"A", utc(1970, 1, 1, 0, 10)}, {"B", std::nullopt}}},
    };
    // "Radio Bob" is the station name whose folded form drops matching titles in the eighth case.
    for (const Case& c : cases) EXPECT_EQ(orb::played_songs(c.pages, "Radio Bob", c.now), c.songs) << c.what;
}

// At the extremes of the millisecond range, and one millisecond before 1970, the reader must still
// return both rows and must not overflow.
TEST(OrbPlayed, ExtremeClocksGiveNoTimeRatherThanOverflow) {
    const std::vector<orb::OrbPlayedPage> pages{page(at(12, 0), {row(at(12, 0), "A")}),
                                                page({}, {row(at(1, 0), "B")})};
    for (played::Time now : {played::Time(milliseconds(INT64_MAX)), played::Time(milliseconds(INT64_MIN)),
                             played::Time(milliseconds(-1))}) {
        const Songs songs = orb::played_songs(pages, "x", now);
        ASSERT_EQ(songs.size(), 2u);
        // At these extremes a row may get no time. Only a time that is present is checked against
        // now.
        if (songs[0].played_at) {
            EXPECT_LE(*songs[0].played_at, now);
        }
    }
}

// ---------------------------------------------------------------- the page

std::string played_page(std::string_view local,
                        const std::vector<std::pair<std::string, std::string>>& rows) {
    // Builds a page shaped as the reader expects: a localtime span inside station-onair, and a
    // tablelist-schedule table with a time cell and a track_history_item cell in each row.
    std::string out =
        "<html><body><div class=station-onair><span class=station-onair__localtime>Local time: <nobr>";
    out += local;
    out += "</nobr></span></div><table class=\"tablelist-schedule\"><tbody>";
    for (const auto& [time, title] : rows) {
        out += "<tr>";
        // A "-" in place of the time or the title leaves that cell out, so rows without a time or
        // without a title can be built.
        if (time != "-")
            out += "<td class=tablelist-schedule__time><span class=time--schedule>" + time + "</span></td>";
        if (title != "-") out += "<td class=\"track_history_item\"><a href=/x>" + title + "</a></td>";
        out += "</tr>";
    }
    return out + "</tbody></table></body></html>";
}

// The local clock is found inside surrounding text. Title whitespace collapses to single spaces.
// Rows with no title cell or a blank title are dropped. A missing or unreadable time keeps the row
// but gives it no clock.
TEST(OrbPlayed, PageReading) {
    const orb::OrbPlayedPage read =
        orb::parse_played_page(played_page("(Europe/Berlin 14:30))", {{"14:05", "  Artist \n - Title "},
                                                                      {"-", "No time cell"},
                                                                      {"x:05", "Unreadable"},
                                                                      {"13:00", "-"},
                                                                      {"12:00", " "},
                                                                      {" 9:07 ", "Last"}}));
    const orb::OrbPlayedPage expected{at(14, 30),
                                      {row(at(14, 5), "Artist - Title"), row({}, "No time cell"),
                                       row({}, "Unreadable"), row(at(9, 7), "Last")}};
    EXPECT_EQ(read, expected);
    EXPECT_EQ(orb::parse_played_page(played_page("14:30", {})).local_clock, at(14, 30));
    EXPECT_EQ(orb::parse_played_page(played_page("soon", {})).local_clock, std::nullopt);
    // A page with neither part reads as the empty default page.
    EXPECT_EQ(orb::parse_played_page("<p>nothing here</p>"), orb::OrbPlayedPage{});
    // Rows of other tables are not songs.
    EXPECT_TRUE(
        orb::parse_played_page("<table><tr><td class=track_history_item>x</td></tr></table>").rows.empty());
}

TEST(OrbPlayed, HostilePagesCostWorkInProportionToTheirSize) {
    auto ordinary = [] {
        std::vector<std::pair<std::string, std::string>> rows;
        std::string page;
        // The page is rebuilt only after every thousandth row to measure its size. The loop
        // therefore ends at the first multiple of 1000 rows whose page reaches 1 MiB.
        for (int i = 0; page.size() < (1u << 20); ++i) {
            rows.emplace_back("12:00", "Artist - Title " + std::to_string(i));
            if (rows.size() % 1000 == 0) page = played_page("12:00", rows);
        }
        return played_page("12:00", rows);
    };
    // Tables nested in cells, each cell holding all the rest: every row's
    // title would be the whole remaining page.
    auto nested = [](std::size_t depth, std::size_t filler_rows = 20'000) {
        std::string page = "<table class=tablelist-schedule>";
        for (std::size_t i = 0; i < depth; ++i)
            page += "<tr><td class=track_history_item>" + test::repeat("song words ", 20) +
                    "<table class=tablelist-schedule>";
        // The filler rows give the page bulk, so the nested part cannot be hidden by dividing by a
        // tiny size.
        return page + test::repeat("<tr><td class=tablelist-schedule__time>1:00</td></tr>", filler_rows);
    };
    auto rows_without_cells = [] {
        return "<table class=tablelist-schedule>" + test::repeat("<tr><th>x</th><td>y</td></tr>", 60'000) +
               "</table>";
    };
    // Resets the shared matching counter, then counts the steps taken plus the rows read, so a
    // page yielding many rows also counts as work.
    auto work = [](const std::string& text) {
        html::detail::match_steps() = 0;
        const orb::OrbPlayedPage page = orb::parse_played_page(text);
        return html::detail::match_steps() + page.rows.size();
    };
    // Work per byte of page, against an ordinary page's.
    const std::string base_page = ordinary();
    const double base = static_cast<double>(work(base_page)) / static_cast<double>(base_page.size());
    // Each hostile page must cost less than four times an ordinary page's work per byte.
    for (const std::string& page : {nested(html::detail::max_depth - 1), nested(2000), rows_without_cells()})
        EXPECT_LT(static_cast<double>(work(page)) / static_cast<double>(page.size()), base * 4);
    // The texts read from the nested page stay within a bound of its size
    // (read whole, each row's title would hold every title nested in it).
    const std::string deep = nested(html::detail::max_depth - 1, 0);
    std::size_t text_bytes = 0;
    for (const orb::OrbPlayedRow& r : orb::parse_played_page(deep).rows) text_bytes += r.title.size();
    // Without filler, the nested page is almost all titles. The texts read may total at most four
    // times its size plus 4096 bytes.
    EXPECT_LT(text_bytes, 4 * deep.size() + 4096);
}

// ---------------------------------------------------------------- choosing the search result

TEST(OrbPlayed, PickStation) {
    // The fourth field of the record is left empty; these cases do not use it.
    auto record = [](std::string id, std::string name, std::string stream, std::string country) {
        return orb::OrbStation{std::move(id), std::move(name), std::move(stream), {}, std::move(country)};
    };
    const std::vector<orb::OrbStation> results{record("de.a", "Radio Bob", "http://other/x", "Germany"),
                                               record("de.b", "Rádio BOB", "http://other/y", "Germany"),
                                               record("de.c", "Radio Bob", "https://STREAM/bob.mp3", "")};
    Station s;
    s.name = "radio bob";
    s.url = "http://stream/bob/";
    EXPECT_EQ(orb::pick_station(results, s)->id, "de.c");  // the stream first, whatever the order
    s.url = "http://elsewhere/";
    EXPECT_EQ(orb::pick_station(results, s), std::nullopt);  // no country detail
    s.details.edit().country = "Germany";
    EXPECT_EQ(orb::pick_station(results, s)->id, "de.a");
    s.details.edit().country = "Austria";
    EXPECT_EQ(orb::pick_station(results, s), std::nullopt);
    s.details.edit().country = "Federal Republic of Germany";  // the record's country is the query
    EXPECT_EQ(orb::pick_station(results, s)->id, "de.a");
    // The name must still fold to the result's name. With the country matching, "Radio Bobby"
    // picks nothing.
    s.name = "Radio Bobby";
    EXPECT_EQ(orb::pick_station(results, s), std::nullopt);
}

// ---------------------------------------------------------------- the whole lookup

// Day pages whose clocks are read from the real clock: the local time shown
// is about noon, so that no day boundary is near; each row is given in
// local minutes of the day.
struct LocalDay {
    std::int64_t offset_minutes;  // local minus UTC, a multiple of 15
    std::int64_t local_now;       // minute of the local day
};

// Picks an offset, in steps of 15 minutes, that puts the local clock near noon. At 10:05 UTC
// (minute 605), (720-605)/15*15 = 105, so the local time is minute 710, which is 11:50. Truncation
// keeps the local time within 14 minutes of noon.
LocalDay local_noon() {
    const std::int64_t utc_minute = (floor<minutes>(system_clock::now()).time_since_epoch().count()) % 1440;
    std::int64_t offset = (720 - utc_minute) / 15 * 15;
    if (offset >= 841) offset -= 1440;
    if (offset < -720) offset += 1440;
    // The double modulo keeps the minute in 0..1439 even when the offset makes the sum negative.
    return {offset, ((utc_minute + offset) % 1440 + 1440) % 1440};
}

std::string clock_text(std::int64_t minute) {
    char buf[8];
    // The format gives two-digit hours and minutes, such as 710 giving "11:50". Callers pass
    // minutes near noon, so the text fits the eight bytes.
    std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(minute / 60), static_cast<int>(minute % 60));
    return buf;
}

// Day 0 has no number, giving "/de/radiobob/playlist/?useStationLocation=1". Day 3 gives
// ".../playlist/3?useStationLocation=1".
std::string day_target(int day, std::string_view id_path = "de/radiobob") {
    return "/" + std::string(id_path) + "/playlist/" + (day ? std::to_string(day) : "") +
           "?useStationLocation=1";
}

class OrbLookup : public test::PageClientTest {
protected:
    std::optional<Songs> lookup(Station s) {
        // Runs orb::played against the loopback base and blocks until the task is done.
        return run(runtime, orb::played(server.base(), sources->client, std::move(s)));
    }
    Station orb_station(std::string id) {
        Station s;
        s.id = std::move(id);
        s.name = "Radio Bob";
        s.url = "http://stream.example/bob";
        return s;
    }
    // Day d's page: one song an hour before the local now.
    void serve_days(const LocalDay& local) {
        // Every day page shows the same local clock and one song, named after its day.
        for (int d = 0; d < orb::played_days; ++d)
            server.page(day_target(d),
                        played_page(clock_text(local.local_now),
                                    {{clock_text(local.local_now - 60), "Day " + std::to_string(d)}}));
    }
};

TEST_F(OrbLookup, EightDayPagesByIdDatedFromTheLocalClock) {
    const LocalDay local = local_noon();
    serve_days(local);
    // Day 3 is served as a 500 reply instead of its song page.
    server.page(day_target(3), "down", 500);
    // Taken before the lookup, so each expected time is measured from a moment no later than the
    // reader's now.
    const played::Time before = played::now();
    const auto songs = lookup(orb_station("orb:de.radiobob"));
    std::vector<std::string> expected_targets;
    for (int d = 0; d < orb::played_days; ++d) expected_targets.push_back(day_target(d));
    auto targets = server.targets();
    // The day pages are asked in parallel, so their order of arrival is not fixed; both lists are
    // sorted before comparing.
    std::sort(targets.begin(), targets.end());
    std::sort(expected_targets.begin(), expected_targets.end());
    EXPECT_EQ(targets, expected_targets);
    ASSERT_TRUE(songs);
    ASSERT_EQ(songs->size(), 7u);
    // Day 3 failed: its place is empty, and days 4 to 7 are still dated 4 to 7 days ago.
    const std::vector<int> days{0, 1, 2, 4, 5, 6, 7};
    for (std::size_t i = 0; i < days.size(); ++i) {
        const PlayedSong& s = (*songs)[i];
        EXPECT_EQ(s.title, "Day " + std::to_string(days[i]));
        ASSERT_TRUE(s.played_at) << s.title;
        // An hour before now, a few minutes either way for the clock's
        // rounding, and whole days before that.
        const auto expected = before - hours(1) - days[i] * hours(24);
        EXPECT_LT(abs(*s.played_at - expected), minutes(8)) << s.title;
        if (i > 0) {
            // Neighbouring songs differ by exactly whole days, even across the missing day 3.
            EXPECT_EQ(*(*songs)[i - 1].played_at - *s.played_at, (days[i] - days[i - 1]) * hours(24))
                << s.title;
        }
    }
}

TEST_F(OrbLookup, IdsThatGiveNoListAskNothing) {
    // None of these ids gives a day-page path, and none of them leads to any request.
    for (const char* id : {"orb:radiobob", "orb:x y", "orb:", "orb:a/b.c"}) {
        EXPECT_EQ(lookup(orb_station(id)), std::nullopt) << id;
        EXPECT_TRUE(server.targets().empty()) << id;
    }
    Station s = orb_station("custom:x");
    s.name = "(Radio Bob)";  // nothing before the "("
    EXPECT_EQ(lookup(s), std::nullopt);
    EXPECT_TRUE(server.targets().empty());
}

TEST_F(OrbLookup, AllEightDaysFailingGivesNoList) {
    // Nothing is served here, so all eight day pages fail, yet each is asked once.
    EXPECT_EQ(lookup(orb_station("orb:de.radiobob")), std::nullopt);
    EXPECT_EQ(server.targets().size(), static_cast<std::size_t>(orb::played_days));
}

// Builds one search result, carrying the stream, id and name in the button's attributes.
std::string search_result(std::string_view id, std::string_view name, std::string_view stream) {
    return R"(<html><body><ul><li class="stations__station"><button class="b station_play" stream=")" +
           std::string(stream) + R"(" radioid=")" + std::string(id) + R"(" radioname=")" + std::string(name) +
           R"("></button></li></ul></body></html>)";
}

TEST_F(OrbLookup, AStationOfAnotherSourceIsSearchedByItsName) {
    const LocalDay local = local_noon();
    serve_days(local);
    server.page("/search?q=Radio%20Bob",
                search_result("de.radiobob", "RADIO BOB", "https://STREAM.example/bob.mp3"));
    Station s = orb_station("rb:123");
    s.name = " Radio Bob (Rock) [Germany]";
    const auto songs = lookup(s);
    ASSERT_TRUE(songs);
    EXPECT_EQ(songs->size(), 8u);
    EXPECT_EQ(server.targets().front(), "/search?q=Radio%20Bob");
    // A result with another stream and no country on the station: nothing.
    server.http().clear_log();
    s.url = "http://other.example/";
    EXPECT_EQ(lookup(s), std::nullopt);
    // The only request is the search; with no result picked, no day page is asked.
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/search?q=Radio%20Bob"}));
    // A failed search: nothing.
    server.page("/search?q=Radio%20Bob", "", 500);
    EXPECT_EQ(lookup(s), std::nullopt);
}

TEST(OrbLookupParallel, TheEightDayPagesGoOutTogether) {
    test::clear_proxy_env();
    // Each day page is held until all eight requests have arrived (or two
    // seconds passed): awaited one after the other, only one would arrive.
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
    int most_waiting = 0;
    test::HttpServer http;
    // Sixteen threads let all eight handlers wait at once. With fewer threads, the later requests
    // would queue behind the held ones.
    http.server().new_task_queue = [] { return new httplib::ThreadPool(16); };
    http.server().Get(R"(/de/radiobob/playlist/.*)", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex);
        ++arrived;
        most_waiting = std::max(most_waiting, arrived);
        cv.notify_all();
        // Each handler waits until all eight have arrived, or two seconds pass.
        cv.wait_for(lock, seconds(2), [&] { return arrived >= orb::played_days; });
        res.set_content(played_page("12:00", {{"11:00", "Song"}}), "text/html");
    });
    http.start();
    auto client = net::build_client();
    ASSERT_TRUE(client);
    auto runtime = test::new_runtime();
    Station s;
    s.id = "orb:de.radiobob";
    s.name = "x";
    const auto songs = run(runtime, orb::played(http.url(""), *client, s));
    ASSERT_TRUE(songs);
    EXPECT_EQ(songs->size(), 8u);
    // The count reaches eight only if all eight requests were in the handler together.
    EXPECT_EQ(most_waiting, orb::played_days);
}

}  // namespace
}  // namespace sm

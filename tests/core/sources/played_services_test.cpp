// The song-history services against a loopback server standing for each of
// them: the request each sends, the songs its answer gives, a malformed
// answer giving no list; then the service road of the lookup: iHeartRadio
// by id and by stream address, the address services with their order,
// AzuraCast at the station's own origin, and SomaFM through the networks.

#include <gtest/gtest.h>

#include "core/sources/iheart.hpp"
#include "core/sources/networks.hpp"
#include "core/sources/played.hpp"
#include "core/sources/song_history.hpp"
#include "tests/support/page_server.hpp"

namespace sm {
namespace {

using namespace std::chrono;
using test::run;
using Songs = std::vector<PlayedSong>;

// Tests the song-history services against a loopback server that stands for each of them: the
// request target each sends, the songs its answer gives, and a malformed answer giving no list.
// The Services fixture serves a JSON body per target through serve and runs each task to its end
// with go. The second half drives played::station_history and shows which service is chosen from
// the station's id, its source or its address, and which other requests follow. The expected songs
// are written out in full, so the order kept or imposed by each path is checked too.
played::Time utc(int y, int mo, int d, int h, int mi, int s) {
    return played::Time(sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s));
}

// 1714566600 seconds after the epoch; the answers below carry this stamp in seconds, milliseconds
// or local-offset text.
const played::Time t0 = utc(2024, 5, 1, 12, 30, 0);

class Services : public test::PageClientTest {
protected:
    template <class T>
    T go(rt::Async<T> task) {
        return run(runtime, std::move(task));
    }
    // The answer of one target, then a malformed one in its place.
    void serve(const std::string& target, std::string body) {
        server.page(target, std::move(body), 200, "application/json");
    }
};

// ---------------------------------------------------------------- each service, in the table's order

TEST_F(Services, IHeartRadioTrackHistory) {
    const std::string target = "/api/v3/live-meta/stream/1234/trackHistory?limit=20";
    // The blank title is dropped. The artist joins as "Band - B". startTime is in seconds, and a
    // missing one gives no time.
    serve(target, R"({"data":[{"title":"B","artist":"Band","startTime":1714566600,"album":{"x":1}},)"
                  R"({"title":" ","artist":"Gone"},{"title":"A"}],"paging":null})");
    EXPECT_EQ(go(iheart::track_history(sources, "1234")), (Songs{{"Band - B", t0}, {"A", std::nullopt}}));
    // A startTime given as a string makes the whole answer no list.
    serve(target, R"({"data":[{"title":"B","startTime":"1714566600"}]})");
    EXPECT_EQ(go(iheart::track_history(sources, "1234")), std::nullopt);
}

TEST_F(Services, SomaFmSongs) {
    const std::string target = "/songs/groovesalad.json";
    serve(
        target,
        R"({"songs":[{"title":"T","artist":"A","date":"1714566600","album":"x"},{"title":"U","date":"x"}]})");
    EXPECT_EQ(go(sources::soma_history(sources, "groovesalad")), (Songs{{"A - T", t0}, {"U", std::nullopt}}));
    serve(target, R"({"songs":null})");
    EXPECT_EQ(go(sources::soma_history(sources, "groovesalad")), std::nullopt);
}

// Builds the Triton now-playing target for one mount, asking for 50 track events.
std::string triton_target(const std::string& mount) {
    return "/public/nowplaying?mountName=" + mount + "&numberToFetch=50&eventType=track";
}

TEST_F(Services, TritonMovesToTheNextMountUntilOneHasSongs) {
    // From "WXYZFMAAC_SC" the mounts tried are "WXYZFMAAC" and then "WXYZFM". An empty list moves
    // on to the next mount.
    server.page(triton_target("WXYZFMAAC_SC"), "<nowplaying-info-list></nowplaying-info-list>", 200,
                "text/xml");
    server.page(triton_target("WXYZFMAAC"),
                "<nowplaying-info-list><nowplaying-info><property name=\"cue_title\">Song</property>"
                "<property name=\"track_artist_name\">Band</property>"
                "<property name=\"cue_time_start\">1714566600000</property></nowplaying-info>"
                "</nowplaying-info-list>",
                200, "text/xml");
    EXPECT_EQ(go(played::triton_history(sources, "WXYZFMAAC_SC")), (Songs{{"Band - Song", t0}}));
    // The first mount's empty list led to the second; songs there stopped the search.
    EXPECT_EQ(server.targets(),
              (std::vector<std::string>{triton_target("WXYZFMAAC_SC"), triton_target("WXYZFMAAC")}));
}

TEST_F(Services, TritonFailuresMoveOnAndTheLastGivesNoList) {
    // An unclosed list, a 500 reply, and a document without the list root all fail, so all three
    // mounts are asked and no list results.
    server.page(triton_target("WXYZFMAAC_SC"), "<nowplaying-info-list><nowplaying-info>", 200, "text/xml");
    server.page(triton_target("WXYZFMAAC"), "", 500);
    server.page(triton_target("WXYZFM"),
                "<r><nowplaying-info><property>no name</property></nowplaying-info></r>", 200, "text/xml");
    EXPECT_EQ(go(played::triton_history(sources, "WXYZFMAAC_SC")), std::nullopt);
    EXPECT_EQ(server.targets().size(), 3u);
}

TEST_F(Services, Live365) {
    const std::string target = "/station/a12345";
    // The current track's blank title drops it. "14:30+02:00" is 12:30 UTC, which is t0.
    // "yesterday" gives no time.
    serve(target, R"({"current-track":{"title":" ","artist":"Nobody","start":"2024-05-01T12:31:00Z"},)"
                  R"("last-played":[{"title":"T","artist":"A","start":"2024-05-01T14:30:00+02:00"},)"
                  R"({"title":"U","start":"yesterday"}],"name":"x"})");
    EXPECT_EQ(go(played::live365_history(sources, "a12345")), (Songs{{"A - T", t0}, {"U", std::nullopt}}));
    // Without an artist the title stands alone.
    serve(target, R"({"current-track":{"title":"T"},"last-played":[{"title":"U"}]})");
    EXPECT_EQ(go(played::live365_history(sources, "a12345")),
              (Songs{{"T", std::nullopt}, {"U", std::nullopt}}));
    serve(target, R"({"current-track":{"title":null}})");
    EXPECT_EQ(go(played::live365_history(sources, "a12345")), std::nullopt);
}

TEST_F(Services, LautFm) {
    const std::string target = "/station/jazz/last_songs";
    serve(target,
          R"([{"title":"T","artist":{"name":"A","url":"x"},"started_at":"2024-05-01 14:30:00 +0200"},)"
          R"({"title":"U","started_at":"2024-05-01 12:30:00"},{"title":"V","artist":null}])");
    EXPECT_EQ(go(played::laut_history(sources, "jazz")),
              (Songs{{"A - T", t0}, {"U", t0}, {"V", std::nullopt}}));
    // An object where an array is expected gives no list.
    serve(target, R"({"title":"T"})");
    EXPECT_EQ(go(played::laut_history(sources, "jazz")), std::nullopt);
}

TEST_F(Services, Kexp) {
    const std::string target = "/v2/plays/?limit=50&ordering=-airdate";
    // Only play_type spelled exactly "trackplay" counts, so TrackPlay and the airbreak are
    // dropped. A null song drops the play, while a null artist leaves the song alone.
    // "05:30-07:00" is 12:30 UTC.
    serve(target,
          R"({"next":"x","results":[)"
          R"({"play_type":"trackplay","artist":"A","song":"T","airdate":"2024-05-01T05:30:00-07:00"},)"
          R"({"play_type":"airbreak","artist":null,"song":null,"airdate":"2024-05-01T05:20:00-07:00"},)"
          R"({"play_type":"trackplay","artist":null,"song":"U","airdate":""},)"
          R"({"play_type":"trackplay","artist":"B","song":null,"airdate":""},)"
          R"({"play_type":"TrackPlay","artist":"C","song":"W","airdate":""}]})");
    EXPECT_EQ(go(played::kexp_history(sources)), (Songs{{"A - T", t0}, {"U", std::nullopt}}));
    // A numeric airdate gives no list.
    serve(target, R"({"results":[{"play_type":"trackplay","song":"T","airdate":5}]})");
    EXPECT_EQ(go(played::kexp_history(sources)), std::nullopt);
}

TEST_F(Services, Bbc) {
    const std::string target = "/v2/services/bbc_radio_two/segments/latest?limit=10";
    // Only music segments count. The label "Now Playing" is matched case-blind. "2 minutes ago"
    // and "1 Hour" are subtracted from one shared now. An unreadable label gives no time, and a
    // null primary leaves the secondary alone.
    serve(
        target,
        R"({"data":[)"
        R"({"segment_type":"music","titles":{"primary":"A","secondary":"T"},"offset":{"label":"Now Playing"}},)"
        R"({"segment_type":"speech","titles":{"primary":"News"},"offset":{"label":"now playing"}},)"
        R"({"segment_type":"music","titles":{"primary":null,"secondary":"U"},"offset":{"label":"2 minutes ago"}},)"
        R"({"segment_type":"music","titles":{"primary":"B","secondary":"V"},"offset":{"label":"1 Hour"}},)"
        R"({"segment_type":"music","titles":{"secondary":"W"},"offset":{"label":"yesterday"}}]})");
    const played::Time before = played::now();
    auto songs = go(played::bbc_history(sources, "bbc_radio_two"));
    const played::Time after = played::now();
    ASSERT_TRUE(songs);
    ASSERT_EQ(songs->size(), 4u);
    const std::vector<std::string> titles{(*songs)[0].title, (*songs)[1].title, (*songs)[2].title,
                                          (*songs)[3].title};
    EXPECT_EQ(titles, (std::vector<std::string>{"A - T", "U", "B - V", "W"}));
    // One current time, taken after the answer was read, for every segment.
    ASSERT_TRUE((*songs)[0].played_at);
    const played::Time now = *(*songs)[0].played_at;
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    EXPECT_EQ((*songs)[1].played_at, now - minutes(2));
    EXPECT_EQ((*songs)[2].played_at, now - hours(1));
    EXPECT_EQ((*songs)[3].played_at, std::nullopt);
    // This lone music segment makes the whole answer no list.
    serve(target, R"({"data":[{"segment_type":"music","titles":{"primary":"A"}}]})");
    EXPECT_EQ(go(played::bbc_history(sources, "bbc_radio_two")), std::nullopt);
}

TEST_F(Services, AzuraCast) {
    const std::string target = "/api/nowplaying/jazz";
    // now_playing comes first. A negative played_at gives no time, and 0 gives the epoch itself.
    // An empty title falls back to the trimmed text, and blank text drops the entry.
    serve(
        target,
        R"({"station":{"name":"x"},"now_playing":{"played_at":1714566600,"song":{"title":"T","artist":"A"}},)"
        R"("song_history":[{"played_at":-5,"song":{"title":"","artist":"B","text":"  Station ID  "}},)"
        R"({"played_at":1,"song":{"text":" "}},{"played_at":0,"song":{"title":"U"}}]})");
    EXPECT_EQ(go(played::azuracast_history(sources, server.base(), "jazz")),
              (Songs{{"A - T", t0}, {"Station ID", std::nullopt}, {"U", played::Time{}}}));
    // This answer gives no list.
    serve(target, R"({"now_playing":{"song":{"title":"T"}}})");
    EXPECT_EQ(go(played::azuracast_history(sources, server.base(), "jazz")), std::nullopt);
}

TEST_F(Services, RadioParadise) {
    const std::string target = "/api/nowplaying_list_v2022?chan=1&list_num=50";
    // play_time is in milliseconds; a song without one gets no time.
    serve(target,
          R"({"song":[{"artist":"A","title":"T","play_time":1714566600000},{"artist":"B","title":"U"}]})");
    EXPECT_EQ(go(played::paradise_history(sources, 1)), (Songs{{"A - T", t0}, {"B - U", std::nullopt}}));
    // An object where the song array is expected gives no list.
    serve(target, R"({"song":{"artist":"A","title":"T"}})");
    EXPECT_EQ(go(played::paradise_history(sources, 1)), std::nullopt);
}

TEST_F(Services, ATrailingSlashOnTheBaseAsksTheSameAddress) {
    auto client = net::build_client();
    ASSERT_TRUE(client);
    // The base ends in two slashes, yet the logged target below has no doubled slash.
    auto slashed = test::sources_at(server.base() + "//", *client);
    serve("/v2/plays/?limit=50&ordering=-airdate", R"({"results":[]})");
    EXPECT_EQ(go(played::kexp_history(slashed)), Songs{});
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/v2/plays/?limit=50&ordering=-airdate"}));
}

// ---------------------------------------------------------------- the service road

Station station(std::string id, std::string url, SourceKind source = SourceKind::Tag::Custom) {
    Station s;
    s.id = std::move(id);
    s.name = "Station";
    s.url = std::move(url);
    s.source = source;
    return s;
}

TEST_F(Services, IHeartRadioByIdOrStreamAddressAndNothingElse) {
    serve("/api/v3/live-meta/stream/1234/trackHistory?limit=20",
          R"({"data":[{"title":"Old","startTime":1},{"title":"New","startTime":2}]})");
    // The expected list keeps the service's own order, oldest first.
    const Songs service_order{{"Old", played::Time(seconds(1))}, {"New", played::Time(seconds(2))}};
    // The address also names a laut.fm station: never asked.
    const std::string laut = "https://" + std::string(played::hosts::laut) + "/jazz";
    // An "iheart:" id, a bare id with the IHeart source, and an iHeart HLS address holding
    // "zc1234" all ask only iHeart's track history. The laut.fm address is never asked.
    for (const Station& s :
         {station("iheart:1234", laut, SourceKind::Tag::IHeart),
          station("1234", laut, SourceKind::Tag::IHeart),
          station("custom:x", "https://" + std::string(iheart::hls_domain) + "/zc1234/hls.m3u8")}) {
        server.http().clear_log();
        EXPECT_EQ(go(played::station_history(sources, s)), service_order) << s.id;
        EXPECT_EQ(server.targets().size(), 1u) << s.id;
    }
    // No tracks: an empty list, and still nothing else is asked.
    serve("/api/v3/live-meta/stream/1234/trackHistory?limit=20", R"({"data":[]})");
    server.http().clear_log();
    EXPECT_EQ(go(played::station_history(sources, station("iheart:1234", laut, SourceKind::Tag::IHeart))),
              Songs{});
    EXPECT_EQ(server.targets().size(), 1u);
}

TEST_F(Services, AddressServicesComeBackNewestFirstUntimedLast) {
    // The songs come back newest first. The two stamped 2000 keep their answer order, and untimed
    // songs follow in answer order.
    serve(
        "/api/nowplaying_list_v2022?chan=1&list_num=50",
        R"({"song":[{"artist":"A","title":"Untimed"},{"artist":"A","title":"Old","play_time":1000},)"
        R"({"artist":"A","title":"New","play_time":3000},{"artist":"A","title":"Also untimed"},)"
        R"({"artist":"A","title":"Middle","play_time":2000},{"artist":"A","title":"Middle too","play_time":2000}]})");
    auto songs = go(played::station_history(
        sources, station("custom:x", "https://" + std::string(played::hosts::paradise) + "/mellow-flac")));
    ASSERT_TRUE(songs);
    std::vector<std::string> titles;
    for (const PlayedSong& s : *songs) titles.push_back(s.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"A - New", "A - Middle", "A - Middle too", "A - Old",
                                                "A - Untimed", "A - Also untimed"}));
}

TEST_F(Services, AzuraCastAtTheStationsOwnOrigin) {
    serve("/api/nowplaying/jazz",
          R"({"now_playing":{"played_at":1714566600,"song":{"title":"T","artist":"A"}}})");
    // The stream path /listen/jazz/... leads to /api/nowplaying/jazz at the stream's own origin.
    const Station s = station(
        "custom:x", "http://127.0.0.1:" + std::to_string(server.http().port()) + "/listen/jazz/radio.mp3");
    EXPECT_EQ(go(played::station_history(sources, s)), (Songs{{"A - T", t0}}));
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/api/nowplaying/jazz"}));
}

// The first network station whose address or id is this station's.
std::pair<const networks::Network*, const networks::NetStation*> network_entry(
    std::string_view history_prefix, bool with_history) {
    // Returns the first network entry whose history is present exactly when with_history asks for
    // it. When it must be present, its key must also start with the prefix. Two null pointers mean
    // there is no such entry.
    for (const networks::Network& n : networks::all())
        for (const networks::NetStation& e : n.stations)
            if (e.history.has_value() == with_history &&
                (!with_history || e.history->starts_with(history_prefix)))
                return {&n, &e};
    return {nullptr, nullptr};
}

TEST_F(Services, SomaFmThroughTheNetworksWhenTheAddressNamesNoService) {
    auto [network, entry] = network_entry("somafm:", true);
    ASSERT_TRUE(entry);
    // The first seven characters are "somafm:"; the rest is the channel.
    const std::string channel = entry->history->substr(7);
    serve("/songs/" + channel + ".json", R"({"songs":[{"title":"A","date":"1"},{"title":"B","date":"2"}]})");
    // By stream address, from any source; the service's order is kept.
    EXPECT_EQ(go(played::station_history(sources, station("custom:x", entry->url))),
              (Songs{{"A", played::Time(seconds(1))}, {"B", played::Time(seconds(2))}}));
    // By id, whatever the address.
    EXPECT_EQ(go(played::station_history(
                  sources, station("net:" + network->slug + ":" + entry->slug, "http://elsewhere.example/"))),
              (Songs{{"A", played::Time(seconds(1))}, {"B", played::Time(seconds(2))}}));
    // An empty SomaFM list is the result, not a failure.
    serve("/songs/" + channel + ".json", R"({"songs":[]})");
    EXPECT_EQ(go(played::station_history(sources, station("custom:x", entry->url))), Songs{});
}

TEST_F(Services, AFailedAddressServiceFallsToTheNetworksAndAnEntryWithoutHistoryGivesNothing) {
    // A BBC network station: its address names the BBC service, which fails
    // here; its network entry has no history key, so there is no list.
    auto [network, entry] = network_entry("", false);
    ASSERT_TRUE(entry);
    server.http().clear_log();
    EXPECT_EQ(go(played::station_history(sources, station("custom:x", entry->url))), std::nullopt);
    // An address that names no service and matches no network entry gives no list.
    EXPECT_EQ(go(played::station_history(sources, station("custom:x", "https://radio.example/stream"))),
              std::nullopt);
}

}  // namespace
}  // namespace sm

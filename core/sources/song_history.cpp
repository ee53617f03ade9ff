// Reading and merging the songs a station played lately.

#include "core/sources/song_history.hpp"

#include "core/base/task.hpp"
#include "core/net/net.hpp"
#include "core/sources/client_helpers.hpp"
#include "core/sources/node_id.hpp"
#include "core/sources/orb.hpp"
#include "core/sources/played.hpp"
#include "core/sources/started_tasks.hpp"

namespace sm::sources {

// Each song goes through played::song_at_seconds with its date read as a decimal. Songs it refuses
// are dropped, so the result can be shorter than the channel's list.
std::vector<PlayedSong> played_lines(std::vector<SomaSong> songs) {
    std::vector<PlayedSong> out;
    for (const SomaSong& s : songs)
        if (auto song = played::song_at_seconds(s.artist, s.title, read_decimal(s.date)))
            out.push_back(std::move(*song));
    return out;
}

rt::Async<std::optional<std::vector<PlayedSong>>> soma_history(SourcesHandle sources, std::string channel) {
    auto answer = co_await net::get_json<SomaSongs>(
        sources->client, join_url(sources->somafm_base, "/songs/" + channel + ".json"));
    // A failed request or an unreadable answer gives nothing, which is different from a channel
    // that answered with no songs.
    if (!answer) co_return std::nullopt;
    co_return played_lines(std::move(answer->songs));
}

std::optional<std::vector<PlayedSong>> merge_history(std::optional<std::vector<PlayedSong>> service,
                                                     std::optional<std::vector<PlayedSong>> orb) {
    // An empty service list counts as absent, so the Online Radio Box list, or nothing, is
    // returned whole.
    if (!service || service->empty()) return orb;
    // Only the service's last song sets the cut. When that song has no time, or there is no Online
    // Radio Box list, the service list comes back untouched. For example, if the service ends at
    // 12:05 and Online Radio Box has 12:10, 12:00 and 11:50, then 12:00 and 11:50 are appended in
    // that order, while 12:10 and untimed songs are dropped.
    if (const std::optional<played::Time> last = service->back().played_at; last && orb) {
        for (PlayedSong& song : *orb)
            if (song.played_at && *song.played_at < *last) service->push_back(std::move(song));
    }
    return service;
}

rt::Async<std::optional<std::vector<PlayedSong>>> song_history(SourcesHandle sources, Station station,
                                                               HistoryTimings timings) {
    // The Online Radio Box road runs as a task of its own beside the service
    // road, so that its deadline is kept whatever the service road does.
    const auto deadline = rt::Clock::now() + timings.orb_deadline;
    const auto ex = co_await asio::this_coro::executor;
    // The one slot is filled only when "orb" is on. If this coroutine is left early, the
    // destructor cancels the Online Radio Box task.
    detail::Started<std::optional<std::vector<PlayedSong>>> orb_road(1);
    if (sources->is_enabled("orb"))
        orb_road.tasks[0] = rt::spawn_on(ex, orb::played(sources->orb_base, sources->client, station));
    // The service road is awaited while the Online Radio Box task keeps running beside it.
    std::optional<std::vector<PlayedSong>> service = co_await played::station_history(sources, station);
    std::optional<std::vector<PlayedSong>> orb;
    if (orb_road.tasks[0].valid()) {
        const auto now = rt::Clock::now();
        // The deadline counts from before the service lookup, so a slow service eats into it. With
        // 8 s and a 5 s service lookup, 3 s are left; past the deadline the join gets zero time.
        const auto left = deadline > now ? deadline - now : rt::Clock::duration::zero();
        auto done = co_await rt::with_timeout(left, orb_road.tasks[0].join());
        // A timeout leaves done empty, and a failed Online Radio Box road leaves *done empty; in
        // both cases orb stays nothing. A task still running is cancelled by orb_road on return.
        if (done && *done) orb = std::move(**done);
    }
    co_return merge_history(std::move(service), std::move(orb));
}

}  // namespace sm::sources

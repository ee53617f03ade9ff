// The tuner's titles driven by hand on one thread: metadata offsets that
// delay or backdate a title, the scrobble of the song before, and the hold
// that speaks only the last title after quick tunes.

#include <gtest/gtest.h>

#include "core/tuner/tuner.hpp"
#include "tests/support/tuner_doubles.hpp"

using namespace std::chrono_literals;
using namespace sm;
using test::only;
using test::station;

namespace {

// Real instants: a replay measures live on the steady clock.
const Instant t0 = std::chrono::steady_clock::now();

// Time shift is turned off, so each test here drives titles without a buffer.
Settings no_timeshift() {
    Settings s;
    s.timeshift.enabled = false;
    return s;
}

}  // namespace

TEST(Tuner, TitleOffsetsDelayOrBackdateTitlesAndScrobbleThePreviousSong) {
    struct Case {
        std::int8_t offset;
        std::chrono::milliseconds applied_after;  // from arrival
        std::chrono::seconds dated_back;
    };
    // An offset of 10 holds a title 10 s after it arrives without redating it; -5 applies it at
    // once but dates it 5 s back; 0 does neither.
    for (const Case c : {Case{10, 10s, 0s}, Case{-5, 0ms, 5s}, Case{0, 0ms, 0s}}) {
        SCOPED_TRACE(int{c.offset});
        test::TunerRig rig;
        Settings s = no_timeshift();
        s.scrobble.enabled = true;
        s.station_overrides["a"].metadata_offset_seconds = c.offset;
        rig.apply(s);
        rig.tuner->play_fresh(station("a"), t0);
        const Instant arrive = t0 + 10s;
        rig.streams.of("a").emit(stream_event::Title{"First - One"});
        rig.tuner->tick(arrive, {});
        // A delayed title must not appear at arrival, nor 1 ms before its delay ends; it must
        // appear exactly when the delay ends.
        if (c.applied_after > 0ms) {
            EXPECT_TRUE(only<tuner_event::Title>(rig.take_events()).empty());
            rig.tuner->tick(arrive + c.applied_after - 1ms, {});
            EXPECT_TRUE(only<tuner_event::Title>(rig.take_events()).empty());
            rig.tuner->tick(arrive + c.applied_after, {});
        }
        auto titles = only<tuner_event::Title>(rig.take_events());
        ASSERT_EQ(titles.size(), 1u);
        // heard_at is the rig's wall time less the backdate.
        EXPECT_EQ(titles[0].heard_at, rig.wall - c.dated_back);
        EXPECT_EQ(rig.tuner->current_title(), "First - One");

        // The offset moves every title alike: 58 s of a song are too few to
        // scrobble it, 63 s are enough.
        rig.streams.of("a").emit(stream_event::Title{"Second - Two"});
        rig.tuner->tick(arrive + 58s, {});
        // For cases without a delay, both ticks fall at the same instant and the second does
        // nothing.
        rig.tuner->tick(arrive + 58s + c.applied_after, {});
        EXPECT_TRUE(rig.services->scrobbles.empty());
        rig.streams.of("a").emit(stream_event::Title{"Third - Three - Live"});
        // "Second - Two" began at +58 s and ends at +121 s: 63 s, enough for a scrobble, while
        // "First - One" had only 58 s.
        rig.tuner->tick(arrive + 121s, {});
        rig.tuner->tick(arrive + 121s + c.applied_after, {});
        ASSERT_EQ(rig.services->scrobbles.size(), 1u);
        // Only the scrobble splits the title into artist and track; the current title stays whole.
        EXPECT_EQ(rig.services->scrobbles[0].artist, "Second");
        EXPECT_EQ(rig.services->scrobbles[0].track, "Two");
        EXPECT_EQ(rig.tuner->current_title(), "Third - Three - Live");
    }
}

TEST(Tuner, BackdatedTitleAfterAnUndatedOneCountsTheDifference) {
    // The first title is dated 5 s back; the next, 58 s later, is dated as it
    // comes (the offset was changed): the first song counts 63 s.
    test::TunerRig rig;
    Settings s = no_timeshift();
    s.scrobble.enabled = true;
    s.station_overrides["a"].metadata_offset_seconds = -5;
    rig.apply(s);
    rig.tuner->play_fresh(station("a"), t0);
    rig.streams.of("a").emit(stream_event::Title{"Artist - Song"});
    // This title is applied at t0+1s but dated 5 s back, to t0-4s.
    rig.tuner->tick(t0 + 1s, {});
    s.station_overrides["a"].metadata_offset_seconds = 0;
    rig.apply(s);
    rig.streams.of("a").emit(stream_event::Title{"Next - Song"});
    // The next title, now undated, comes at t0+59s, and 59 - (-4) gives the first song 63 s.
    rig.tuner->tick(t0 + 59s, {});
    ASSERT_EQ(rig.services->scrobbles.size(), 1u);
    EXPECT_EQ(rig.services->scrobbles[0].artist, "Artist");
    const auto wall_s = std::chrono::duration_cast<std::chrono::seconds>(rig.wall.time_since_epoch()).count();
    // listened_at is the first song's start in whole seconds: 63 s before the wall time the rig
    // reports.
    EXPECT_EQ(rig.services->scrobbles[0].listened_at, static_cast<std::uint64_t>(wall_s - 63));
}

// Within 1.5 s of a tune, Title events go out as they come, but the spoken announcement waits and
// gives only the latest title.
TEST(Tuner, TitlesSoonAfterATuneAnnounceOnlyTheLastOne) {
    test::TunerRig rig;
    rig.apply(no_timeshift());
    rig.tuner->play_fresh(station("a"), t0);
    rig.streams.of("a").emit(stream_event::Title{"One"});
    rig.tuner->tick(t0 + 200ms, {});
    rig.streams.of("a").emit(stream_event::Title{"Two"});
    rig.tuner->tick(t0 + 900ms, {});
    auto events = rig.take_events();
    EXPECT_EQ(only<tuner_event::Title>(events).size(), 2u) << "titles go out at once";
    EXPECT_TRUE(only<tuner_event::Announce>(events).empty());
    rig.tuner->tick(t0 + 1499ms, {});
    EXPECT_TRUE(rig.take_events().empty());
    // At exactly 1500 ms the hold ends and "Two" is announced alone.
    rig.tuner->tick(t0 + 1500ms, {});
    events = rig.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<tuner_event::Announce>(events[0]).text, "Two");

    rig.streams.of("a").emit(stream_event::Title{"Three"});
    rig.tuner->tick(t0 + 2s, {});
    EXPECT_EQ(only<tuner_event::Announce>(rig.take_events()).size(), 1u) << "after the hold, at once";
}

// Before the first reset, an offer passes straight through.
TEST(TitleDebounce, HoldsForOneAndAHalfSeconds) {
    TitleDebounce hold;
    EXPECT_EQ(hold.offer("free", t0), "free") << "never reset: nothing held";
    hold.reset(t0);
    EXPECT_EQ(hold.offer("a", t0 + 1499ms), std::nullopt);
    // Offering none during the hold replaces the held "a", so the polls at and after 1500 ms give
    // nothing.
    EXPECT_EQ(hold.offer(std::nullopt, t0 + 1499ms), std::nullopt) << "none replaces a held text";
    EXPECT_EQ(hold.poll(t0 + 1500ms), std::nullopt);
    EXPECT_EQ(hold.poll(t0 + 1600ms), std::nullopt);
    hold.reset(t0);
    hold.offer("b", t0);
    // An offer at or after the hold's end is returned at once, and the text still held from before
    // is lost.
    EXPECT_EQ(hold.offer("c", t0 + 1500ms), "c") << "the hold is over; the held text is dropped";
    EXPECT_EQ(hold.poll(t0 + 2s), std::nullopt);
}

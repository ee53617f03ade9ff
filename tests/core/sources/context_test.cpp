// The sources context: its switched-off set, what it is built from, and the
// freshness of a whole-list cache.

#include "core/sources/browse.hpp"
#include "core/sources/context.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace sm {

// Fails a write of the switched-off set on purpose.
struct SourcesProbe {
    // Tests the Sources context: exact, case-sensitive matching of switched-off ids, the state
    // left after a write of that set throws, how its fields are derived from SourceEndpoints, and
    // the freshness window of a CachedDirectory. SourcesProbe calls write_disabled directly,
    // clears the set and then throws midway through the write. That lets a test observe what the
    // context does when a write fails partway.
    static void fail_write(Sources& s) {
        s.write_disabled([](auto& set) {
            set.clear();  // half done when it fails
            throw std::runtime_error("write failed");
        });
    }
};

namespace {

SourcesHandle make_sources() { return Sources::create(nullptr, SourceEndpoints::defaults()); }

TEST(Sources, SwitchedOffIds) {
    auto s = make_sources();
    // With nothing switched off, every id counts as enabled, even the empty one.
    for (const char* id : {"rb", "", "anything", "net/bbc"}) EXPECT_TRUE(s->is_enabled(id)) << id;

    s->set_disabled({"rb", "net/bbc"});
    EXPECT_FALSE(s->is_enabled("rb"));
    EXPECT_FALSE(s->is_enabled("net/bbc"));
    // Whole ids, case-sensitive: neither a longer id nor another case is switched off.
    for (const char* id : {"RB", "rb/top", "rb2", "r", "net/bbc2", "net/bb", "net/bbc/x", "net"})
        EXPECT_TRUE(s->is_enabled(id)) << id;

    s->set_disabled({});
    EXPECT_TRUE(s->is_enabled("rb"));
}

TEST(Sources, AFailedWriteSwitchesEverythingOffForGood) {
    auto s = make_sources();
    s->set_disabled({"orb"});
    // The write throws after clearing the set, and the exception reaches the caller.
    EXPECT_THROW(SourcesProbe::fail_write(*s), std::runtime_error);
    // After the throw, every id reads as switched off, including ids that were never in the set.
    for (const char* id : {"rb", "orb", "", "net/bbc"}) EXPECT_FALSE(s->is_enabled(id)) << id;
    s->set_disabled({});
    // A later successful set_disabled does not undo this, so filtering the directory roots
    // afterwards leaves nothing.
    EXPECT_FALSE(s->is_enabled("rb"));
    auto rows = sources::enabled_folders(sources::directory_folders(), *s);
    EXPECT_TRUE(rows.empty());
}

TEST(Sources, BuiltFromTheEndpoints) {
    SourceEndpoints e = SourceEndpoints::defaults();
    // The slash added here is missing from maker_directory.base, as appending "/" back in the
    // comparison shows.
    e.directory_base += "/";
    e.iprd_base = "http://iprd.example";
    Sources s(nullptr, e);
    EXPECT_EQ(s.rb_base, e.radio_browser_base);
    EXPECT_EQ(s.orb_base, e.orb_base);
    EXPECT_EQ(s.somafm_base, e.somafm_base);
    // The IPRD catalog takes its base from iprd_base, so the override shows up here.
    EXPECT_EQ(s.iprd_catalog.base, "http://iprd.example");
    EXPECT_EQ(s.icecast_list.base, e.icecast_base);
    EXPECT_EQ(s.now_playing.triton, e.triton_base);
    EXPECT_EQ(s.now_playing.radio_paradise, e.radio_paradise_base);
    EXPECT_EQ(s.maker_directory.base + "/", e.directory_base);
    EXPECT_EQ(s.recommended_directory.prefix, "recommended");
    // Both whole-list caches start empty, so the first use must fetch.
    EXPECT_FALSE(s.icecast_list.cache);
    EXPECT_FALSE(s.iprd_catalog.cache);
}

TEST(Sources, CachedListFreshness) {
    struct Entry {
        int n;
    };
    CachedDirectory<Entry> dir("http://x");
    const auto t0 = rt::Clock::now();
    // Nothing is cached yet, so nothing is fresh.
    EXPECT_EQ(dir.fresh(t0, std::chrono::seconds(900)), nullptr);
    dir.cache = CachedDirectory<Entry>::Cached{t0, std::make_shared<const std::vector<Entry>>(1, Entry{7})};
    using namespace std::chrono;
    // An entry is fresh while its age is below the limit: 899.999 s of 900 passes, exactly 900
    // does not, and the same holds at 3600.
    EXPECT_NE(dir.fresh(t0 + seconds(899) + milliseconds(999), seconds(900)), nullptr);
    EXPECT_EQ(dir.fresh(t0 + seconds(900), seconds(900)), nullptr);
    EXPECT_NE(dir.fresh(t0 + seconds(3599), seconds(3600)), nullptr);
    EXPECT_EQ(dir.fresh(t0 + seconds(3600), seconds(3600)), nullptr);
    // A stored time later than now still counts as fresh.
    EXPECT_NE(dir.fresh(t0 - seconds(5), seconds(900)), nullptr);  // a clock that went back
}

}  // namespace
}  // namespace sm

// The TuneIn tune request is made for TuneIn station pages only.

#include "core/net/tunein_link.hpp"

#include <gtest/gtest.h>

namespace sm {
namespace {

TEST(TuneInTuneUrl, StationPagesOnly) {
    const std::string tune = "https://opml.radiotime.com/Tune.ashx?id=s24939&formats=mp3,aac,ogg,hls";
    struct Case {
        std::string_view address;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"https://tunein.com/radio/Some-Station-s24939", tune},
        {"https://www.tunein.com/radio/Some-Station-s24939", tune},
        {"http://tunein.com/radio/Some-Station-s24939?ref=x", tune},
        // The station-page rule removes slashes at both ends of the path.
        {"https://tunein.com/radio/Some-Station-s24939/", tune},
        {"https://tunein.com/radio/s24939", std::nullopt},
        {"https://tunein.com/radio/Some-Station-s24939x", std::nullopt},
        {"https://tunein.com/radio/a-b/s24939", std::nullopt},
        {"https://tunein.com/podcast/Some-Show-s24939", std::nullopt},
        {"https://radio.net/s/wdr2", std::nullopt},
        {"not an address", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tunein::tune_url(c.address), c.expected) << c.address;
}

}  // namespace
}  // namespace sm

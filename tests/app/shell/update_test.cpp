// When the automatic update check falls due, and this program's release channel.

#include "app/shell/update.hpp"

#include <gtest/gtest.h>

#include "harnwick/download.hpp"

namespace sm {
namespace {

TEST(UpdateCheck, DueDaily) {
    struct Case {
        bool on;
        std::optional<std::uint64_t> last;
        std::uint64_t now;
        bool due;
    };
    const Case cases[] = {
        {true, std::nullopt, 1000, true},      {true, 1000, 1000, false},      {true, 1000, 1000 + 86399, false},
        {true, 1000, 1000 + 86400, true},      {true, 5000, 4999, true},  // a clock set back
        {false, std::nullopt, 1000, false},    {false, 0, 1'000'000, false},
    };
    for (const auto& c : cases) EXPECT_EQ(update::check_due(c.on, c.last, c.now), c.due) << c.on << " " << c.last.value_or(0) << " " << c.now;
}

TEST(UpdateCheck, ThisProgramsReleaseChannel) {
    for (bool portable : {false, true}) {
        const auto c = update::config(portable);
        EXPECT_EQ(c.repo, "Dunmarrow/Sundermere");
        EXPECT_EQ(c.user_agent, "Sundermere/" + c.current_version);
        EXPECT_TRUE(harnwick::parse_version(c.current_version));
        // Every copy takes the tarball for this machine.
        EXPECT_EQ(harnwick::release_file_name(c), "Sundermere-linux-" + harnwick::machine_arch() + ".tar.gz");
        EXPECT_TRUE(harnwick::parse_public_key(c.public_key)) << c.public_key;
        EXPECT_TRUE(c.api_root.starts_with("https://")) << c.api_root;
    }
}

}  // namespace
}  // namespace sm

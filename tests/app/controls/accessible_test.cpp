// Accessible names read as the label says, never with its access-key marks.

#include "app/controls/accessible.hpp"

#include <gtest/gtest.h>

namespace sm::accessible {
namespace {

TEST(AccessibleName, MnemonicsAreDropped) {
    struct Case {
        const char* label;
        const char* name;
    };
    const Case cases[] = {
        {"Stream &URL", "Stream URL"},
        {"&Name for a saved preset", "Name for a saved preset"},
        {"Rock && Roll", "Rock & Roll"},
        {"&&&Play", "&Play"},
        {"Play\tCtrl+P", "Play"},
        {"trailing &", "trailing "},
        {"Start buffer, in milliseconds:", "Start buffer, in milliseconds:"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(without_mnemonics(c.label), c.name) << c.label;
}

}  // namespace
}  // namespace sm::accessible

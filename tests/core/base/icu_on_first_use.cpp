// ICU is opened the first time text needs it, not when the program starts:
// a process that only fetches and handles ASCII names never maps it. This
// program links the areas that call ICU and nothing else (the test support
// library would bring libraries that may map it themselves).

#include <gtest/gtest.h>
#include <link.h>

#include <string>

#include "core/base/text.hpp"
#include "core/media/record.hpp"
#include "core/net/net.hpp"
#include "core/net/url.hpp"
#include "core/sources/client_helpers.hpp"
#include "core/sources/directory.hpp"
#include "core/sources/query_match.hpp"

namespace {

bool icu_mapped() {
    bool found = false;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            if (info->dlpi_name && std::string(info->dlpi_name).find("libicuuc") != std::string::npos)
                *static_cast<bool*>(out) = true;
            return 0;
        },
        &found);
    return found;
}

TEST(Icu, OpenedOnlyWhenTextNeedsIt) {
    EXPECT_FALSE(icu_mapped());
    EXPECT_EQ(sm::text::lower("Radio ONE"), "radio one");
    EXPECT_EQ(sm::net::user_agent_for("http://Ice6.SomaFM.com/groovesalad"), sm::net::user_agent_hyphenated);
    EXPECT_EQ(sm::url::host_of("http://Example.ORG:8000/a").value_or(""), "example.org");
    // Directory names, search folding and recording file names, all ASCII.
    EXPECT_EQ(sm::directory::display_name("classic-rock"), "Classic Rock");
    EXPECT_EQ(sm::sources::upper_first("jazz"), "Jazz");
    EXPECT_TRUE(sm::sources::matches_query("Groove Salad", "salad"));
    EXPECT_EQ(sm::record::sanitize_name("Radio 1: Live/News!"), "Radio 1- Live-News-");
    EXPECT_FALSE(icu_mapped());

    // Case mapping beyond ASCII, then the address form that only UTS #46 allows.
    EXPECT_EQ(sm::text::lower("ÄÖ ΣΑΣ"), "äö σας");
    EXPECT_TRUE(icu_mapped());
    EXPECT_EQ(sm::url::host_of("http://\xE2\x98\x83.example/").value_or(""), "xn--n3h.example");
    EXPECT_EQ(sm::directory::display_name("électro-pop"), "Électro Pop");
    EXPECT_EQ(sm::sources::upper_first("ßa"), "SSa");
    EXPECT_TRUE(sm::sources::matches_query("Café Ñandú", "cafe nandu"));
    EXPECT_EQ(sm::record::sanitize_name("Ünter №1 Ⅻ"), "Ünter -1 Ⅻ");
}

}  // namespace

// ICU is opened the first time text needs it, not when the program starts:
// a process that only fetches and handles ASCII names never maps it. This
// program links the base and net areas alone (the test support library would
// bring areas that link ICU themselves).

#include <gtest/gtest.h>
#include <link.h>

#include <string>

#include "core/base/text.hpp"
#include "core/net/net.hpp"
#include "core/net/url.hpp"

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
    EXPECT_FALSE(icu_mapped());

    // Case mapping beyond ASCII, then the address form that only UTS #46 allows.
    EXPECT_EQ(sm::text::lower("ÄÖ ΣΑΣ"), "äö σας");
    EXPECT_TRUE(icu_mapped());
    EXPECT_EQ(sm::url::host_of("http://\xE2\x98\x83.example/").value_or(""), "xn--n3h.example");
}

}  // namespace

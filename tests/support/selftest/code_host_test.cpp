// The code host checked with curl: files served over TLS trusted only through its test CA,
// hits counted, a missing path answered with 404.

#include "tests/support/code_host.hpp"

#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace sm::test {
namespace {

using namespace std::chrono_literals;

TEST(CodeHostSupport, ServesFilesOverTlsTrustedOnlyThroughTheTestCa) {
    CodeHost host;
    host.put("/x/file", "hello");
    auto trusted = process::run({"curl", "-sS", "--cacert", host.ca_file().string(), host.base_url() + "/x/file"}, {}, 10s);
    ASSERT_TRUE(trusted);
    EXPECT_TRUE(trusted->status.ok()) << trusted->err;
    EXPECT_EQ(trusted->out, "hello");
    EXPECT_EQ(host.hits("/x/file"), 1);

    // Without the test CA the certificate is refused.
    auto untrusted = process::run({"curl", "-sS", "--capath", "/nonexistent", "--cacert", "/dev/null",
                                   host.base_url() + "/x/file"}, {}, 10s);
    ASSERT_TRUE(untrusted);
    EXPECT_FALSE(untrusted->status.ok());
    EXPECT_EQ(host.hits("/x/file"), 1);

    auto missing = process::run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--cacert",
                                 host.ca_file().string(), host.base_url() + "/nothing"}, {}, 10s);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->out, "404");
}

}  // namespace
}  // namespace sm::test

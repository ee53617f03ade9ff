// The release check against a loopback code host: version order, the strict release reader,
// the choice of release files, and the request itself.

#include "harnwick/update.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "tests/support/code_host.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/no_proxy.hpp"
#include "tests/support/release_kit.hpp"

namespace {

using harnwick::CheckFailed;
using harnwick::UpdateAvailable;
using harnwick::UpdateConfig;
using harnwick::UpdateError;
using harnwick::UpToDate;
using K = harnwick::UpdateError::Kind;

// The one endpoint every Check test serves. Each request the check sends is compared with this
// exact path, so it has to change along with the repo that linux_config sets.
constexpr const char* latest_path = "/repos/Dunmarrow/Sundermere/releases/latest";

// This program's values on Linux: every copy takes the tarball.
UpdateConfig linux_config(const sm::test::CodeHost& host, std::string version = "0.2.70") {
    UpdateConfig c;
    c.repo = "Dunmarrow/Sundermere";
    // The chained assignment gives asset_name and app_name the same value.
    c.asset_name = c.app_name = "Sundermere";
    c.current_version = version;
    c.user_agent = "Sundermere/" + version;
    // With offers_installer false, the file wanted is asset_name + asset_suffix + "." +
    // archive_extension. Here that is "Sundermere-linux-x86_64.tar.gz", the first name in
    // linux_assets.
    c.asset_suffix = "-linux-x86_64";
    c.offers_installer = false;
    c.archive_extension = "tar.gz";
    c.api_root = host.base_url();
    c.ca_file = host.ca_file();
    return c;
}

// The archive plus its ".minisig" file, the pair asset_names has to find. If the signature is
// dropped, the check fails with NoAsset, as the "no signature" case in ReleaseDocuments shows.
std::vector<std::pair<std::string, std::string>> linux_assets(const sm::test::CodeHost& host) {
    return {{"Sundermere-linux-x86_64.tar.gz", host.base_url() + "/dl/Sundermere-linux-x86_64.tar.gz"},
            {"Sundermere-linux-x86_64.tar.gz.minisig", host.base_url() + "/dl/Sundermere-linux-x86_64.tar.gz.minisig"}};
}

class Check : public ::testing::Test {
protected:
    // Proxy variables are cleared before each test so the request goes straight to the loopback
    // host. Each test also gets its own fresh CodeHost.
    void SetUp() override { sm::test::clear_proxy_env(); }
    sm::test::CodeHost host;
};

TEST(Versions, ParseAndOrder) {
    struct Case {
        const char* text;
        std::optional<harnwick::ReleaseVersion> want;
    };
    using V = harnwick::ReleaseVersion;
    // Surrounding spaces and any run of leading 'v' or 'V' are skipped. Missing parts count as 0
    // and a fourth part is dropped. A "-" suffix clears the last field, marking a pre-release. One
    // '+' before a number is allowed, but "++" and a "+b" build suffix are refused.
    // 18446744073709551615 fits in 64 bits, while 18446744073709551616 overflows and gives
    // nullopt.
    const Case cases[] = {
        {"0.2.70", V{0, 2, 70, true}},  {" v0.2.71 ", V{0, 2, 71, true}}, {"VvV1.2.3", V{1, 2, 3, true}},
        {"0.3", V{0, 3, 0, true}},      {"2", V{2, 0, 0, true}},          {"1.2.3.9", V{1, 2, 3, true}},
        {"1.2.3-beta.1", V{1, 2, 3, false}}, {"+1.+2.+3", V{1, 2, 3, true}},
        {"18446744073709551615.0.0", V{18446744073709551615ULL, 0, 0, true}},
        {"1.2.3+b", std::nullopt},      {"release-5", std::nullopt},     {"1..2", std::nullopt},
        {"1.", std::nullopt},           {"1.2.", std::nullopt},          {"", std::nullopt},
        {"v", std::nullopt},            {"18446744073709551616", std::nullopt}, {"1.x", std::nullopt},
        {"++1", std::nullopt},          {"-1.2.3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(harnwick::parse_version(c.text), c.want) << c.text;
    // A pre-release orders below the release with the same three numbers.
    EXPECT_LT(*harnwick::parse_version("1.2.3-beta"), *harnwick::parse_version("1.2.3"));
    // Pre-release identifiers are never compared.
    EXPECT_EQ(*harnwick::parse_version("1.2.3-beta.1"), *harnwick::parse_version("1.2.3-beta.2"));
}

// The whole check, running one version against one published tag.
TEST_F(Check, VersionOrderDecidesWhatIsOffered) {
    struct Case {
        const char* running;
        const char* tag;
        bool offered;
    };
    // A release is offered only when the tag parses as strictly greater. "v0.2.70" and "V0.2.70"
    // equal the running "0.2.70", so they are not offered. "1.2.3-rc1" is below "1.2.3", and
    // "beta.1" and "beta.2" compare equal, so neither of those is offered either.
    const Case cases[] = {
        {"0.2.70", "v0.2.71", true}, {"0.2.70", "0.3", true},        {"0.2.70", "0.2.70", false},
        {"0.2.70", "v0.2.70", false}, {"0.2.70", "V0.2.70", false},   {"1.2.3-beta", "1.2.3", true},
        {"1.2.3", "1.2.3-rc1", false}, {"1.2.3-beta.1", "1.2.3-beta.2", false}, {"0.2.70", "0.2.69", false},
    };
    for (const auto& c : cases) {
        // put replaces the answer at the path on every round, so one host serves every case in
        // turn.
        host.put(latest_path, sm::test::release_json(c.tag, "notes", linux_assets(host)));
        auto result = harnwick::check_for_update(linux_config(host, c.running));
        if (c.offered) {
            auto* a = std::get_if<UpdateAvailable>(&result);
            ASSERT_TRUE(a) << c.running << " against " << c.tag;
            EXPECT_EQ(a->info.version, c.tag);
            EXPECT_EQ(a->info.notes, "notes");
            EXPECT_EQ(a->info.asset_url, host.base_url() + "/dl/Sundermere-linux-x86_64.tar.gz");
            EXPECT_EQ(a->info.signature_url, host.base_url() + "/dl/Sundermere-linux-x86_64.tar.gz.minisig");
        } else {
            auto* u = std::get_if<UpToDate>(&result);
            ASSERT_TRUE(u) << c.running << " against " << c.tag;
            // latest holds the tag text exactly as published, with no parsing applied. For example
            // it stays "v0.2.70", not "0.2.70".
            EXPECT_EQ(u->latest, c.tag);  // as published
        }
    }
}

TEST_F(Check, InvalidVersionsAndTheRequestItSends) {
    host.put(latest_path, sm::test::release_json("1.2.3+b", {}, linux_assets(host)));
    // The host already serves a release, but "release-5" does not parse. The check therefore fails
    // before any request, which is why hits stays 0.
    auto bad_running = harnwick::check_for_update(linux_config(host, "release-5"));
    ASSERT_TRUE(std::holds_alternative<CheckFailed>(bad_running));
    EXPECT_EQ(std::get<CheckFailed>(bad_running).error, UpdateError::make(K::InvalidVersion, "Current version is not a valid semver."));
    EXPECT_EQ(host.hits(latest_path), 0);  // nothing asked

    // The default running version "0.2.70" is valid, so this time the request goes out, and it
    // fails only on the tag "1.2.3+b".
    auto bad_tag = harnwick::check_for_update(linux_config(host));
    ASSERT_TRUE(std::holds_alternative<CheckFailed>(bad_tag));
    EXPECT_EQ(std::get<CheckFailed>(bad_tag).error, UpdateError::make(K::InvalidRelease, "Latest release tag is not a valid semver."));
    // Only one request is recorded across both checks, which confirms the first check sent none.
    // The User-Agent comes from the config, and the Accept header asks for the GitHub JSON media
    // type.
    const auto requests = host.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, latest_path);
    EXPECT_EQ(requests[0].headers.find("User-Agent")->second, "Sundermere/0.2.70");
    EXPECT_EQ(requests[0].headers.find("Accept")->second, "application/vnd.github+json");
}

// What the release reader accepts, refuses and makes of it.
TEST_F(Check, ReleaseDocuments) {
    struct Case {
        const char* what;
        std::string json;
        // nullopt means the case must succeed. Otherwise this holds a prefix of the expected error
        // message, since the parse errors go on with detail text.
        std::optional<std::string> failure;  // start of the InvalidRelease or NoAsset message
        std::string notes = {};
    };
    const std::string a = R"({"name":"Sundermere-linux-x86_64.tar.gz","browser_download_url":"https://h/a"})";
    const std::string s = R"({"name":"Sundermere-linux-x86_64.tar.gz.minisig","browser_download_url":"https://h/s"})";
    const std::string assets = "[" + a + "," + s + "]";
    // A missing or null body gives empty notes. Unknown fields are skipped even when deeply
    // nested. Trailing white space is allowed but trailing text is not. A key repeated at the top
    // level or inside an asset is refused, as are wrong value types. A document with no assets
    // array and one that lacks the signature each give a different NoAsset message.
    const Case cases[] = {
        {"plain", R"({"tag_name":"v0.2.71","body":"x","assets":)" + assets + "}", std::nullopt, "x"},
        {"null body", R"({"tag_name":"v0.2.71","body":null,"assets":)" + assets + "}", std::nullopt},
        {"no body", R"({"tag_name":"v0.2.71","assets":)" + assets + R"(,"extra":{"deep":[1,{"x":null}]}})", std::nullopt},
        {"trailing white space", R"({"tag_name":"v0.2.71","assets":)" + assets + "}\n \t", std::nullopt},
        {"tag twice", R"({"tag_name":"v0.2.71","tag_name":"v0.2.72","assets":)" + assets + "}", "Failed to parse release JSON: "},
        {"body twice", R"({"tag_name":"v0.2.71","body":"a","body":"b","assets":)" + assets + "}", "Failed to parse release JSON: "},
        {"assets twice", R"({"tag_name":"v0.2.71","assets":[],"assets":)" + assets + "}", "Failed to parse release JSON: "},
        {"asset name twice", R"({"tag_name":"v0.2.71","assets":[{"name":"a","name":"b","browser_download_url":"u"}]})",
         "Failed to parse release JSON: "},
        {"trailing text", R"({"tag_name":"v0.2.71","assets":)" + assets + "} x", "Failed to parse release JSON: "},
        {"no tag", R"({"assets":)" + assets + "}", "Failed to parse release JSON: "},
        {"tag a number", R"({"tag_name":5,"assets":)" + assets + "}", "Failed to parse release JSON: "},
        {"body a list", R"({"tag_name":"v1","body":[],"assets":)" + assets + "}", "Failed to parse release JSON: "},
        {"asset without address", R"({"tag_name":"v0.2.71","assets":[{"name":"a"}]})", "Failed to parse release JSON: "},
        {"asset not an object", R"({"tag_name":"v0.2.71","assets":["a"]})", "Failed to parse release JSON: "},
        {"not an object", R"(["tag_name"])", "Failed to parse release JSON: "},
        {"no assets", R"({"tag_name":"v0.2.71"})", "Latest release does not include downloadable assets."},
        {"no signature", R"({"tag_name":"v0.2.71","assets":[)" + a + "]}",
         "Update is available but no matching download asset or signature was found."},
    };
    for (const auto& c : cases) {
        host.put(latest_path, c.json);
        auto result = harnwick::check_for_update(linux_config(host));
        if (!c.failure) {
            auto* ok = std::get_if<UpdateAvailable>(&result);
            ASSERT_TRUE(ok) << c.what;
            EXPECT_EQ(ok->info.notes, c.notes) << c.what;
            continue;
        }
        auto* failed = std::get_if<CheckFailed>(&result);
        ASSERT_TRUE(failed) << c.what;
        EXPECT_TRUE(failed->error.message.starts_with(*c.failure)) << c.what << ": " << failed->error.message;
        // The kind is derived from the prefix: messages starting "Failed" must be InvalidRelease,
        // and all others NoAsset.
        EXPECT_EQ(failed->error.kind, c.failure->starts_with("Failed") ? K::InvalidRelease : K::NoAsset) << c.what;
    }
    // Not newer: the file list is not looked at.
    host.put(latest_path, R"({"tag_name":"v0.2.70"})");
    EXPECT_TRUE(std::holds_alternative<UpToDate>(harnwick::check_for_update(linux_config(host))));
}

TEST(Assets, NamesForEachKindOfCopy) {
    UpdateConfig part;  // the values of a copy that offers an installer
    part.asset_name = "Sundermere";
    // A default UpdateConfig, not portable, names an installer: asset_name + "_setup" +
    // installer_suffix + ".exe". asset_suffix is not used for it.
    EXPECT_EQ(harnwick::release_file_name(part), "Sundermere_setup.exe");
    part.installer_suffix = "-x64";
    part.asset_suffix = "-portable";
    EXPECT_EQ(harnwick::release_file_name(part), "Sundermere_setup-x64.exe");
    part.portable = true;
    // A portable copy that offers an installer takes asset_name + asset_suffix + ".zip". Here that
    // gives "Sundermere-portable.zip".
    EXPECT_EQ(harnwick::release_file_name(part), "Sundermere-portable.zip");

    UpdateConfig here;
    here.asset_name = "Sundermere";
    here.offers_installer = false;
    here.archive_extension = "tar.gz";
    here.asset_suffix = "-linux-" + harnwick::machine_arch();
    here.installer_suffix = "-ignored";
    // Without an installer, the archive name ignores installer_suffix, and setting portable leaves
    // it unchanged.
    EXPECT_EQ(harnwick::release_file_name(here), "Sundermere-linux-" + harnwick::machine_arch() + ".tar.gz");
    here.portable = true;
    EXPECT_EQ(harnwick::release_file_name(here), "Sundermere-linux-" + harnwick::machine_arch() + ".tar.gz");

    // Letters match whatever their case; every other byte exactly; the first match wins.
    const std::vector<harnwick::ReleaseAsset> assets = {
        {"Sundermere.zip", "zip"},
        {"sundermere_SETUP.EXE", "first"},
        {"sundermere_setup.exe.MINISIG", "sig"},
        {"Sundermere_setup.exe", "second"},
    };
    // The release has tag "v1", no notes, and the four assets above, in order.
    harnwick::GithubRelease release{"v1", std::nullopt, assets};
    UpdateConfig installed;
    installed.asset_name = "Sundermere";
    // The installed copy wants "Sundermere_setup.exe". "sundermere_SETUP.EXE" matches it whatever
    // the letter case and comes first, so "first" is chosen over "second". The signature is found
    // under the chosen name plus ".minisig", again ignoring case.
    auto chosen = harnwick::asset_names(installed, release);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->asset_url, "first");
    EXPECT_EQ(chosen->signature_url, "sig");
    // With an empty asset_suffix the portable name is "Sundermere.zip". That file is present, but
    // no "Sundermere.zip.minisig" exists, so the check gives NoAsset.
    installed.portable = true;  // wants Sundermere.zip and its signature, which is missing
    EXPECT_EQ(harnwick::asset_names(installed, release).error().kind, K::NoAsset);
    // The non-ASCII bytes take no part in case folding, so this name matches nothing. The next
    // line shows that a name that is only a prefix of an asset does not match either.
    EXPECT_FALSE(harnwick::find_asset(assets, "Sundermere\xC3\xA9.zip"));
    EXPECT_FALSE(harnwick::find_asset(assets, "sundermere_setup.ex"));
}

TEST_F(Check, FailedRequests) {
    host.put(latest_path, "gone", 404);
    auto status = harnwick::check_for_update(linux_config(host));
    ASSERT_TRUE(std::holds_alternative<CheckFailed>(status));
    // A status error carries an empty message and the HTTP code in its third field.
    EXPECT_EQ(std::get<CheckFailed>(status).error, (UpdateError{K::HttpStatus, "", 404}));

    // Only https is spoken, and only with a trusted certificate.
    auto config = linux_config(host);
    // The same config is reused with only the root changed. Each root must give a Transport error
    // with some message.
    for (std::string root : {std::string("http://127.0.0.1:9"), std::string("https://127.0.0.1:9")}) {
        config.api_root = root;
        auto failed = harnwick::check_for_update(config);
        ASSERT_TRUE(std::holds_alternative<CheckFailed>(failed)) << root;
        EXPECT_EQ(std::get<CheckFailed>(failed).error.kind, K::Transport) << root;
        EXPECT_FALSE(std::get<CheckFailed>(failed).error.message.empty()) << root;
    }
    config = linux_config(host);
    // Without the test CA file the host's certificate is refused. So even a newer release on a
    // working host yields Transport, not UpdateAvailable.
    config.ca_file.clear();
    host.put(latest_path, sm::test::release_json("v0.2.71", {}, linux_assets(host)));
    auto untrusted = harnwick::check_for_update(config);
    ASSERT_TRUE(std::holds_alternative<CheckFailed>(untrusted));
    EXPECT_EQ(std::get<CheckFailed>(untrusted).error.kind, K::Transport);
}

// A hostile answer costs what the limit allows: an endless body is cut off, and a deep
// nesting is refused by the reader without building anything.
TEST(HostileRelease, EndlessAnswerIsCutAndDeepNestingRefused) {
    sm::test::clear_proxy_env();
    sm::test::TempDir dir;
    auto pki = sm::test::make_test_pki(dir.path());
    std::atomic<std::size_t> sent{0};
    sm::test::HttpServer server(pki.cert_file, pki.key_file);
    server.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        // The body opens a valid-looking object and then a string that never closes. `sent` counts
        // every byte pushed out, so the test can see when the client stops reading.
        sm::test::send_endlessly(res, "application/json", R"({"tag_name":"v9","assets":[],"x":")" + std::string(4096, 'a'), sent);
    });
    server.start();
    UpdateConfig config;
    config.repo = "a/b";
    config.current_version = "1";
    config.api_root = server.url("");
    // The last character of the server URL is dropped before the URL is used as api_root. The
    // check then appends the "/repos/..." path itself.
    config.api_root.pop_back();
    config.ca_file = pki.ca_file;
    auto result = harnwick::check_for_update(config);
    ASSERT_TRUE(std::holds_alternative<CheckFailed>(result));
    EXPECT_EQ(std::get<CheckFailed>(result).error.kind, K::Transport);
    // The bytes sent must stay under the read limit plus 4 << 20 = 4,194,304 bytes of slack for
    // data in flight after the client cuts off.
    EXPECT_LT(sent.load(), harnwick::max_release_bytes + (std::size_t{4} << 20));

    // One million '[' after a valid start. parse_release refuses this with a "nested too deeply"
    // error instead of descending into it.
    std::string deep = R"({"tag_name":"v1","x":)" + std::string(1'000'000, '[');
    auto refused = harnwick::parse_release(deep);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("nested too deeply"), std::string::npos) << refused.error();
}

}  // namespace

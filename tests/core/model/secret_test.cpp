// Token protection: the stored form hides the token, the key file is made once with mode 0600
// (also under a race), another or a broken key opens nothing, and the settings field hooks.

#include "core/model/secret.hpp"

#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/protect.hpp"
#include "tests/support/temp_dir.hpp"

namespace sm {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Keys go to a folder of the test's own, never the real home.
class SecretTest : public ::testing::Test {
protected:
    // Remembers any existing XDG_CONFIG_HOME so TearDown can put it back, then points the variable
    // at a "cfg" folder inside the fixture's temporary folder that does not exist yet, so the
    // first sealing has to create the whole folder chain leading to the key.
    void SetUp() override {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_xdg_ = old;
        ::setenv("XDG_CONFIG_HOME", (config_ / "cfg").c_str(), 1);  // not there yet
    }
    // Restores the remembered value, or removes the variable when there was none before, so later
    // tests in the same process see the environment they started with.
    void TearDown() override {
        if (saved_xdg_)
            ::setenv("XDG_CONFIG_HOME", saved_xdg_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    // The path where the key file is expected under the redirected config root; the first test
    // checks that protect::key_path() gives the same path.
    fs::path key() const { return config_ / "cfg" / "sundermere" / "secret.key"; }

    // Destroyed with the fixture, after TearDown has already pointed XDG_CONFIG_HOME away from it.
    TempDir config_;
    std::optional<std::string> saved_xdg_;
};

// The tokens cover empty text, a single character, plain hex-looking text, multi-byte UTF-8 and a
// 5000-byte string, so the stored form is checked at sizes from zero up.
TEST_F(SecretTest, ProtectedTextRoundTripsAndShowsNothingOfTheToken) {
    EXPECT_EQ(protect::key_path(), key());
    const std::string tokens[] = {"", "a", "0123456789abcdef", "Grüße, ключ, 🎵", std::string(5000, 'x')};
    for (const auto& token : tokens) {
        SCOPED_TRACE(token.substr(0, 20));
        auto stored = secret::protect(token);
        ASSERT_TRUE(stored);
        // rfind with position 0 only checks whether the text starts with "dpapi:". The six
        // characters of that prefix are then cut off, leaving the hex part.
        ASSERT_EQ(stored->rfind("dpapi:", 0), 0u);
        std::string hex = stored->substr(6);
        // The stored hex uses only lower-case digits and has an even length, so every two digits
        // make one byte.
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(hex.size() % 2, 0u);
        // Tokens of one or two characters are skipped because such short text can turn up inside
        // the hex by chance; "a", for example, is itself a hex digit.
        if (token.size() > 2) {
            EXPECT_EQ(stored->find(token), std::string::npos);
        }
        EXPECT_EQ(secret::reveal(*stored), token);

        // A random nonce: the same token never gives the same text twice.
        EXPECT_NE(secret::protect(token), stored);
    }
}

// Eighty zeros are well-formed hex for 40 bytes. Revealing them must fail while there is no key,
// and it must not create one.
TEST_F(SecretTest, KeyFileIsMadeOnceWithMode0600AndOnlyBySealing) {
    EXPECT_EQ(secret::reveal("dpapi:" + std::string(80, '0')), std::nullopt);
    EXPECT_FALSE(fs::exists(key()));  // reading never makes a key

    auto first = secret::protect("t");
    ASSERT_TRUE(first);
    // The file must be regular, have permission bits of exactly 0600, and hold 32 bytes. Its
    // folder must grant nothing to group or others (mask 0077).
    struct stat st {};
    ASSERT_EQ(::stat(key().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(::stat(key().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);

    // A second protect must reuse the key on disk: the file's bytes stay the same.
    const std::string key_bytes = read_file(key());
    ASSERT_TRUE(secret::protect("u"));
    EXPECT_EQ(read_file(key()), key_bytes);
    // Only the key file may remain in its folder after the two seals.
    for (const auto& e : fs::directory_iterator(key().parent_path()))
        EXPECT_EQ(e.path().filename(), "secret.key");  // no temporary left behind
}

// Eight threads seal at the same moment. Each text must open afterwards with whatever key ended up
// on disk, and the other-key test below shows that a text sealed under a different key does not
// open.
TEST_F(SecretTest, RacingFirstUsesAgreeOnOneKey) {
    constexpr int n = 8;
    std::vector<std::optional<std::string>> stored(n);
    std::vector<std::thread> threads;
    // Starts at the thread count; arrive_and_wait blocks each thread until all eight have arrived,
    // so they race for the missing key together.
    std::latch go(n);
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            go.arrive_and_wait();  // all find no key at once
            stored[i] = secret::protect("tok" + std::to_string(i));
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(stored[i]);
        EXPECT_EQ(secret::reveal(*stored[i]), "tok" + std::to_string(i));
    }
}

// Text without the exact lower-case "dpapi:" prefix comes back unchanged as a plain token; this
// covers the empty string, "dpapi" without a colon and the upper-case prefix. Upper-case digits
// are accepted, and every malformed hex part gives nullopt.
TEST_F(SecretTest, RevealOfStoredTexts) {
    auto good = secret::protect("the-token");
    ASSERT_TRUE(good);
    std::string hex = good->substr(6);
    std::string upper = hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string flipped = hex;
    // Changes one digit in the middle while keeping the length and the hex form, so only the
    // integrity check can reject it.
    flipped[hex.size() / 2] = flipped[hex.size() / 2] == '0' ? '1' : '0';

    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", ""},
        {"plain-token", "plain-token"},
        {"dpapi", "dpapi"},
        {"DPAPI:" + hex, "DPAPI:" + hex},  // the prefix is compared exactly
        {"dpapi:" + upper, "the-token"},
        {"dpapi:" + hex, "the-token"},
        {"dpapi:", std::nullopt},
        {"dpapi:" + hex + "0", std::nullopt},
        {"dpapi:" + hex.substr(0, hex.size() - 2) + "g0", std::nullopt},
        {"dpapi:" + hex.substr(0, hex.size() - 2) + "\xc3\xa9", std::nullopt},
        {"dpapi:" + flipped, std::nullopt},
        {"dpapi:" + hex.substr(0, hex.size() - 2), std::nullopt},
        {"dpapi:" + hex.substr(0, 56), std::nullopt},
        {"dpapi:00" + hex.substr(2), std::nullopt},  // unknown blob version
    };
    for (const auto& [stored, token] : cases) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(secret::reveal(stored), token);
    }
}

TEST_F(SecretTest, AnotherKeyOrNoKeyOpensNothing) {
    auto stored = secret::protect("the-token");
    ASSERT_TRUE(stored);

    // Thirty-two random bytes have the same size as a real key, so the failure can only come from
    // the key's content, not its shape.
    std::string other(32, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(other.data()), 32);
    write_file(key(), other);
    EXPECT_EQ(secret::reveal(*stored), std::nullopt);

    // With the key gone, reveal fails again; the earlier test shows that reading never creates a
    // key.
    fs::remove(key());
    EXPECT_EQ(secret::reveal(*stored), std::nullopt);
}

// A 5-byte key file makes protect fail, and the file is left as it was rather than replaced.
TEST_F(SecretTest, AnUnusableKeyFileIsLeftAloneAndNothingIsProtected) {
    fs::create_directories(key().parent_path());
    write_file(key(), "short");
    EXPECT_EQ(secret::protect("t"), std::nullopt);
    EXPECT_EQ(read_file(key()), "short");

    fs::remove(key());
    // The link is created before its target exists; the target then gets 32 bytes of key-sized
    // content, yet protect still refuses.
    fs::create_symlink(config_ / "elsewhere", key());
    write_file(config_ / "elsewhere", std::string(32, 'k'));
    EXPECT_EQ(secret::protect("t"), std::nullopt);  // a link is not followed
}

// protect::seal is called directly, so the payloads can be byte sequences that secret::protect
// would never produce; each one is not valid UTF-8, and reveal must give no token for any of them.
TEST_F(SecretTest, BytesThatAreNotUtf8GiveNoToken) {
    const std::vector<std::vector<unsigned char>> payloads = {
        {0xff}, {0xc3}, {0xc0, 0x80}, {0xed, 0xa0, 0x80}, {0xf4, 0x90, 0x80, 0x80}, {'a', 0x80}};
    for (const auto& bytes : payloads) {
        auto sealed = protect::seal(bytes);
        ASSERT_TRUE(sealed);
        std::string text = "dpapi:";
        // Encodes each sealed byte as two lower-case hex digits, high nibble first, matching the
        // stored form; 0xa5 becomes "a5".
        for (unsigned char b : *sealed) {
            static constexpr char d[] = "0123456789abcdef";
            text.push_back(d[b >> 4]);
            text.push_back(d[b & 0xF]);
        }
        EXPECT_EQ(secret::reveal(text), std::nullopt);
    }
}

// Empty input decodes to an empty vector, not nullopt. Digits of either case are accepted. An odd
// length, a non-hex character or a space gives nullopt.
TEST(SecretHex, DecodesPairsOfEitherCase) {
    EXPECT_EQ(secret::decode_hex(""), std::vector<unsigned char>{});
    EXPECT_EQ(secret::decode_hex("00fFA5"), (std::vector<unsigned char>{0x00, 0xff, 0xa5}));
    EXPECT_EQ(secret::decode_hex("abc"), std::nullopt);
    EXPECT_EQ(secret::decode_hex("0g"), std::nullopt);
    EXPECT_EQ(secret::decode_hex(" 0"), std::nullopt);
}

// Writing gives null for an absent token and a quoted "dpapi:" text otherwise.
TEST_F(SecretTest, FieldHooks) {
    auto write = [](const std::optional<std::string>& token) {
        json::Writer w;
        secret::serialize_opt(w, token);
        return w.take();
    };
    EXPECT_EQ(write(std::nullopt), "null");
    std::string written = write("tok");
    ASSERT_EQ(written.rfind("\"dpapi:", 0), 0u);

    auto read = [](std::string_view text) -> std::expected<std::optional<std::string>, std::string> {
        auto v = json::parse(text);
        if (!v) return std::unexpected(v.error());
        // The token starts as "stale", so each case proves that deserialize_opt overwrote it.
        std::optional<std::string> token = "stale";
        if (auto r = secret::deserialize_opt(*v, token); !r) return std::unexpected(r.error());
        return token;
    };
    EXPECT_EQ(read(written).value(), std::optional<std::string>("tok"));
    EXPECT_EQ(read("null").value(), std::optional<std::string>());
    EXPECT_EQ(read("\"\"").value(), std::optional<std::string>(""));
    // A well-formed string whose protected text cannot be opened reads as an absent token, not as
    // an error. The cases after it show that numbers, booleans, arrays and objects are errors.
    EXPECT_EQ(read("\"dpapi:0\"").value(), std::optional<std::string>());
    for (const char* wrong : {"5", "true", "[]", "{}"}) EXPECT_FALSE(read(wrong)) << wrong;
}

}  // namespace
}  // namespace sm

// Minisign keys and signatures made with the minisign command, a tarball made with tar, and the
// release document a code host answers with.

#include "tests/support/release_kit.hpp"

#include <nlohmann/json.hpp>

#include "tests/support/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace sm::test {

// -G generates a key pair, -W leaves it without a password, and -f overwrites existing files. When
// minisign fails, the returned key has its secret path set but an empty public_key.
MinisignKey make_minisign_key(const std::filesystem::path& dir, const std::string& name) {
    MinisignKey k;
    k.secret = dir / (name + ".key");
    const auto pub = dir / (name + ".pub");
    if (run_program({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", k.secret.string()}) != 0) return k;
    std::string text = read_file(pub);
    auto nl = text.find('\n');
    // The .pub file's first line is a comment and the second is the key. Trailing CR and LF are
    // stripped, so "comment\nKEY\n" yields "KEY". A file with no newline gives "".
    std::string line = nl == std::string::npos ? std::string() : text.substr(nl + 1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    k.public_key = line;
    return k;
}

std::string minisign_sign(const MinisignKey& key, const std::filesystem::path& file, bool legacy,
                          const std::optional<std::string>& trusted_comment) {
    // The signature is written beside the file under a ".sig-made" suffix, read back, then
    // removed, so only its text is returned. The result is an empty string when minisign fails.
    const auto sig = std::filesystem::path(file.string() + ".sig-made");
    std::vector<std::string> argv = {"minisign", "-S", "-s", key.secret.string(), "-m", file.string(), "-x", sig.string()};
    if (legacy) argv.push_back("-l");
    if (trusted_comment) {
        argv.push_back("-t");
        argv.push_back(*trusted_comment);
    }
    if (run_program(argv) != 0) return {};
    std::string text = read_file(sig);
    std::filesystem::remove(sig);
    return text;
}

bool make_tarball(const std::filesystem::path& folder, const std::filesystem::path& out) {
    // -C with "." makes the archive's entries relative ("./...") instead of holding the folder's
    // own path.
    return run_program({"tar", "-czf", out.string(), "-C", folder.string(), "."}) == 0;
}

// With no body, the "body" key is left out rather than set to null. Every asset gets "size" 1, and
// html_url is a fixed address.
std::string release_json(const std::string& tag, const std::optional<std::string>& body,
                         const std::vector<std::pair<std::string, std::string>>& assets) {
    nlohmann::json j;
    j["tag_name"] = tag;
    if (body) j["body"] = *body;
    j["assets"] = nlohmann::json::array();
    for (const auto& [name, url] : assets) j["assets"].push_back({{"name", name}, {"browser_download_url", url}, {"size", 1}});
    j["html_url"] = "https://example.invalid/release";
    return j.dump();
}

}  // namespace sm::test

// The release check: versions, the release document, the choice of release files.

#include "harnwick/update.hpp"

#include <sys/utsname.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <limits>

#include "http.hpp"
#include "quenby/quenby.hpp"

namespace harnwick {

std::string tr(std::string_view text) { return quenby::tr(text); }

// Each "%s" in the translated text is replaced by arg, scanning the translation only, so a "%s"
// inside arg stays as written; "Version %s" with "1.4.0" gives "Version 1.4.0", and a translation
// without "%s" drops arg.
std::string tr(std::string_view text, std::string_view arg) {
    std::string t = quenby::tr(text);
    std::string out;
    out.reserve(t.size() + arg.size());
    for (std::size_t i = 0; i < t.size();) {
        if (t.compare(i, 2, "%s") == 0) {
            out += arg;
            i += 2;
        } else {
            out += t[i++];
        }
    }
    return out;
}

namespace {

// The six ASCII white-space characters, tested directly so the result never depends on the current
// locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Only an optional "+" followed by ASCII digits passes; from_chars reports out of range past 2^64
// − 1, so "18446744073709551616" is refused, while leading zeros are accepted and "007" reads as
// 7.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

// Surrounding white space and any leading "v" or "V" letters go, then everything from the first
// dash is cut and marks a pre-release; " v1.4-rc1 " becomes major 1, minor 4, is_release false,
// with patch left as ReleaseVersion sets it.
std::optional<ReleaseVersion> parse_version(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    ReleaseVersion v;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        text = text.substr(0, dash);
        v.is_release = false;
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    std::size_t i = 0;
    while (i < 3) {
        auto dot = text.find('.');
        auto n = number(text.substr(0, dot));
        if (!n) return std::nullopt;
        *parts[i++] = *n;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return v;
}

namespace {

// A strict reader of the release document over nlohmann's SAX interface: it keeps only the
// fields it knows, refuses a known key given twice or of the wrong type, and never builds the
// document, so a hostile answer costs its length and a bounded stack.
class ReleaseReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    GithubRelease release;
    std::string error;

private:
    // Root is the top object, Assets the assets list, Asset one object in it, and Skip any
    // container whose contents are ignored.
    enum class Frame : std::uint8_t { Root, Assets, Asset, Skip };
    // Which known key's value comes next; Other marks a key whose value is ignored.
    enum class Key : std::uint8_t { None, Tag, Body, Assets, Name, Url, Other };
    // Bounds the frame stack: once 128 containers are open, the next one fails instead of growing
    // it.
    static constexpr std::size_t max_depth = 128;

    std::vector<Frame> stack_;
    Key key_ = Key::None;
    bool seen_tag_ = false, seen_body_ = false, seen_assets_ = false;
    // Reset for each asset, so every asset may have its own name and URL while one asset may not
    // repeat them.
    bool seen_name_ = false, seen_url_ = false;
    // Set when the top object closes, so any further container is refused.
    bool root_done_ = false;

    // Returning false stops nlohmann's parse at the current event.
    bool fail(std::string why) {
        if (error.empty()) error = std::move(why);
        return false;
    }
    Frame top() const { return stack_.back(); }

    // A value arrives where a key's value belongs (or as the root).
    bool scalar(bool is_string, bool is_null, std::string* s) {
        // An empty stack means the value is the whole document, or follows the closed top object.
        if (stack_.empty()) return fail("the document is not an object");
        switch (top()) {
        case Frame::Skip: return true;
        case Frame::Assets: return fail("an asset is not an object");
        case Frame::Root:
            if (key_ == Key::Tag) {
                if (!is_string) return fail("tag_name is not a string");
                release.tag_name = std::move(*s);
            } else if (key_ == Key::Body) {
                if (is_string) release.body = std::move(*s);
                else if (!is_null) return fail("body is not a string");
            } else if (key_ == Key::Assets) {
                return fail("assets is not a list");
            }
            break;
        case Frame::Asset:
            if (key_ == Key::Name || key_ == Key::Url) {
                if (!is_string) return fail(key_ == Key::Name ? "an asset's name is not a string"
                                                                : "an asset's browser_download_url is not a string");
                (key_ == Key::Name ? release.assets.back().name : release.assets.back().browser_download_url) = std::move(*s);
            }
            break;
        }
        key_ = Key::None;
        return true;
    }

    bool open(bool is_object) {
        if (stack_.size() >= max_depth) return fail("the document is nested too deeply");
        if (root_done_) return fail("text after the document");
        if (stack_.empty()) {
            if (!is_object) return fail("the document is not an object");
            stack_.push_back(Frame::Root);
            return true;
        }
        // Containers under unknown root keys, and any inside an asset, become Skip frames whose
        // contents are passed over.
        Frame f = Frame::Skip;
        switch (top()) {
        case Frame::Skip: break;
        case Frame::Root:
            if (key_ == Key::Assets) {
                if (is_object) return fail("assets is not a list");
                f = Frame::Assets;
            } else if (key_ == Key::Tag) {
                return fail("tag_name is not a string");
            } else if (key_ == Key::Body) {
                return fail("body is not a string");
            }
            break;
        case Frame::Assets:
            if (!is_object) return fail("an asset is not an object");
            // A new asset is appended as soon as its object opens; scalar writes its name and URL
            // into this last entry.
            release.assets.emplace_back();
            seen_name_ = seen_url_ = false;
            f = Frame::Asset;
            break;
        case Frame::Asset:
            if (key_ == Key::Name || key_ == Key::Url) return fail("an asset's field is not a string");
            break;
        }
        key_ = Key::None;
        stack_.push_back(f);
        return true;
    }

    bool close() {
        Frame f = top();
        stack_.pop_back();
        if (f == Frame::Asset) {
            // An asset is only complete with both fields, and a release only with tag_name; body
            // and assets may be absent.
            if (!seen_name_) return fail("an asset has no name");
            if (!seen_url_) return fail("an asset has no browser_download_url");
        }
        if (f == Frame::Root) {
            if (!seen_tag_) return fail("the release has no tag_name");
            root_done_ = true;
        }
        return true;
    }

public:
    bool null() override { return scalar(false, true, nullptr); }
    bool boolean(bool) override { return scalar(false, false, nullptr); }
    bool number_integer(number_integer_t) override { return scalar(false, false, nullptr); }
    bool number_unsigned(number_unsigned_t) override { return scalar(false, false, nullptr); }
    bool number_float(number_float_t, const string_t&) override { return scalar(false, false, nullptr); }
    bool string(string_t& s) override { return scalar(true, false, &s); }
    bool binary(binary_t&) override { return scalar(false, false, nullptr); }
    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        // Other by default, so the value of an unknown key, or of any key in a Skip frame, is
        // ignored.
        key_ = Key::Other;
        auto once = [&](bool& seen, Key which) {
            // A known key given twice fails even when both values agree, so no later value can
            // replace an earlier one.
            if (seen) return fail("\"" + k + "\" is given twice");
            seen = true;
            key_ = which;
            return true;
        };
        if (top() == Frame::Root) {
            if (k == "tag_name") return once(seen_tag_, Key::Tag);
            if (k == "body") return once(seen_body_, Key::Body);
            if (k == "assets") return once(seen_assets_, Key::Assets);
        } else if (top() == Frame::Asset) {
            if (k == "name") return once(seen_name_, Key::Name);
            if (k == "browser_download_url") return once(seen_url_, Key::Url);
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        return fail(ex.what());
    }
};

}  // namespace

// Strict parsing, the last argument, makes text after the object a parse error as well; any
// exception thrown while parsing becomes the error text.
std::expected<GithubRelease, std::string> parse_release(std::string_view json) {
    ReleaseReader reader;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(json, &reader, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (!ok) return std::unexpected(reader.error.empty() ? std::string("unreadable") : reader.error);
    return std::move(reader.release);
}

// Fetches with a 15-second limit and max_bytes set to max_release_bytes, asking for GitHub's JSON
// media type; a body that does not parse becomes InvalidRelease.
Outcome<GithubRelease> fetch_release(const UpdateConfig& config, const std::string& address) {
    HttpOptions options;
    options.total_seconds = 15;
    options.user_agent = config.user_agent;
    options.headers = {"Accept: application/vnd.github+json"};
    options.ca_file = config.ca_file;
    options.max_bytes = max_release_bytes;
    auto body = http_get_text(address, options);
    if (!body) return std::unexpected(from_http_error(body.error()));
    auto release = parse_release(*body);
    if (!release)
        return std::unexpected(UpdateError::make(UpdateError::Kind::InvalidRelease,
                                                 tr("Failed to parse release JSON") + ": " + release.error()));
    return std::move(*release);
}

CheckResult check_for_update(const UpdateConfig& config) {
    using K = UpdateError::Kind;
    // The configured version is checked before any request, so a bad one fails without network
    // access.
    auto current = parse_version(config.current_version);
    if (!current) return CheckFailed{UpdateError::make(K::InvalidVersion, tr("Current version is not a valid semver."))};
    auto release = fetch_release(config, config.api_root + "/repos/" + config.repo + "/releases/latest");
    if (!release) return CheckFailed{release.error()};
    auto latest = parse_version(release->tag_name);
    if (!latest) return CheckFailed{UpdateError::make(K::InvalidRelease, tr("Latest release tag is not a valid semver."))};
    // Equal versions count as up to date, as does a local version newer than the latest release.
    if (!(*current < *latest)) return UpToDate{release->tag_name};
    auto info = asset_names(config, *release);
    if (!info) return CheckFailed{info.error()};
    info->version = release->tag_name;
    info->notes = release->body.value_or("");
    return UpdateAvailable{std::move(*info)};
}

std::string release_file_name(const UpdateConfig& config) {
    // The installer is chosen only when offered and not portable; its suffix replaces asset_suffix
    // when set. With asset_name "app", asset_suffix "_linux" and archive_extension "tar.gz", a
    // portable build wants "app_linux.tar.gz" and an installer without its own suffix
    // "app_setup_linux.exe".
    const bool installer = config.offers_installer && !config.portable;
    const std::string& suffix = installer && config.installer_suffix ? *config.installer_suffix : config.asset_suffix;
    return config.asset_name + (installer ? "_setup" : "") + suffix + "." + (installer ? "exe" : config.archive_extension);
}

bool same_file_name(std::string_view a, std::string_view b) {
    // Only ASCII letters are folded, and lengths must match, so "App.TAR.gz" matches "app.tar.gz"
    // while other bytes must be equal.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, {}, lower, lower);
}

// The first asset in list order whose name matches wins.
std::optional<std::string> find_asset(const std::vector<ReleaseAsset>& assets, std::string_view name) {
    for (const auto& a : assets)
        if (same_file_name(a.name, name)) return a.browser_download_url;
    return std::nullopt;
}

Outcome<UpdateInfo> asset_names(const UpdateConfig& config, const GithubRelease& release) {
    using K = UpdateError::Kind;
    if (release.assets.empty()) return std::unexpected(UpdateError::make(K::NoAsset, tr("Latest release does not include downloadable assets.")));
    UpdateInfo info;
    info.asset_file = release_file_name(config);
    // The signature is expected beside the file, named as the file plus ".minisig"; both must be
    // present or neither URL is returned.
    info.signature_file = info.asset_file + ".minisig";
    auto asset = find_asset(release.assets, info.asset_file);
    auto signature = find_asset(release.assets, info.signature_file);
    if (!asset || !signature)
        return std::unexpected(UpdateError::make(K::NoAsset, tr("Update is available but no matching download asset or signature was found.")));
    info.asset_url = std::move(*asset);
    info.signature_url = std::move(*signature);
    return info;
}

// The machine field of uname, or "unknown" when uname fails.
std::string machine_arch() {
    struct utsname u {};
    if (uname(&u) != 0) return "unknown";
    return u.machine;
}

}  // namespace harnwick

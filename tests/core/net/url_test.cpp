// URL parsing on the web platform's test cases for our schemes, joining and the normalised
// text, and form encoding both ways.

#include "core/net/url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <sstream>

using namespace sm;

namespace {

// The data file holds a few lone UTF-16 surrogates; a URL parser sees them as U+FFFD.
std::string without_lone_surrogates(const std::string& text) {
    auto unit = [&](std::size_t i) -> int {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
        return std::stoi(text.substr(i + 2, 4), nullptr, 16);
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        int u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            int next = unit(i + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                out += text.substr(i, 12);
                i += 11;
            } else {
                out += "\\uFFFD";
                i += 5;
            }
            continue;
        }
        // A low surrogate with no high one before it is also replaced.
        if (u >= 0xDC00 && u <= 0xDFFF) {
            out += "\\uFFFD";
            i += 5;
            continue;
        }
        out += text[i];
    }
    return out;
}

// Reads the scheme roughly as a URL parser would. Leading controls and spaces are skipped, and
// tabs and line breaks are dropped anywhere. Letters, digits, '+', '-' and '.' are then collected,
// lower-cased, up to the first ':'. Example: " \tHT\nTP:x" gives "http". A relative input such as
// "a/b", or text with no colon, gives "".
std::string scheme_of(std::string s) {
    std::string cleaned;
    std::size_t b = 0;
    while (b < s.size() && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
    for (std::size_t i = b; i < s.size(); ++i)
        if (s[i] != '\t' && s[i] != '\n' && s[i] != '\r') cleaned += s[i];
    std::string scheme;
    for (std::size_t i = 0; i < cleaned.size(); ++i) {
        char c = cleaned[i];
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (i == 0 && !alpha) return "";
        if (c == ':') return scheme;
        if (!(alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return "";
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return "";
}

bool web_scheme(const std::string& s) { return s == "http" || s == "https" || s == "ws" || s == "wss"; }

}  // namespace

TEST(Url, WebPlatformTestCasesForWebSchemes) {
    std::ifstream in(std::string(SM_SOURCE_DIR) + "/tests/data/url/urltestdata.json", std::ios::binary);
    ASSERT_TRUE(in);
    std::stringstream ss;
    ss << in.rdbuf();
    // nlohmann::json refuses unpaired surrogate escapes, so it parses the cleaned text.
    auto data = nlohmann::json::parse(without_lone_surrogates(ss.str()));
    int considered = 0, passed = 0;
    // Entries that are plain strings (comments in the data file) are skipped.
    for (const auto& c : data) {
        if (!c.is_object()) continue;
        std::string input = c["input"];
        std::optional<std::string> base;
        if (c.contains("base") && c["base"].is_string()) base = c["base"].get<std::string>();
        std::string in_scheme = scheme_of(input);
        std::string base_scheme = base ? scheme_of(*base) : "";
        // A base of another scheme (mostly about:blank) plays no part for an absolute input.
        bool wanted = in_scheme.empty() ? (base && web_scheme(base_scheme)) : web_scheme(in_scheme);
        if (!wanted) continue;
        ++considered;
        std::optional<url::Url> parsed;
        if (base) {
            auto b = url::parse(*base);
            // When the base itself fails to parse, the input is parsed on its own.
            parsed = b ? url::parse(input, &*b) : url::parse(input);
        } else {
            parsed = url::parse(input);
        }
        std::string why;
        // Cases marked "failure" pass only if nothing parses.
        if (c.value("failure", false)) {
            if (parsed) why = "parsed as " + parsed->href();
        } else if (!parsed) {
            why = "did not parse";
        } else {
            // Only the fields that a case lists are compared. All mismatches are gathered into one
            // message for the case.
            auto check = [&](const char* key, const std::string& got) {
                if (c.contains(key) && c[key].get<std::string>() != got)
                    why += std::string(key) + "=" + got + " (want " + c[key].get<std::string>() + ") ";
            };
            check("href", parsed->href());
            check("protocol", parsed->scheme + ":");
            check("username", parsed->username);
            check("password", parsed->password);
            check("host", parsed->host_port());
            check("hostname", parsed->hostname());
            check("port", parsed->port_text());
            check("pathname", parsed->pathname());
            check("search", parsed->search());
            check("hash", parsed->hash());
        }
        // Each failing case is reported without stopping the loop, so one run shows every
        // mismatch.
        if (why.empty())
            ++passed;
        else
            ADD_FAILURE() << "input " << nlohmann::json(input).dump() << " base " << (base ? *base : "-") << ": "
                          << why;
    }
    std::cout << "WPT URL cases for web schemes: " << passed << " of " << considered << " passed\n";
    // The lower bound catches a scheme filter or a data file that leaves out most cases.
    EXPECT_GT(considered, 400);
}

TEST(Url, JoinAndNormalisedText) {
    struct Case {
        const char* base;
        const char* rel;
        const char* want;  // nullptr: failure
    } cases[] = {
        {"http://Example.COM:80/a/b/c.pls", "../d/stream.mp3", "http://example.com/a/d/stream.mp3"},
        {"https://host/dir/list.m3u", "//cdn.host/x?y#z", "https://cdn.host/x?y#z"},
        {"http://host/a/b", "\\up\\..\\x", "http://host/x"},
        {"http://host/a/b", "?q=1 2", "http://host/a/b?q=1%202"},
        {"http://host/a/b", "HTTPS://OTHER:443", "https://other/"},
        {"http://host/", "http://[::1]:8000/live", "http://[::1]:8000/live"},
        {"http://host/", "http://0x7f.1/", "http://127.0.0.1/"},
        {"http://host/", "http://bücher.example/", "http://xn--bcher-kva.example/"},
        {"http://host/", "file:///etc/passwd", nullptr},
        {"http://host/", "http://exa mple/", nullptr},
        {"http://host/", "http://host:65536/", nullptr},
        // A NUL in a host is refused, also where the host goes through the international rules.
        {"http://host/", "http://radio.net%00.xn--80ak6aa92e.com/s/swr3", nullptr},
        {"http://host/", "http://radio.net%00.b\xC3\xBC" "cher.example/", nullptr},
        {"http://host/", "http://radio.net%00.com/", nullptr},
    };
    // A null want means the join must fail: a non-web scheme, a space or NUL in the host, or a
    // port above 65535.
    for (const auto& c : cases) {
        auto got = url::join(c.base, c.rel);
        if (c.want)
            EXPECT_EQ(got, std::optional<std::string>(c.want)) << c.rel;
        else
            EXPECT_EQ(got, std::nullopt) << c.rel;
    }
    // Surrounding spaces are trimmed and the tab inside the host is dropped. The scheme is
    // lower-cased and "./" and "y/../" are resolved.
    EXPECT_EQ(url::normalize("  hTTp://a.b\t.c/x/./y/../z  "), "http://a.b.c/x/z");
    EXPECT_EQ(url::host_of("http://Radio.Example:8000/s"), "radio.example");
    EXPECT_EQ(url::host_of("not an address"), std::nullopt);
}

TEST(Url, FormEncodingBothWaysAndOrigins) {
    using namespace sm::url;
    // A space becomes '+'. '*', '-', '.' and '_' stay as they are, while '~', '/' and '+' are
    // percent-encoded. The 'é' becomes its two UTF-8 bytes.
    EXPECT_EQ(form_encode({{"genrename", "Classic Rock"}}), "genrename=Classic+Rock");
    EXPECT_EQ(form_encode({{"a", "x*-._~/+é"}, {"b", ""}}), "a=x*-._%7E%2F%2B%C3%A9&b=");
    EXPECT_EQ(form_encode({}), "");

    // Pairs keep their order and their duplicates. The empty piece between "&&" is dropped, and
    // "x" without '=' gets an empty value. "%FF" decodes to the bytes of U+FFFD, and the malformed
    // "%zz" is kept literally.
    const FormPairs pairs = form_decode("name=Classic+Rock&&x&name=%20Jazz%20&bad=%FF&q=%zz");
    const FormPairs expected = {
        {"name", "Classic Rock"}, {"x", ""}, {"name", " Jazz "}, {"bad", "\xEF\xBF\xBD"}, {"q", "%zz"}};
    EXPECT_EQ(pairs, expected);
    // The first match wins, and keys are compared case-sensitively.
    EXPECT_EQ(form_value("a=1&name=J&name=K", "name"), "J");
    EXPECT_EQ(form_value("Name=J", "name"), std::nullopt);

    auto origin = [](std::string_view a, std::string_view b) { return same_origin(*parse(a), *parse(b)); };
    // The host case and the default port 80 make no difference. The scheme, the port and the host
    // otherwise do.
    EXPECT_TRUE(origin("http://h.example/x?y", "http://H.example:80/z"));
    EXPECT_FALSE(origin("http://h.example/", "https://h.example/"));
    EXPECT_FALSE(origin("http://h.example/", "http://h.example:8080/"));
    EXPECT_FALSE(origin("http://h.example/", "http://g.example/"));
}

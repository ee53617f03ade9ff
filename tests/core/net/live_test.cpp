// Live video pages: sites by host, the helper table and stamps, checksum files, installs that
// succeed or change nothing, and yt-dlp's command line, output, errors and killed runs.

#include "core/net/live.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "tests/support/zip.hpp"
#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/proc_scan.hpp"
#include "tests/support/result.hpp"
#include "tests/support/temp_dir.hpp"

namespace sm {
namespace {

namespace fs = std::filesystem;
using live::LiveSite;
using namespace std::chrono_literals;
using test::read_file;
using test::write_file;

// Points the helpers folder at a temporary one for the test's life.
class HelpersFolder {
public:
    // Keeps any earlier XDG_DATA_HOME so the destructor can put it back, then points the variable
    // at the temporary folder; live derives every helper path from it, as TableAndFolder checks.
    HelpersFolder() {
        const char* old = std::getenv("XDG_DATA_HOME");
        if (old) old_ = old;
        ::setenv("XDG_DATA_HOME", tmp_.path().c_str(), 1);
    }
    // Restores the saved value, or removes the variable if there was none. A nested HelpersFolder,
    // as in WrongDigestChangesNothing, hands back the outer folder, and the outermost hands back
    // the process's own setting.
    ~HelpersFolder() {
        if (old_) ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }
    // The folder live is expected to use for helpers under the data root; nothing here creates it.
    fs::path dir() const { return tmp_.path() / "Sundermere" / "helpers"; }
    // The data root itself, for files a test wants outside the helpers folder, such as logs, pid
    // files or a blocking file.
    const fs::path& root() const { return tmp_.path(); }

private:
    // Declared before old_, so the temporary folder exists when the constructor body runs and is
    // removed only after the destructor body has restored the variable.
    test::TempDir tmp_;
    // Empty when XDG_DATA_HOME was unset at construction.
    std::optional<std::string> old_;
};

// Only the host decides. The scheme must be http or https in any letter case; port, user info,
// path, query and fragment are ignored. The host must match exactly, with at most one of the
// prefixes shown (www, m, music); a second prefix, another subdomain, a trailing dot or a
// lookalike name gives no site.
TEST(LiveSites, ClassifiedByHostOnly) {
    struct Case {
        const char* address;
        std::optional<LiveSite> want;
    } cases[] = {
        {"https://www.youtube.com/watch?v=abc", LiveSite::YouTube},
        {"https://youtube.com/live/abc", LiveSite::YouTube},
        {"http://m.youtube.com/", LiveSite::YouTube},
        {"https://music.youtube.com/x", LiveSite::YouTube},
        {"https://youtu.be/abc", LiveSite::YouTube},
        {"HTTPS://WWW.YOUTUBE.COM:8443/watch?v=1#t", LiveSite::YouTube},
        {"https://user:pw@youtube.com/", LiveSite::YouTube},
        {"https://www.twitch.tv/somebody", LiveSite::Twitch},
        {"https://twitch.tv/somebody", LiveSite::Twitch},
        {"https://www.m.youtube.com/", std::nullopt},  // two prefixes
        {"https://gaming.youtube.com/", std::nullopt},
        {"https://youtube.com./", std::nullopt},        // trailing dot
        {"https://notyoutube.com/", std::nullopt},
        {"https://youtube.com.evil.example/", std::nullopt},
        {"https://example.com/youtube.com", std::nullopt},
        {"https://example.com/?u=https://youtube.com/", std::nullopt},
        {"ftp://youtube.com/", std::nullopt},
        {"youtube.com/watch", std::nullopt},
        {"https:///", std::nullopt},
        {"not an address", std::nullopt},
    };
    // is_live_url must agree with live_site on every case: it is true exactly when a site is
    // found.
    for (const auto& c : cases) {
        EXPECT_EQ(live::live_site(c.address), c.want) << c.address;
        EXPECT_EQ(live::is_live_url(c.address), c.want.has_value()) << c.address;
    }
}

// Row order matters, because deno_row and ytdlp_row below take rows by index.
TEST(LiveHelpers, TableAndFolder) {
    HelpersFolder h;
    auto yt = live::helpers_for(LiveSite::YouTube);
    ASSERT_EQ(yt.size(), 2u);
    EXPECT_EQ(yt[0].file, "yt-dlp");
    EXPECT_FALSE(yt[0].zipped);
    EXPECT_EQ(yt[0].sums_file, "SHA2-256SUMS");
    EXPECT_EQ(yt[0].release_base, "https://github.com/yt-dlp/yt-dlp-nightly-builds/releases/latest/download");
    EXPECT_EQ(yt[1].file, "deno");
    EXPECT_TRUE(yt[1].zipped);
    // deno's checksum file is named after its own asset.
    EXPECT_EQ(yt[1].sums_file, yt[1].asset + ".sha256sum");
    EXPECT_EQ(yt[1].release_base, "https://github.com/denoland/deno/releases/latest/download");
    auto tw = live::helpers_for(LiveSite::Twitch);
    ASSERT_EQ(tw.size(), 1u);
    EXPECT_EQ(tw[0].file, "yt-dlp");

    // Helper and stamp paths sit directly in the helpers folder; a stamp's name is the helper's
    // file name plus ".sha256".
    EXPECT_EQ(live::helpers_dir(), h.dir());
    EXPECT_EQ(live::helper_path("yt-dlp"), h.dir() / "yt-dlp");
    EXPECT_EQ(live::stamp_path("deno"), h.dir() / "deno.sha256");
    // Asking for paths has no side effect; the folder appears only when an install writes into it.
    EXPECT_FALSE(fs::exists(h.dir()));  // only an install creates it
}

// Which helpers are needed depends on the address's site: none for an address that is not a live
// page, yt-dlp alone for Twitch, and yt-dlp plus deno for YouTube.
TEST(LiveHelpers, MissingHelpersPerSite) {
    HelpersFolder h;
    EXPECT_FALSE(live::helpers_missing("https://example.com/stream"));
    EXPECT_TRUE(live::helpers_missing("https://twitch.tv/x"));
    fs::create_directories(h.dir());
    write_file(h.dir() / "yt-dlp", "stub");
    EXPECT_FALSE(live::helpers_missing("https://twitch.tv/x"));  // deno is not needed there
    EXPECT_TRUE(live::helpers_missing("https://youtube.com/x"));
    // Presence is tested by existence only, so an empty directory named deno is enough to count as
    // installed.
    fs::create_directories(h.dir() / "deno");  // anything with metadata counts
    EXPECT_FALSE(live::helpers_missing("https://youtube.com/x"));
}

// A helper is stale with no stamp, with a stamp older than a day (86400 s), or with a stamp dated
// in the future; only the stamp's modification time matters here, not its content.
TEST(LiveHelpers, StampAge) {
    HelpersFolder h;
    auto row = live::helpers_for(LiveSite::Twitch)[0];
    EXPECT_TRUE(live::is_stale(row));  // no stamp
    fs::create_directories(h.dir());
    auto stamp = live::stamp_path(row.file);
    // 64 hex digits so the stamp looks like a digest; the age checks below never change it.
    write_file(stamp, std::string(64, 'a'));
    // Moves the stamp's access and modification times to the given number of seconds before now,
    // keeping fractions of a second.
    auto set_age = [&](double seconds_ago) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // Works in whole nanoseconds as long long, so 86400.5 s becomes 86400500000000 ns
        // subtracted from now, and the half second is not lost.
        long long ns = static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec -
                       static_cast<long long>(seconds_ago * 1e9);
        // The same time for both entries; utimensat takes the access time first, then the
        // modification time.
        timespec t[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
        // An ASSERT inside a lambda returns only from the lambda, but the failure is still
        // recorded for the test.
        ASSERT_EQ(::utimensat(AT_FDCWD, stamp.c_str(), t, 0), 0);
    };
    set_age(0);
    EXPECT_FALSE(live::is_stale(row));
    // Two seconds short of a day, leaving room for the time the test itself takes between setting
    // and reading the stamp.
    set_age(86400 - 2);
    EXPECT_FALSE(live::is_stale(row));
    // Half a second past a day already counts as stale.
    set_age(86400.5);
    EXPECT_TRUE(live::is_stale(row));
    // A negative age dates the stamp 60 s ahead of the clock.
    set_age(-60);  // in the future
    EXPECT_TRUE(live::is_stale(row));
}

// parse_sums returns the lowercased 64-digit hex digest from the line that names the asset as a
// whole word. If a line names the asset but has no valid digest, the result is nothing, even when
// another line has one. In the one-line cases where no line names the asset, the lone digest is
// taken.
TEST(LiveHelpers, ChecksumFiles) {
    // upper is 6 + 58 = 64 characters, with uppercase hex letters to test the lowering.
    const std::string a(64, 'a'), b(64, 'b'), upper = "ABCDEF" + std::string(58, '0');
    struct Case {
        std::string text;
        std::optional<std::string> want;
    } cases[] = {
        {b + "  other\n" + a + "  yt-dlp_linux\n", a},
        {b + " *yt-dlp_linux\r\n", b},                              // binary-mode marker, CRLF
        {upper + "  yt-dlp_linux\n", "abcdef" + std::string(58, '0')},  // lowered
        {a + "  yt-dlp_linux_aarch64\n" + b + "  yt-dlp_linux\n", b},  // whole words only
        {"yt-dlp_linux has no digest here\n" + a + "  other\n", std::nullopt},
        {a + "\n", a},                                               // a digest alone
        {a + "  someothername\n", a},                                // no line names the asset
        {"abc  yt-dlp_linux\n", std::nullopt},
        {a + "0  yt-dlp_linux\n", std::nullopt},                    // 65 digits
        {std::string(63, 'a') + "g  yt-dlp_linux\n", std::nullopt},
        {a + "\xE2\x80\x83yt-dlp_linux\n", a},                        // an em space separates words
        {"", std::nullopt},
    };
    // Every case looks for yt-dlp_linux, so the line for yt-dlp_linux_aarch64 must not match it as
    // a prefix.
    for (const auto& c : cases) EXPECT_EQ(live::parse_sums(c.text, "yt-dlp_linux"), c.want) << c.text;
}

// Known SHA-256 answers for the empty string and "abc" fix the output as 64 lowercase hex digits.
TEST(LiveHelpers, Sha256) {
    EXPECT_EQ(live::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(live::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

using test::make_zip;

// Rows are picked by index; TableAndFolder pins index 1 of YouTube as deno and index 0 of Twitch
// as yt-dlp.
live::HelperFile deno_row() { return live::helpers_for(LiveSite::YouTube)[1]; }
live::HelperFile ytdlp_row() { return live::helpers_for(LiveSite::Twitch)[0]; }

// A verified install writes the helper with mode 0755 and writes the stamp holding the digest; no
// temporary .part file is left.
TEST(LiveInstall, PlainHelperIsPlacedExecutableWithItsStamp) {
    HelpersFolder h;
    std::string bytes = "#!/bin/sh\necho new\n";
    std::string digest = live::sha256_hex(bytes);
    // The digest is the one a checksum file would give; install_files compares it with the hash of
    // bytes.
    ASSERT_TRUE(live::install_files(ytdlp_row(), bytes, digest));
    EXPECT_EQ(read_file(h.dir() / "yt-dlp"), bytes);
    // Masked with perms::all so that only the permission bits are compared.
    EXPECT_EQ(fs::status(h.dir() / "yt-dlp").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
    EXPECT_EQ(read_file(h.dir() / "yt-dlp.sha256"), digest);  // no line end
    // ".part" is the helper's temporary name, and it must be gone after success.
    EXPECT_FALSE(fs::exists(h.dir() / "yt-dlp.part"));

    // A later install replaces the copy and the stamp.
    std::string newer = "#!/bin/sh\necho newer\n";
    // Replacing an existing helper and stamp succeeds without deleting them first.
    ASSERT_TRUE(live::install_files(ytdlp_row(), newer, live::sha256_hex(newer)));
    EXPECT_EQ(read_file(h.dir() / "yt-dlp"), newer);
    EXPECT_EQ(read_file(h.dir() / "yt-dlp.sha256"), live::sha256_hex(newer));
}

// A digest mismatch fails with Error::network("Bad download") and leaves any installed copy, its
// stamp and the folder as they were.
TEST(LiveInstall, WrongDigestChangesNothing) {
    HelpersFolder h;
    std::string good = "good copy";
    ASSERT_TRUE(live::install_files(ytdlp_row(), good, live::sha256_hex(good)));
    // The bytes differ from the ones the digest was computed over.
    auto r = live::install_files(ytdlp_row(), "tampered", live::sha256_hex(good));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::network("Bad download"));
    EXPECT_EQ(read_file(h.dir() / "yt-dlp"), good);
    EXPECT_EQ(read_file(h.dir() / "yt-dlp.sha256"), live::sha256_hex(good));
    // No half-written copy is left either.
    EXPECT_FALSE(fs::exists(h.dir() / "yt-dlp.part"));

    // On a fresh machine a wrong digest leaves no folder and no executable.
    HelpersFolder fresh;
    // fresh saved h's setting and restores it when it is destroyed, before h restores the
    // original.
    auto r2 = live::install_files(ytdlp_row(), "tampered", live::sha256_hex(good));
    EXPECT_EQ(test::error_of(r2), Error::network("Bad download"));
    // Even the helpers folder is not created when the digest does not match.
    EXPECT_FALSE(fs::exists(fresh.dir()));
}

// From an archive, only an entry named exactly "deno" at the top level is extracted. A nested path
// and a name in a different letter case are passed over, even though they come first.
TEST(LiveInstall, ZippedHelperTakesTheExactEntry) {
    HelpersFolder h;
    std::string zip = make_zip({{"bin/deno", "decoy"}, {"Deno", "decoy"}, {"deno", "the runtime"}});
    ASSERT_TRUE(live::install_files(deno_row(), zip, live::sha256_hex(zip)));
    EXPECT_EQ(read_file(h.dir() / "deno"), "the runtime");
    // The stamp records the downloaded archive's digest, which is the value its checksum file
    // lists, not a digest of the extracted program.
    EXPECT_EQ(read_file(h.dir() / "deno.sha256"), live::sha256_hex(zip));  // the archive's digest
    EXPECT_EQ(fs::status(h.dir() / "deno").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
}

// Every broken archive fails without leaving a helper or a stamp. A missing entry, or bytes that
// are not a zip, give "Bad download"; an entry whose CRC check fails gives "Download failed".
TEST(LiveInstall, BrokenArchives) {
    HelpersFolder h;
    std::string content = "the runtime, long enough to be found";
    // Holds only a deno.exe entry, which the exact-name rule skips.
    std::string no_entry = make_zip({{"deno.exe", content}});
    std::string good = make_zip({{"deno", content}});
    // A wrong CRC in both headers: the entry reads, but fails its check.
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
    // The CRC in the byte order zip headers store it, lowest byte first; for example, 0x11223344
    // becomes the bytes 44 33 22 11.
    std::string crc_bytes;
    for (int i = 0; i < 4; ++i) crc_bytes += static_cast<char>((crc >> (8 * i)) & 0xFF);
    std::string bad_crc = good;
    for (auto pos = bad_crc.find(crc_bytes); pos != std::string::npos; pos = bad_crc.find(crc_bytes, pos + 4))
        bad_crc[pos] ^= 0x55;
    // The loop above flips the first byte of every copy of those four bytes, in the local and the
    // central header alike; the inequality proves at least one copy was found and changed.
    ASSERT_NE(bad_crc, good);

    struct Case {
        std::string bytes;
        const char* want;
    } cases[] = {
        {no_entry, "Bad download"},
        {"not a zip at all", "Bad download"},
        {bad_crc, "Download failed"},
    };
    for (const auto& c : cases) {
        // Each case gets its own matching digest, so only the archive's contents can make it fail.
        auto r = live::install_files(deno_row(), c.bytes, live::sha256_hex(c.bytes));
        ASSERT_FALSE(r) << c.want;
        EXPECT_EQ(r.error(), Error::network(c.want));
        // Checked after every case, so no case can leave files behind unnoticed.
        EXPECT_FALSE(fs::exists(h.dir() / "deno"));
        EXPECT_FALSE(fs::exists(h.dir() / "deno.sha256"));
    }
}

// A plain file where the Sundermere folder must go makes creating the helpers folder fail. With a
// matching digest, the error is "Download failed", not "Bad download".
TEST(LiveInstall, UnwritableFolderIsDownloadFailed) {
    HelpersFolder h;
    write_file(h.root() / "Sundermere", "a file where the folder should be");
    std::string bytes = "x";
    auto r = live::install_files(ytdlp_row(), bytes, live::sha256_hex(bytes));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::network("Download failed"));
}

// The command is the helper's full path, then fixed options that ignore config files, warnings,
// playlists and extractor retries, then -J for a JSON reply, then "--" before the address. YouTube
// adds --js-runtimes naming deno in the helpers folder.
TEST(YtDlp, CommandLinePerSite) {
    HelpersFolder h;
    std::string dir = h.dir().string();
    // Twitch gets no --js-runtimes, and the space in the path is passed percent-encoded as %20.
    EXPECT_EQ(live::ytdlp_command("https://twitch.tv/a b", LiveSite::Twitch),
              (std::vector<std::string>{dir + "/yt-dlp", "--ignore-config", "--no-warnings", "--no-playlist",
                                        "--extractor-retries", "0", "-J", "--", "https://twitch.tv/a%20b"}));
    // yt-dlp gets the address as we read it, so a backslash cannot move it to another host.
    std::string crafted = "https://www.youtube.com\\@evil.example/watch?v=x";
    // live_site accepts this as a YouTube address, taking the backslash as the end of the host.
    ASSERT_EQ(live::live_site(crafted), LiveSite::YouTube);
    // The address handed on has the backslash rewritten to a slash, so yt-dlp sees the same host
    // that live_site judged.
    EXPECT_EQ(live::ytdlp_command(crafted, LiveSite::YouTube).back(), "https://www.youtube.com/@evil.example/watch?v=x");
    // An address that looks like an option stays an address after "--".
    EXPECT_EQ(live::ytdlp_command("--exec=rm", LiveSite::YouTube),
              (std::vector<std::string>{dir + "/yt-dlp", "--ignore-config", "--no-warnings", "--no-playlist",
                                        "--extractor-retries", "0", "-J", "--js-runtimes", "deno:" + dir + "/deno",
                                        "--", "--exec=rm"}));
}

// Records a failure for text that is not JSON and returns an empty Value, so the remaining cases
// still run.
json::Value parse(const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

// Only HLS formats (protocol m3u8 or m3u8_native) qualify. Among them, format 234 wins, then
// audio_only, then the audio-only format (vcodec none) with the highest tbr, and otherwise the
// format with the lowest tbr; tbr is compared in whole numbers.
TEST(YtDlp, PickingTheStream) {
    // Builds a live page around the formats list; extra holds the naming fields.
    auto page = [](const std::string& formats, const std::string& extra = R"("channel": "Chan")") {
        return R"({"live_status": "is_live", )" + extra + R"(, "formats": [)" + formats + "]}";
    };
    // One format entry whose url is "u-" plus its id, so the chosen url shows which format won;
    // tbr is raw JSON, so cases can pass strings or negatives.
    auto f = [](const std::string& id, const std::string& vcodec, const std::string& tbr,
                const std::string& protocol = "m3u8_native") {
        return R"({"format_id": ")" + id + R"(", "vcodec": ")" + vcodec + R"(", "tbr": )" + tbr +
               R"(, "protocol": ")" + protocol + R"(", "url": "u-)" + id + R"("})";
    };
    // Ties go to the later entry among audio-only formats, with 128.2 and 128.9 both counting as
    // 128, and to the earlier entry for the lowest overall, with 300.7 and 300 both counting as
    // 300. In the fifth case, 234 uses https and drops out, v's -5 and w's string both count as 0,
    // and the earlier one, v, wins.
    struct Case {
        std::string json;
        std::string want_url;
    } cases[] = {
        // 234 wins over audio-only entries with more bitrate; audio_only next.
        {page(f("a", "none", "256") + "," + f("234", "none", "48") + "," + f("audio_only", "none", "300")), "u-234"},
        {page(f("a", "none", "256") + "," + f("audio_only", "none", "64")), "u-audio_only"},
        // Highest audio-only; the later of two equal ones (128.2 and 128.9 are equal).
        {page(f("a", "none", "128.2") + "," + f("b", "none", "128.9") + "," + f("v", "avc1", "900")), "u-b"},
        // No audio-only: the lowest overall, the earlier of equals.
        {page(f("hi", "avc1", "900") + "," + f("lo1", "avc1", "300.7") + "," + f("lo2", "avc1", "300")), "u-lo1"},
        // Not HLS is never picked, even audio-only; missing or negative tbr counts as 0.
        {page(f("234", "none", "48", "https") + "," + f("v", "avc1", "-5") + "," + f("w", "avc1", "\"x\"")), "u-v"},
        {page(f("big", "none", "1e30") + "," + f("small", "none", "1")), "u-big"},
    };
    // Every case must succeed; the error text is printed only if one does not.
    for (const auto& c : cases) {
        auto r = live::pick_stream(parse(c.json));
        ASSERT_TRUE(r) << c.json << " " << r.error().fmt();
        EXPECT_EQ(r->url, c.want_url) << c.json;
    }

    // A page that is not an object, or whose live_status is not the string "is_live", is a network
    // "Not live". A live page with no HLS format, with formats that are not an array, or with a
    // url that is not a string is a decode "Unsupported format".
    struct Fail {
        std::string json;
        Error want;
    } fails[] = {
        {R"({"live_status": "was_live", "formats": []})", Error::network("Not live")},
        {R"({"live_status": null})", Error::network("Not live")},
        {R"(["is_live"])", Error::network("Not live")},
        {page(f("a", "none", "1", "https")), Error::decode("Unsupported format")},
        {R"({"live_status": "is_live", "formats": {}})", Error::decode("Unsupported format")},
        {page(R"({"protocol": "m3u8", "vcodec": "none", "url": 5})"), Error::decode("Unsupported format")},
    };
    for (const auto& c : fails) EXPECT_EQ(test::error_of(live::pick_stream(parse(c.json))), c.want) << c.json;
}

// The name is the first of channel, uploader and title that is a string with something left after
// trimming whitespace, U+3000 and newlines included; with none, it is "Live stream".
TEST(YtDlp, StreamName) {
    // Each names string ends with its own comma, so the empty case still forms valid JSON.
    auto with = [](const std::string& names) {
        return parse(R"({"live_status": "is_live", )" + names +
                     R"("formats": [{"protocol": "m3u8", "vcodec": "none", "url": "u"}]})");
    };
    struct Case {
        std::string names;
        std::string want;
    } cases[] = {
        {R"("channel": " Chan ", "uploader": "Up", "title": "T",)", "Chan"},
        {R"("channel": "   ", "uploader": "Up", "title": "T",)", "Up"},
        {R"("channel": null, "uploader": 7, "title": "\u3000Title\n",)", "Title"},
        {"", "Live stream"},
    };
    // Every page here has a usable HLS format, so pick_stream is expected to succeed and its
    // result is dereferenced directly.
    for (const auto& c : cases) EXPECT_EQ(live::pick_stream(with(c.names))->name, c.want) << c.names;
}

// ytdlp_error reads only the first line that starts with ERROR: (leading spaces allowed). It
// removes the bracketed extractor tag and any text from " (caused by" on, then trims. Wording
// about being offline, not yet started or a premiere, in any letter case, becomes "Not live";
// output with no ERROR line becomes "No data".
TEST(YtDlp, ErrorMessages) {
    struct Case {
        std::string err, want;
    } cases[] = {
        {"WARNING: x\nERROR: [youtube] abc123: Video unavailable (caused by Foo); see bar\n", "abc123: Video unavailable"},
        {"  ERROR:   [twitch:stream] someone: The channel is OFFLINE  \n", "Not live"},
        {"ERROR: This live event WILL BEGIN in 3 hours\n", "Not live"},
        {"ERROR: Premieres in 2 days\r\n", "Not live"},
        {"ERROR: someone is not currently live\n", "Not live"},
        {"ERROR: first\nERROR: second offline\n", "first"},
        {"ERROR:\n", ""},
        {"ERROR: [no closing bracket here\n", "[no closing bracket here"},
        {"ERROR: [a]b] rest\n", "rest"},
        {"Traceback (most recent call last):\n  boom\n", "No data"},
        {"", "No data"},
    };
    // "[a]b] rest" yields "rest", and a bracket that never closes is kept as text.
    for (const auto& c : cases) EXPECT_EQ(live::ytdlp_error(c.err), c.want) << c.err;
}

// A stub yt-dlp: a shell script in the helpers folder.
void install_stub(const HelpersFolder& h, const std::string& body) {
    // Creates the folder the runner looks for the helper in.
    fs::create_directories(h.dir());
    auto path = h.dir() / "yt-dlp";
    // Overwrites any earlier stub, which lets Failures swap scripts between cases.
    write_file(path, "#!/bin/sh\n" + body);
    // Made executable so the runner can start it directly.
    fs::permissions(path, static_cast<fs::perms>(0755));
}

// A minimal live page with one HLS audio-only format, id 234, which pick_stream picks.
const char* live_json =
    R"({"live_status": "is_live", "channel": "Chan", "formats": [{"protocol": "m3u8", "vcodec": "none", "format_id": "234", "url": "https://cdn.example/a.m3u8"}]})";

// The stub logs each argument on its own line, the DENO_NO_UPDATE_CHECK variable, its working
// directory and anything on its standard input. It then prints live_json and writes to stderr,
// which a successful run ignores.
TEST(YtDlpRun, ArgumentsEnvironmentFolderAndOutput) {
    HelpersFolder h;
    fs::path log = h.root() / "args";
    install_stub(h, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + log.string() +
                        "\necho \"env=$DENO_NO_UPDATE_CHECK\" >> " + log.string() + "\necho \"pwd=$(pwd)\" >> " +
                        log.string() + "\ncat >> " + log.string() + "\nprintf '%s\\n' '" + live_json +
                        "'\necho 'noise on stderr' >&2\n");
    // Shell characters in the address reach the helper as one argument; only the space is changed,
    // to %20.
    auto r = live::run_ytdlp_blocking("https://www.youtube.com/watch?v=x;rm -rf", LiveSite::YouTube);
    ASSERT_TRUE(r) << r.error().fmt();
    EXPECT_EQ(r->url, "https://cdn.example/a.m3u8");
    EXPECT_EQ(r->name, "Chan");
    std::string dir = h.dir().string();
    // Nothing follows pwd, so the helper's standard input gave no bytes and cat ended. The working
    // directory is the helpers folder, and DENO_NO_UPDATE_CHECK is 1.
    EXPECT_EQ(read_file(log), "--ignore-config\n--no-warnings\n--no-playlist\n--extractor-retries\n0\n-J\n"
                              "--js-runtimes\ndeno:" + dir + "/deno\n--\nhttps://www.youtube.com/watch?v=x;rm%20-rf\n"
                              "env=1\npwd=" + dir + "\n");
}

// A nonzero exit maps stderr through ytdlp_error and ignores stdout. Exit 0 with stdout that is
// not one whole JSON value is "Bad reply", and death by signal gives "No data".
TEST(YtDlpRun, Failures) {
    HelpersFolder h;
    struct Case {
        std::string stub;
        Error want;
    } cases[] = {
        {"echo 'ERROR: [twitch:stream] x: boom (caused by y)' >&2\nexit 1\n", Error::network("x: boom")},
        {"echo 'ERROR: x is offline' >&2\nexit 2\n", Error::network("Not live")},
        {"printf '%s' '" + std::string(live_json) + "'\nexit 1\n", Error::network("No data")},  // stdout not read
        {"echo 'not json'\n", Error::network("Bad reply")},
        {"printf '%s trailing' '" + std::string(live_json) + "'\n", Error::network("Bad reply")},
        {"kill -9 $$\n", Error::network("No data")},
    };
    for (const auto& c : cases) {
        // Replaces the previous case's script.
        install_stub(h, c.stub);
        auto r = live::run_ytdlp_blocking("https://twitch.tv/x", LiveSite::Twitch);
        ASSERT_FALSE(r) << c.stub;
        EXPECT_EQ(r.error(), c.want) << c.stub;
    }
    // With no helper file, the run cannot start and reports its own error.
    fs::remove(h.dir() / "yt-dlp");
    EXPECT_EQ(test::error_of(live::run_ytdlp_blocking("https://twitch.tv/x", LiveSite::Twitch)),
              Error::network("Cannot run yt-dlp"));
}

// When run_limit passes, the script and its backgrounded sleep are both ended, and the result is
// "No data".
TEST(YtDlpRun, SleepingRunIsKilledWithItsChildren) {
    HelpersFolder h;
    // Saved here and restored before any ASSERT below, so a failing assertion cannot leave the
    // shortened limit to later tests.
    auto old = live::settings().run_limit;
    // A limit far from a busy machine's start of the script, so that it has written its id.
    live::settings().run_limit = 3s;
    fs::path pid_file = h.root() / "pid";
    // $$ is the shell's own id; the test uses it as the process group id, which holds when the
    // helper leads its own group.
    install_stub(h, "echo $$ > " + pid_file.string() + "\nsleep 60 &\nsleep 60\n");
    auto t0 = std::chrono::steady_clock::now();
    auto r = live::run_ytdlp_blocking("https://twitch.tv/x", LiveSite::Twitch);
    auto took = std::chrono::steady_clock::now() - t0;
    live::settings().run_limit = old;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::network("No data"));
    // About the limit, with 100 ms of slack for timer granularity.
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 20s);  // far from the script's 60 s
    // The pid file must have been written before the kill, which the 3 s limit allows for.
    ASSERT_FALSE(read_file(pid_file).empty());
    pid_t group = static_cast<pid_t>(std::stol(read_file(pid_file)));
    // The whole group must end, the backgrounded sleep included, not only the script.
    EXPECT_TRUE(test::group_ends(group));
}

}  // namespace
}  // namespace sm

// M3U and PLS: sniffing, titles, groups and attributes, line breaks, and the M3U export (entry
// lines that cannot be split, folders depth first, the old file kept on failure).

#include "core/net/playlist.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/model/library.hpp"
#include "tests/support/temp_dir.hpp"

namespace sm {
namespace {

using playlist::parse_m3u;
using playlist::parse_pls;
using playlist::parse_pls_web;
using playlist::sniff;

// Title and group default to none, matching entries that carry neither.
PlaylistEntry entry(std::string url, std::optional<std::string> title = std::nullopt,
                    std::optional<std::string> group = std::nullopt) {
    return {std::move(url), std::move(title), std::move(group)};
}

TEST(PlaylistSniff, DecidesByTheFirstDecisiveLine) {
    struct Case {
        std::string_view text;
        std::optional<PlaylistKind> kind;
    };
    // A [playlist] line wins over address lines before it; address lines alone, with leading
    // blanks and a scheme in any case, mean M3U; #EXTM3U followed by an #EXT-X- tag means HLS; a
    // lower-case header, rtsp or relative lines, empty and blank texts decide nothing, and the
    // escaped bytes at the start, even repeated, and a CRLF do not hide a header.
    const Case cases[] = {
        {"http://a/1\nhttp://a/2\n[playlist]\nFile1=http://a/1\n", PlaylistKind::Pls},
        {"[PLAYLIST]\nFile1=x\n", PlaylistKind::Pls},
        {"#EXTM3U\n#EXTINF:-1,A\nhttp://a/\n", PlaylistKind::M3u},
        {"#EXTM3U x-tvg-url=\"http://epg\"\n", PlaylistKind::M3u},
        {"  HTTPS://A/stream\n", PlaylistKind::M3u},
        {"#EXTM3U\n#EXT-X-TARGETDURATION:6\nseg1.ts\n", PlaylistKind::Hls},
        {"#extm3u\n", std::nullopt},
        {"\xEF\xBB\xBF\xEF\xBB\xBF[playlist]\r\n", PlaylistKind::Pls},
        {"rtsp://a/b\nstream.mp3\n", std::nullopt},
        {"", std::nullopt},
        {"\n \t\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sniff(c.text), c.kind) << c.text;
}

TEST(PlaylistM3u, ReadsTitlesGroupsAndPendingState) {
    const char* text =
        "\xEF\xBB\xBF#EXTM3U\r\n"
        "#EXTINF:-1 tvg-name=\"Jazz, Blues\" group-title=\"Music / Jazz\",Smooth Jazz  \r\n"
        "http://a.example/jazz|User-Agent=x\r\n"
        "#EXTINF:-1 tvg-name=\"Named Only\",\n"
        "http://a.example/named\n"
        "#EXTINF:-1 tvg-name=\"No Comma\" group-title=\"G\"\n"
        "http://a.example/nocomma\n"
        "#EXTINF:-1 group-title=\"Talk\"\n"
        "http://a.example/untitled\n"
        "#EXTINF:-1,First\n"
        "#EXTINF:-1,Second\n"
        "http://a.example/second\n"
        "#EXTGRP:Rock\n"
        "http://a.example/r1\n"
        "http://a.example/r2\n"
        "#EXTINF:-1,Dropped\n"
        "#EXTGRP:Lost\n"
        "relative/path.mp3\n"
        "http://a.example/after-relative\n"
        "#EXTGRP:Ignored\n"
        "#EXTINF:-1 group-title=\"Own\",Own\n"
        "http://a.example/own\n"
        "http://a.example/plain\n"
        "#\n"
        "#EXTGRP:   \n"
        "HTTP://A.EXAMPLE/CAPS\n";
    // Commas inside quoted attributes do not start the title, and the title is trimmed; text from
    // "|" on is cut off the address; tvg-name stands in when there is no comma title; a later
    // #EXTINF replaces a pending one; #EXTGRP applies only to the next address; a relative line is
    // skipped, counted and clears the pending title and group; an #EXTINF's own group-title wins
    // over a pending #EXTGRP, a blank #EXTGRP sets nothing, and addresses keep their case.
    auto parsed = parse_m3u(text);
    std::vector<PlaylistEntry> expected{
        entry("http://a.example/jazz", "Smooth Jazz", "Music / Jazz"),
        entry("http://a.example/named", "Named Only"),
        entry("http://a.example/nocomma", "No Comma", "G"),
        entry("http://a.example/untitled", std::nullopt, "Talk"),
        entry("http://a.example/second", "Second"),
        entry("http://a.example/r1", std::nullopt, "Rock"),
        entry("http://a.example/r2"),
        entry("http://a.example/after-relative"),
        entry("http://a.example/own", "Own", "Own"),
        entry("http://a.example/plain"),
        entry("HTTP://A.EXAMPLE/CAPS"),
    };
    EXPECT_EQ(parsed.entries, expected);
    EXPECT_EQ(parsed.skipped, 1u);
}

TEST(PlaylistM3u, LineBreaksAndEmptyTexts) {
    // A CR alone does not end a line: the whole text is one address line.
    auto cr_only = parse_m3u("http://a/1\rhttp://a/2\r");
    ASSERT_EQ(cr_only.entries.size(), 1u);
    EXPECT_EQ(cr_only.entries[0].url, "http://a/1\rhttp://a/2");

    auto header_only = parse_m3u("#EXTM3U\n");
    // A header alone yields no entries and counts no skip.
    EXPECT_TRUE(header_only.entries.empty());
    EXPECT_EQ(header_only.skipped, 0u);

    auto duplicates = parse_m3u("http://a/x\nhttp://a/x\n");
    // Repeated addresses are both kept.
    EXPECT_EQ(duplicates.entries.size(), 2u);
}

TEST(PlaylistM3u, AttributeRules) {
    using playlist::attribute;
    // The value is trimmed; an unclosed quote, a blank value or a key in another case gives none.
    EXPECT_EQ(attribute("-1 tvg-name=\" A b \"", "tvg-name=\""), "A b");
    EXPECT_EQ(attribute("-1 x-tvg-name=\"inside\"", "tvg-name=\""), "inside");  // may start inside a word
    EXPECT_EQ(attribute("-1 tvg-name=\"open", "tvg-name=\""), std::nullopt);
    EXPECT_EQ(attribute("-1 tvg-name=\"  \"", "tvg-name=\""), std::nullopt);
    EXPECT_EQ(attribute("-1 TVG-NAME=\"A\"", "tvg-name=\""), std::nullopt);
}

TEST(PlaylistPls, NumbersTitlesAndFiltering) {
    // Keys ignore case and leading zeros, and spaces around "=" are trimmed. Entries follow their
    // numbers and a later File2 replaces the earlier; an empty File3 makes no entry, so its title
    // goes nowhere; 4294967296, past the 32-bit range, is dropped like -6 and x, while +5 reads as
    // 5; an empty Title5 gives no title; NumberOfEntries and Version are not read.
    const char* text =
        "[playlist]\n"
        "NumberOfEntries=5\n"
        "File2=http://a/two\n"
        "Title1=One\n"
        "file01 = http://a/one \n"
        "FILE3=\n"
        "Title3=Empty file\n"
        "File4=relative.mp3\n"
        "File4294967296=http://a/too-big\n"
        "File+5=http://a/plus\n"
        "File-6=http://a/minus\n"
        "Filex=http://a/x\n"
        "Title5=\n"
        "File2=http://a/two-later\n"
        "Version=2\n";
    std::vector<PlaylistEntry> all{
        entry("http://a/one", "One"),
        entry("http://a/two-later"),
        entry("relative.mp3"),
        entry("http://a/plus"),
    };
    EXPECT_EQ(parse_pls(text), all);

    auto web = parse_pls_web(text);
    std::vector<PlaylistEntry> only_web{all[0], all[1], all[3]};
    EXPECT_EQ(web.entries, only_web);
    EXPECT_EQ(web.skipped, 1u);  // the relative file; the empty one is no entry at all
}

TEST(PlaylistWrite, EntryLinesCannotBeSplit) {
    Station s;
    s.name = "Line\r\none, two";
    s.url = "http://a/x\r\nhttp://evil/";
    std::string out;
    playlist::write_entry(out, s, std::string("Say \"hi\"\nthere"));
    // Each CR and LF in the name becomes a space ("Line\r\none" gives two spaces) and both are
    // removed from the address; in the group double quotes become single quotes and the line break
    // a space, so this entry writes exactly two lines.
    EXPECT_EQ(out, "#EXTINF:-1 group-title=\"Say 'hi' there\",Line  one, two\nhttp://a/xhttp://evil/\n");

    out.clear();
    playlist::write_entry(out, s, std::nullopt);
    // With no group the group-title attribute is left out.
    EXPECT_EQ(out, "#EXTINF:-1,Line  one, two\nhttp://a/xhttp://evil/\n");
}

Station station(std::string name, std::string url) {
    Station s;
    // new_custom_id gives each test station its own id.
    s.id = new_custom_id();
    s.name = std::move(name);
    s.url = std::move(url);
    return s;
}

TEST(PlaylistExport, WritesRootStationsThenFoldersDepthFirst) {
    std::vector<Station> root{station("Root, One", "http://a/root")};
    Folder jazz{"Jazz", {station("Cool", "http://a/cool")}, {}};
    Folder music{"Music", {station("M", "http://a/m")}, {jazz}};
    Folder empty{"Empty", {}, {}};
    Folder quoted{"Say \"x\"", {station("Q", "http://a/q")}, {}};
    // Root stations come first without a group, then each folder's stations before its subfolders,
    // with the folder path joined by " / "; an empty folder writes nothing, and double quotes in a
    // folder name become single quotes.
    EXPECT_EQ(playlist::export_text(root, {music, empty, quoted}),
              "#EXTM3U\n"
              "#EXTINF:-1,Root, One\nhttp://a/root\n"
              "#EXTINF:-1 group-title=\"Music\",M\nhttp://a/m\n"
              "#EXTINF:-1 group-title=\"Music / Jazz\",Cool\nhttp://a/cool\n"
              "#EXTINF:-1 group-title=\"Say 'x'\",Q\nhttp://a/q\n");
    EXPECT_EQ(playlist::export_text({}, {}), "#EXTM3U\n");

    // What export writes, the reader gives back.
    auto back = parse_m3u(playlist::export_text(root, {music, quoted}));
    // "Root, One" comes back whole because the title starts after the first comma only.
    EXPECT_EQ(back.entries, (std::vector<PlaylistEntry>{entry("http://a/root", "Root, One"),
                                                        entry("http://a/m", "M", "Music"),
                                                        entry("http://a/cool", "Cool", "Music / Jazz"),
                                                        entry("http://a/q", "Q", "Say 'x'")}));
}

TEST(PlaylistExport, WritesTheFileAndKeepsTheOldOneOnFailure) {
    test::TempDir dir;
    auto path = dir / "out.m3u";
    ASSERT_TRUE(playlist::export_m3u({}, {}, path));
    EXPECT_EQ(test::read_file(path), "#EXTM3U\n");

    // A directory at the .tmp path beside the target stops the write, so the export fails with an
    // Io error and the file written earlier stays as it was.
    std::filesystem::create_directory(dir / "out.m3u.tmp");  // the write cannot happen
    auto failed = playlist::export_m3u({station("A", "http://a/")}, {}, path);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
    EXPECT_EQ(test::read_file(path), "#EXTM3U\n");
}

}  // namespace
}  // namespace sm

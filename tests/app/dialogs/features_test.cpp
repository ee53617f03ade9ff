// The Settings dialog's rules: numbers and tokens as typed, the Startup List, what OK stores
// (with the limits the settings load with), and the source switches.

#include "app/dialogs/features.hpp"

#include <gtest/gtest.h>

namespace sm::dialogs::features {
namespace {

// The cases show that parse_number trims surrounding whitespace and allows one leading plus and
// leading zeros. It accepts values up to 4294967295, the largest std::uint32_t. One past that, any
// minus sign (even "-0"), an inner space, a lone or doubled sign, a decimal point or a non-ASCII
// digit gives nullopt.
TEST(SettingsForm, NumberRule) {
    // A nullopt value means the typed text is refused.
    struct Case {
        const char* text;
        std::optional<std::uint32_t> value;
    };
    const Case cases[] = {
        {"20", 20u},         {" 20 ", 20u},        {"\t7\n", 7u},           {"+7", 7u},
        {"0", 0u},           {"00012", 12u},       {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
        {"99999999999999999999", std::nullopt},    {"-5", std::nullopt},    {"-0", std::nullopt},
        {"", std::nullopt},  {"   ", std::nullopt}, {"+", std::nullopt},     {"abc", std::nullopt},
        {"12a", std::nullopt}, {"1 2", std::nullopt}, {"++1", std::nullopt}, {"1.5", std::nullopt},
        {"\xd9\xa3", std::nullopt},  // an Arabic-Indic digit is no digit here
    };
    // The text is printed in quotes on failure so the whitespace-only cases can be told apart.
    for (const auto& c : cases) EXPECT_EQ(parse_number(c.text), c.value) << '"' << c.text << '"';
}

// Tokens are trimmed at both ends, inner spaces are kept, and text that is blank after trimming
// gives nullopt rather than an empty token.
TEST(SettingsForm, TokenRule) {
    EXPECT_EQ(parse_token(""), std::nullopt);
    EXPECT_EQ(parse_token("  \t "), std::nullopt);
    EXPECT_EQ(parse_token("  ab cd  "), "ab cd");
    EXPECT_EQ(parse_token("dpapi:00"), "dpapi:00");  // stored as typed; the file protects it
}

// Clearing first makes the collections exactly the given pairs in the given order, whatever a
// default-made Library starts with; the two trailing members of each Collection are left empty.
Library library_of(std::vector<std::pair<std::string, std::string>> collections) {
    Library lib;
    lib.collections.clear();
    for (auto& [id, name] : collections) lib.collections.push_back(Collection{id, name, {}, {}});
    return lib;
}

// Expected rows: "Default Stations" at 0, "All Playlists" at 1, then the collections by name
// ignoring case, so Blues is 2, Custom Stations 3, "jazz" (c1) 4 and "Jazz" (c3) 5. An absent main
// list, an unknown id or an empty string all select row 0.
TEST(SettingsForm, StartupList) {
    const Library lib = library_of({{"custom", "Custom Stations"}, {"c1", "jazz"}, {"c2", "Blues"}, {"c3", "Jazz"}});
    struct Case {
        std::optional<std::string> main_list;
        int selected;
    };
    const Case cases[] = {
        {std::nullopt, 0}, {"all-playlists", 1}, {"c2", 2}, {"c1", 4}, {"c3", 5}, {"gone", 0}, {"", 0},
    };
    for (const auto& c : cases) {
        // The names must not depend on the main list, so the same six rows are expected for every
        // case.
        const StartupList list = startup_list(lib, c.main_list);
        // By name without regard to case, equal names in library order.
        EXPECT_EQ(list.names, (std::vector<std::string>{"Default Stations", "All Playlists", "Blues",
                                                        "Custom Stations", "jazz", "Jazz"}));
        EXPECT_EQ(list.selected, c.selected) << c.main_list.value_or("(none)");
    }

    // main_list_at reverses the mapping: row 0 stands for no main list, row 1 for "all-playlists",
    // and later rows for the collection ids in their sorted order.
    const StartupList list = startup_list(lib, std::nullopt);
    EXPECT_EQ(main_list_at(list, -1), std::nullopt);
    EXPECT_EQ(main_list_at(list, 0), std::nullopt);
    EXPECT_EQ(main_list_at(list, 1), "all-playlists");
    EXPECT_EQ(main_list_at(list, 2), "c2");
    EXPECT_EQ(main_list_at(list, 5), "c3");
    EXPECT_EQ(main_list_at(list, 6), std::nullopt);  // past the kept pairs

    // With a single collection whose id is "custom", that id is matched like any other and lands
    // on row 2, right after the two fixed rows.
    const StartupList only_custom = startup_list(library_of({{"custom", "Custom Stations"}}), std::string("custom"));
    EXPECT_EQ(only_custom.names, (std::vector<std::string>{"Default Stations", "All Playlists", "Custom Stations"}));
    EXPECT_EQ(only_custom.selected, 2);
}

// The form as the dialog shows the settings.
Form form_of(const Settings& s) {
    // Mirrors the settings onto the controls: numbers become decimal text and the three choice
    // rows are left at 0. The table test expects storing this untouched form to leave the
    // defaults, so row 0 of each choice must read back as the default choice.
    Form f;
    f.announce_titles = s.announce_titles;
    f.announce_status = s.announce_status;
    f.announce_actions = s.announce_actions;
    f.close_lists_when_playing = s.close_lists_when_playing;
    f.play_last_at_startup = s.play_last_at_startup;
    f.startup = 0;
    f.expand_dial_folders = s.expand_dial_folders;
    f.check_updates = s.check_updates;
    f.report_plays = s.report_plays;
    f.play_on_move = s.play_on_move;
    f.close_to_tray = s.close_to_tray;
    f.maximize_on_start = s.maximize_on_start;
    f.fm_sound = s.fm_sound;
    f.encoded_ring = s.timeshift.encoded_ring;
    f.mp3_vbr = s.recording.mp3_vbr;
    f.recognition = s.recognition.enabled;
    f.provider = 0;
    f.only_when_no_metadata = s.recognition.only_when_no_metadata;
    f.announce_recognized = s.recognition.announce;
    f.scrobble = s.scrobble.enabled;
    f.start_ms = std::to_string(s.buffers.start_ms);
    f.refill_limit_seconds = std::to_string(s.buffers.refill_limit_seconds);
    f.hls_segments_behind = std::to_string(s.buffers.hls_segments_behind);
    f.timeshift = s.timeshift.enabled;
    f.minutes = std::to_string(s.timeshift.minutes);
    f.max_mb = std::to_string(s.timeshift.max_mb);
    f.seek_step_seconds = std::to_string(s.timeshift.seek_step_seconds);
    f.format = 0;
    f.mp3_bitrate_kbps = std::to_string(s.recording.mp3_bitrate_kbps);
    f.switched_off = s.disabled_sources;
    return f;
}

// Each case types into one field and names the only changes expected against the defaults.
// Out-of-range numbers are clamped: start buffer at most 30000, refill at least 1, segments at
// most 10, minutes 1 to 240, ring at most 16384 MB with 0 kept, seek step 5 to 60, bit rate 32 to
// 320 without snapping to a standard rate. Text that does not parse keeps the old value.
TEST(SettingsForm, NumbersAreStoredWithinTheLoadLimits) {
    struct Case {
        const char* what;
        std::function<void(Form&)> type;
        std::function<void(Settings&)> expect;  // changes to the defaults
    };
    const Case cases[] = {
        {"start buffer above the limit", [](Form& f) { f.start_ms = "99999"; },
         [](Settings& s) { s.buffers.start_ms = 30000; }},
        {"refill 0", [](Form& f) { f.refill_limit_seconds = "0"; }, [](Settings& s) { s.buffers.refill_limit_seconds = 1; }},
        {"segments 11", [](Form& f) { f.hls_segments_behind = "11"; },
         [](Settings& s) { s.buffers.hls_segments_behind = 10; }},
        {"a minus sign keeps the value", [](Form& f) { f.start_ms = "-5"; }, [](Settings&) {}},
        {"letters keep the value", [](Form& f) { f.minutes = "ten"; }, [](Settings&) {}},
        {"minutes with spaces", [](Form& f) { f.minutes = " 20 "; }, [](Settings& s) { s.timeshift.minutes = 20; }},
        {"minutes 0", [](Form& f) { f.minutes = "0"; }, [](Settings& s) { s.timeshift.minutes = 1; }},
        {"minutes 4000000000", [](Form& f) { f.minutes = "4000000000"; }, [](Settings& s) { s.timeshift.minutes = 240; }},
        {"ring 4000000000 MB", [](Form& f) { f.max_mb = "4000000000"; }, [](Settings& s) { s.timeshift.max_mb = 16384; }},
        {"ring 0 MB stays 0", [](Form& f) { f.max_mb = "0"; }, [](Settings&) {}},
        {"seek step 1", [](Form& f) { f.seek_step_seconds = "1"; }, [](Settings& s) { s.timeshift.seek_step_seconds = 5; }},
        {"seek step 61", [](Form& f) { f.seek_step_seconds = "61"; },
         [](Settings& s) { s.timeshift.seek_step_seconds = 60; }},
        {"bit rate 8", [](Form& f) { f.mp3_bitrate_kbps = "8"; }, [](Settings& s) { s.recording.mp3_bitrate_kbps = 32; }},
        {"bit rate 4000000000", [](Form& f) { f.mp3_bitrate_kbps = "4000000000"; },
         [](Settings& s) { s.recording.mp3_bitrate_kbps = 320; }},
        {"bit rate 100 is not rounded", [](Form& f) { f.mp3_bitrate_kbps = "100"; },
         [](Settings& s) { s.recording.mp3_bitrate_kbps = 100; }},
    };
    for (const auto& c : cases) {
        Settings s;
        // A field the form cannot show is set away from its default, so a store that rebuilt
        // Settings from scratch would show up as a difference.
        s.recording.split_songs = true;  // no control of its own: never touched
        // The copy is taken before the edit, so only the case's expect lambda makes expected
        // differ from s.
        Settings expected = s;
        Form f = form_of(s);
        c.type(f);
        c.expect(expected);
        // The result stays false even where a number changed: switched_off is copied unchanged
        // from the settings, and the other test shows the result following the switched-off set.
        EXPECT_FALSE(store(s, f, StartupList{}));
        EXPECT_EQ(s, expected) << c.what;
    }
}

// Rows of this list are 0 Default Stations, 1 All Playlists, 2 Custom Stations and 3 Jazz. Choice
// rows 2 and 1 give Mp3 and Audd, text fields are trimmed, and blank text clears a stored value to
// nullopt.
TEST(SettingsForm, ChoicesTextsAndSwitches) {
    Settings s;
    s.disabled_sources = {"net/gone"};
    s.recognition.audd_token = "old";
    Library lib = library_of({{"custom", "Custom Stations"}, {"jz", "Jazz"}});
    const StartupList list = startup_list(lib, std::nullopt);
    Form f = form_of(s);
    f.startup = 3;  // Jazz
    f.format = 2;
    f.dir = "  /music/rec  ";
    f.recognition = true;
    f.provider = 1;
    // Blank once trimmed, so the stored "old" token is cleared, not kept.
    f.audd_token = "   ";
    f.scrobble = true;
    f.listenbrainz_token = " lb ";
    f.lastfm_base = "  ";
    // The typed vector replaces the whole set, which drops "net/gone" and stores the rest sorted
    // as a std::set.
    f.switched_off = {"rb", "net/bbc"};

    EXPECT_TRUE(store(s, f, list));  // the id no list shows is gone, and that alone is a change
    EXPECT_EQ(s.main_list, "jz");
    EXPECT_EQ(s.recording.format, RecordFormat::Mp3);
    EXPECT_EQ(s.recording.dir, "/music/rec");
    EXPECT_TRUE(s.recognition.enabled);
    EXPECT_EQ(s.recognition.provider, RecognitionProvider::Audd);
    EXPECT_EQ(s.recognition.audd_token, std::nullopt);
    EXPECT_EQ(s.scrobble.listenbrainz_token, "lb");
    EXPECT_EQ(s.scrobble.lastfm_base, std::nullopt);
    EXPECT_EQ(s.disabled_sources, (std::set<std::string>{"net/bbc", "rb"}));

    EXPECT_FALSE(store(s, f, list));  // the same set again
    // A row of -1 means nothing is selected. The expected results are format Original, provider
    // Metadata and no main list.
    f.format = -1;
    f.provider = -1;
    f.startup = -1;
    // The result is not checked here; only the three choices are.
    store(s, f, list);
    EXPECT_EQ(s.recording.format, RecordFormat::Original);
    EXPECT_EQ(s.recognition.provider, RecognitionProvider::Metadata);
    EXPECT_EQ(s.main_list, std::nullopt);
}

// Only folder rows become switches; the station and "more" rows are skipped. Each switch uses the
// folder's title and is off when its id is in the given set, and an id no folder shows
// ("net/gone") produces no entry. switched_off_ids returns the off ids in entry order, not sorted,
// as the last check shows.
TEST(SourceSwitches, EntriesLabelsAndSwitchedOffIds) {
    const Rows items = {BrowseItem::folder("rb", "Radio Browser"), BrowseItem::station(Station{}),
                        BrowseItem::folder("tunein", "TuneIn"), BrowseItem::more("x@100"),
                        BrowseItem::folder("net/bbc", "BBC")};
    auto entries = switch_entries(items, {"tunein", "net/gone"});
    EXPECT_EQ(entries, (std::vector<SourceSwitch>{{"rb", "Radio Browser", true},
                                                  {"tunein", "TuneIn", false},
                                                  {"net/bbc", "BBC", true}}));
    EXPECT_EQ(switch_label(entries), (std::vector<std::string>{"Radio Browser: on", "TuneIn: off", "BBC: on"}));
    EXPECT_EQ(switched_off_ids(entries), (std::vector<std::string>{"tunein"}));
    entries[0].on = false;
    entries[2].on = false;
    EXPECT_EQ(switched_off_ids(entries), (std::vector<std::string>{"rb", "tunein", "net/bbc"}));
}

}  // namespace
}  // namespace sm::dialogs::features

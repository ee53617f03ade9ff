// settings.json: the defaults and their exact file, normalising on load, a bad file set aside,
// per-station lookups, schedules, buffer values, and tokens stored protected.

#include "core/model/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <limits>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/model/secret.hpp"
#include "platform/protect.hpp"
#include "tests/support/temp_dir.hpp"

namespace sm {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Every default, in the exact form of the file.
const std::string default_file = R"({
  "announce_titles": true,
  "announce_status": true,
  "announce_actions": true,
  "close_lists_when_playing": false,
  "play_last_at_startup": false,
  "play_on_move": true,
  "expand_dial_folders": true,
  "fm_sound": true,
  "close_to_tray": false,
  "maximize_on_start": false,
  "audio_device": null,
  "volume": 0.8,
  "muted": false,
  "eq": {
    "enabled": false,
    "preset": "flat",
    "bands": [
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0
    ],
    "custom_bands": [
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0
    ],
    "preamp_db": 0,
    "preamp_enabled": false,
    "custom_preamp_db": 0,
    "custom_preamp_enabled": false,
    "saved_name": null,
    "saved": []
  },
  "hotkeys": {},
  "keys": {},
  "last_station": null,
  "main_list": null,
  "last_update_check": null,
  "check_updates": true,
  "report_plays": true,
  "timeshift": {
    "enabled": true,
    "minutes": 30,
    "encoded_ring": false,
    "max_mb": 0,
    "seek_step_seconds": 15
  },
  "buffers": {
    "start_ms": 1000,
    "refill_limit_seconds": 15,
    "hls_segments_behind": 2
  },
  "recording": {
    "format": "original",
    "mp3_bitrate_kbps": 192,
    "mp3_vbr": false,
    "dir": null,
    "split_songs": false
  },
  "recognition": {
    "enabled": false,
    "provider": "metadata",
    "audd_token": null,
    "only_when_no_metadata": true,
    "announce": true
  },
  "scrobble": {
    "enabled": false,
    "listenbrainz_token": null,
    "lastfm_api_key": null,
    "lastfm_secret": null,
    "lastfm_session_key": null,
    "lastfm_base": null
  },
  "station_overrides": {},
  "schedules": [],
  "browse_order": {},
  "disabled_sources": []
})";

// The pretty form of a band array whose brackets stand at `indent` spaces.
std::string bands(const std::vector<int>& v, int indent) {
    // Builds the indented form: each value on its own line at indent+2 spaces, commas between
    // values, and the closing bracket at indent spaces. bands({1,2},4) gives "[\n      1,\n
    // 2\n    ]". An empty vector gives "[\n" plus indent spaces and "]", not "[]".
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        out += i ? ",\n" : "\n";
        out += std::string(static_cast<std::size_t>(indent + 2), ' ') + std::to_string(v[i]);
    }
    return out + "\n" + std::string(static_cast<std::size_t>(indent), ' ') + "]";
}
// Ten zeros, matching the ten entries of the default band arrays.
const std::vector<int> zeros(10, 0);

using Changes = std::vector<std::pair<std::string, std::string>>;

// The default file with each text replaced once; each must stand exactly once.
std::string default_with(const Changes& changes) {
    // The changes are applied in order to the text as it stands so far. A text that is missing
    // fails the test and is skipped. A text found twice fails the test, but its first occurrence
    // is still replaced. Keys are quoted with their leading quote, so "preamp_db" cannot match
    // inside "custom_preamp_db".
    std::string text = default_file;
    for (const auto& [from, to] : changes) {
        auto pos = text.find(from);
        EXPECT_NE(pos, std::string::npos) << "not in the default file: " << from;
        if (pos == std::string::npos) continue;
        // Searches again from just past the first match to catch a second occurrence.
        EXPECT_EQ(text.find(from, pos + 1), std::string::npos) << "stands twice: " << from;
        text.replace(pos, from.size(), to);
    }
    return text;
}

// Each test gets its own data folder and its own key folder, never the real home.
class SettingsTest : public ::testing::Test {
protected:
    // Unlike the secret test, XDG_CONFIG_HOME points at config_ itself, so the key file lands
    // directly under config_ where the token tests stat it.
    void SetUp() override {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_xdg_ = old;
        ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    }
    void TearDown() override {
        if (saved_xdg_)
            ::setenv("XDG_CONFIG_HOME", saved_xdg_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    fs::path file() const { return data_ / "settings.json"; }
    // Where a refused settings file ends up; the refusal test shows settings.json itself is gone
    // afterwards.
    fs::path bad() const { return data_ / "settings.json.bad"; }
    // Settings::load takes the folder, not the file, so the text is written to settings.json
    // first.
    Settings load_text(std::string_view text) {
        write_file(file(), text);
        return Settings::load(data_.path());
    }
    // Loads the text, saves it again and gives the saved bytes.
    std::string resaved(std::string_view text) {
        // The load must not have refused the text, and the save must succeed. The returned bytes
        // are exactly what is on disk, so comparisons also check formatting and key order.
        Settings s = load_text(text);
        EXPECT_FALSE(fs::exists(bad())) << "refused: " << text;
        EXPECT_TRUE(s.save(data_.path()));
        return read_file(file());
    }

    // Settings go under data_, and the key goes under config_ through XDG_CONFIG_HOME.
    TempDir data_;
    TempDir config_;
    std::optional<std::string> saved_xdg_;
};

// Serialising the defaults must match default_file byte for byte. Loading from a folder without a
// file gives the defaults and creates nothing. "{}" is a complete file because every field falls
// back to its default.
TEST_F(SettingsTest, DefaultsAndTheirExactFile) {
    EXPECT_EQ(json::to_text(Settings{}), default_file);

    // No file: defaults, and loading writes nothing.
    EXPECT_EQ(Settings::load(data_.path()), Settings{});
    EXPECT_FALSE(fs::exists(file()));

    // An empty object is complete.
    EXPECT_EQ(load_text("{}"), Settings{});
    EXPECT_FALSE(fs::exists(bad()));

    ASSERT_TRUE(Settings{}.save(data_.path()));
    EXPECT_EQ(read_file(file()), default_file);
    EXPECT_EQ(Settings::load(data_.path()), Settings{});
}

// Each case lists only the replacements that turn the default file into the expected saved file.
struct ResaveCase {
    const char* what;
    const char* input;
    Changes changes;  // from the default file to the expected one
};

// Out-of-range numbers are clamped on load rather than refused. Volume is held to 0..1, and
// 0.30000001 read as a float is written back as 0.3. Bands are held to ±16 (treble 20 becomes 16)
// and global preamps to ±12, while a saved preset's preamp of 40 is kept. Buffers are held to
// start_ms ≤ 30000, refill 1..120 and HLS segments 1..10; timeshift to minutes 1..240, max_mb ≤
// 16384 and seek step 5..60; the MP3 rate to 32..320, unrounded; schedule durations to 1..1440.
TEST_F(SettingsTest, LoadNormalisesAndSavesTheExpectedBytes) {
    // Legacy bass/mid/treble gains fill bands 0–2, 3–5 and 6–9, but only while the bands are all
    // zero. Enums also read as one-key objects such as {"flac": null}. Records also read as arrays
    // in field order, with missing fields taking their defaults. A station's {"off": null} equals
    // "off", and station offsets are held to ±30.
    const ResaveCase cases[] = {
        {"volume above 1", R"({"volume": 1.5})", {{R"("volume": 0.8)", R"("volume": 1.0)"}}},
        {"volume below 0", R"({"volume": -2})", {{R"("volume": 0.8)", R"("volume": 0.0)"}}},
        {"volume kept as the nearest float", R"({"volume": 0.30000001})", {{R"("volume": 0.8)", R"("volume": 0.3)"}}},
        {"legacy gains fill zero bands and are clamped",
         R"({"eq": {"bass": 5, "mid": -3, "treble": 20}})",
         {{"    \"bands\": " + bands(zeros, 4), "    \"bands\": " + bands({5, 5, 5, -3, -3, -3, 16, 16, 16, 16}, 4)}}},
        {"legacy gains ignored beside non-zero bands, which are clamped",
         R"({"eq": {"bands": [20, 0, 0, 0, 0, 0, 0, 0, 0, -20], "bass": 5, "custom_mid": 7}})",
         {{"    \"bands\": " + bands(zeros, 4), "    \"bands\": " + bands({16, 0, 0, 0, 0, 0, 0, 0, 0, -16}, 4)},
          {"\"custom_bands\": " + bands(zeros, 4), "\"custom_bands\": " + bands({0, 0, 0, 7, 7, 7, 0, 0, 0, 0}, 4)}}},
        {"preamps clamped, a saved preset's preamp kept",
         R"({"eq": {"preamp_db": 40, "custom_preamp_db": -40,
                    "saved": [{"name": "Mine", "preamp_db": 40, "preamp_enabled": true, "bass": 4, "treble": -30}]}})",
         {{R"("preamp_db": 0,)", R"("preamp_db": 12,)"},
          {R"("custom_preamp_db": 0,)", R"("custom_preamp_db": -12,)"},
          {R"("saved": [])", "\"saved\": [\n      {\n        \"name\": \"Mine\",\n        \"bands\": " +
                                 bands({4, 4, 4, 0, 0, 0, -16, -16, -16, -16}, 8) +
                                 ",\n        \"preamp_db\": 40,\n        \"preamp_enabled\": true\n      }\n    ]"}}},
        {"preset as a one-key object, saved_name null, unknown eq key dropped",
         R"({"eq": {"preset": {"bass-boost": null}, "saved_name": null, "loudness_comp": 3}})",
         {{R"("preset": "flat")", R"("preset": "bass-boost")"}}},
        {"buffers", R"({"buffers": {"start_ms": 50000, "refill_limit_seconds": 0, "hls_segments_behind": 11}})",
         {{R"("start_ms": 1000)", R"("start_ms": 30000)"},
          {R"("refill_limit_seconds": 15)", R"("refill_limit_seconds": 1)"},
          {R"("hls_segments_behind": 2)", R"("hls_segments_behind": 10)"}}},
        {"timeshift low", R"({"timeshift": {"minutes": 0, "max_mb": 20000, "seek_step_seconds": 1}})",
         {{R"("minutes": 30)", R"("minutes": 1)"},
          {R"("max_mb": 0)", R"("max_mb": 16384)"},
          {R"("seek_step_seconds": 15)", R"("seek_step_seconds": 5)"}}},
        {"timeshift high, partial record keeps its other defaults",
         R"({"timeshift": {"enabled": false, "minutes": 300, "seek_step_seconds": 61}})",
         {{"\"timeshift\": {\n    \"enabled\": true", "\"timeshift\": {\n    \"enabled\": false"},
          {R"("minutes": 30)", R"("minutes": 240)"},
          {R"("seek_step_seconds": 15)", R"("seek_step_seconds": 60)"}}},
        {"mp3 rate low", R"({"recording": {"mp3_bitrate_kbps": 8}})",
         {{R"("mp3_bitrate_kbps": 192)", R"("mp3_bitrate_kbps": 32)"}}},
        {"mp3 rate high", R"({"recording": {"mp3_bitrate_kbps": 400, "format": {"flac": null}}})",
         {{R"("mp3_bitrate_kbps": 192)", R"("mp3_bitrate_kbps": 320)"}, {R"("original")", R"("flac")"}}},
        {"mp3 rate not rounded to an encoder rate", R"({"recording": ["mp3", 100]})",
         {{R"("mp3_bitrate_kbps": 192)", R"("mp3_bitrate_kbps": 100)"}, {R"("original")", R"("mp3")"}}},
        {"schedule from an empty object, duration 0",
         R"({"schedules": [{"duration_minutes": 0, "note": "dropped"}]})",
         {{R"("schedules": [])", R"("schedules": [
    {
      "id": "",
      "station": {
        "id": "",
        "name": "",
        "url": "",
        "source": "Custom"
      },
      "start_unix": 0,
      "duration_minutes": 1,
      "repeat": "once",
      "enabled": true,
      "alarm": false
    }
  ])"}}},
        {"schedule duration above a day, repeat as an object, array form",
         R"({"schedules": [["sched:1", ["a:1", "A", "http://a/"], 1700000000, 5000, {"weekly": null}, false, true]]})",
         {{R"("schedules": [])", R"("schedules": [
    {
      "id": "sched:1",
      "station": {
        "id": "a:1",
        "name": "A",
        "url": "http://a/",
        "source": "Custom"
      },
      "start_unix": 1700000000,
      "duration_minutes": 1440,
      "repeat": "weekly",
      "enabled": false,
      "alarm": true
    }
  ])"}}},
        {"station overrides clamped; an all-null entry stays; ids in byte order",
         R"({"station_overrides": {
               "x:2": {"timeshift_minutes": null, "recognition": null, "scrobble": null,
                       "volume": null, "eq": null, "metadata_offset_seconds": null},
               "x:1": {"volume": 2, "metadata_offset_seconds": -100, "timeshift_minutes": 0,
                       "eq": {"saved": ""}, "scrobble": false},
               "x:3": [500, true, null, 0.25, "off", 100],
               "x:4": {"eq": {"preset": "rock"}, "timeshift_minutes": 60},
               "x:5": {"eq": {"off": null}}}})",
         {{R"("station_overrides": {})", R"("station_overrides": {
    "x:1": {
      "timeshift_minutes": 1,
      "recognition": null,
      "scrobble": false,
      "volume": 1.0,
      "eq": {
        "saved": ""
      },
      "metadata_offset_seconds": -30
    },
    "x:2": {
      "timeshift_minutes": null,
      "recognition": null,
      "scrobble": null,
      "volume": null,
      "eq": null,
      "metadata_offset_seconds": null
    },
    "x:3": {
      "timeshift_minutes": 240,
      "recognition": true,
      "scrobble": null,
      "volume": 0.25,
      "eq": "off",
      "metadata_offset_seconds": 30
    },
    "x:4": {
      "timeshift_minutes": 60,
      "recognition": null,
      "scrobble": null,
      "volume": null,
      "eq": {
        "preset": "rock"
      },
      "metadata_offset_seconds": null
    },
    "x:5": {
      "timeshift_minutes": null,
      "recognition": null,
      "scrobble": null,
      "volume": null,
      "eq": "off",
      "metadata_offset_seconds": null
    }
  })"}}},
        {"maps and the set: byte order, last value of a repeated key, a repeated text once, texts kept as read",
         R"({"keys": {"stop": "Ctrl+S", "play_pause": "Nonsense++", "stop": "Ctrl+Alt+S", "\u00e9t\u00e9": "F2", "Zoom": "F3"},
             "hotkeys": {"no_such_hotkey": ""},
             "browse_order": {"rb/b": ["2", "1"], "rb/a": [], "rb/b": ["3"]},
             "disabled_sources": ["tunein", "net/bbc", "tunein", "Iprd"]})",
         {{R"("keys": {})", "\"keys\": {\n    \"Zoom\": \"F3\",\n    \"play_pause\": \"Nonsense++\",\n"
                            "    \"stop\": \"Ctrl+Alt+S\",\n    \"\xc3\xa9t\xc3\xa9\": \"F2\"\n  }"},
          {R"("hotkeys": {})", "\"hotkeys\": {\n    \"no_such_hotkey\": \"\"\n  }"},
          {R"("browse_order": {})", "\"browse_order\": {\n    \"rb/a\": [],\n    \"rb/b\": [\n      \"3\"\n    ]\n  }"},
          {R"("disabled_sources": [])",
           "\"disabled_sources\": [\n    \"Iprd\",\n    \"net/bbc\",\n    \"tunein\"\n  ]"}}},
        {"top-level array fills fields in order", R"([true, false])",
         {{R"("announce_status": true)", R"("announce_status": false)"}}},
        {"unknown keys dropped, optional texts and times kept as read",
         R"({"favicon": {"deep": [1, 2, {"x": null}]}, "audio_device": "Speakers", "main_list": "all-playlists",
             "last_update_check": 18446744073709551615, "recording": {"dir": "/music/rec", "extra": 1}})",
         {{R"("audio_device": null)", R"("audio_device": "Speakers")"},
          {R"("main_list": null)", R"("main_list": "all-playlists")"},
          {R"("last_update_check": null)", R"("last_update_check": 18446744073709551615)"},
          {R"("dir": null)", R"("dir": "/music/rec")"}}},
        {"last station and a zero update time",
         R"({"last_update_check": 0, "last_station": {"id": "n:1", "name": "N", "url": "u", "source": {"Network": "bbc"}}})",
         {{R"("last_update_check": null)", R"("last_update_check": 0)"},
          {R"("last_station": null)",
           "\"last_station\": {\n    \"id\": \"n:1\",\n    \"name\": \"N\",\n    \"url\": \"u\",\n"
           "    \"source\": {\n      \"Network\": \"bbc\"\n    }\n  }"}}},
        {"lastfm_base stays plain", R"({"scrobble": {"lastfm_base": "https://scrobble.example/2.0/"}})",
         {{R"("lastfm_base": null)", R"("lastfm_base": "https://scrobble.example/2.0/")"}}},
    };
    // In maps, the last value of a repeated key wins, and ids are written in byte order, so "Zoom"
    // comes before "play_pause" and non-ASCII keys come last. The disabled sources set drops
    // duplicates and is sorted the same way. Unknown keys are dropped, and the largest 64-bit
    // update time is kept as read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole saved file is compared with the adjusted default, so a change to any field's
        // order or formatting fails every case.
        EXPECT_EQ(resaved(c.input), default_with(c.changes));
    }
}

// Text the parser rejects is refused: empty or blank text, a leading byte-order mark, and a second
// top-level value. So are wrong types, null where a field has no null, a key repeated inside a
// record (unlike map keys), negative or fractional integers, and 3.0 as a band. A band of 200 is
// refused although 20 would be clamped. Also refused: nine bands, preset names in the wrong case,
// a rate one past the 32-bit maximum, and arrays longer than their record.
TEST_F(SettingsTest, UnacceptableFileIsSetAsideAndDefaultsUsed) {
    const char* cases[] = {
        "",
        " \n\t",
        "\xEF\xBB\xBF{}",
        "{} {}",
        R"({"volume": "0.5"})",
        R"({"muted": null})",
        R"({"keys": []})",
        R"({"keys": {"stop": 5}})",
        R"({"muted": true, "muted": false})",
        R"({"last_update_check": -1})",
        R"({"last_update_check": 1.5})",
        R"({"eq": null})",
        R"({"eq": {"bands": [200, 0, 0, 0, 0, 0, 0, 0, 0, 0]}})",
        R"({"eq": {"bands": [0, 0, 0, 0, 0, 0, 0, 0, 0]}})",
        R"({"eq": {"bands": [3.0, 0, 0, 0, 0, 0, 0, 0, 0, 0]}})",
        R"({"eq": {"preset": "Bass-Boost"}})",
        R"({"eq": {"saved": null}})",
        R"({"eq": {"saved": [{"name": "a", "name": "b"}]}})",
        R"({"recording": {"format": "MP3"}})",
        R"({"recording": {"mp3_bitrate_kbps": 4294967296}})",
        R"({"recording": ["wav", 128, false, null, false, 1]})",
        R"({"timeshift": null})",
        R"({"buffers": {"start_ms": "1000"}})",
        R"({"schedules": [{"repeat": "Daily"}]})",
        R"({"schedules": [{"start_unix": -1}]})",
        R"({"schedules": [{"start_unix": 1.7e9}]})",
        R"({"schedules": [{"station": null}]})",
        R"({"station_overrides": {"a": {"metadata_offset_seconds": 200}}})",
        R"({"station_overrides": {"a": {"eq": {"preset": "rock", "saved": "x"}}}})",
        R"({"station_overrides": {"a": {"eq": "preset"}}})",
        R"({"station_overrides": {"a": {"eq": {"off": 1}}}})",
        R"({"station_overrides": {"a": {"timeshift_minutes": 1.5}}})",
        R"({"station_overrides": {"a": [null, null, null, null, null, null, null]}})",
        R"({"browse_order": {"x": "y"}})",
        R"({"disabled_sources": [1]})",
        R"({"disabled_sources": null})",
        R"({"recognition": {"audd_token": 5}})",
        R"({"scrobble": {"lastfm_secret": ["dpapi:00"]}})",
        R"([true, true, true, true, true, true, true, true, true, true, null, 0.8, false, {}, {}, {}, null, null,
            null, true, true, {}, {}, {}, {}, {}, {}, [], {}, [], "one too many"])",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        // An older bad copy is written first, so each case proves that the newest refused text
        // replaces it.
        write_file(bad(), "older bad copy");
        Settings s = load_text(text);
        EXPECT_EQ(s, Settings{});
        // The refused file is moved away rather than left in place, and the loaded settings are
        // all defaults.
        EXPECT_FALSE(fs::exists(file()));
        EXPECT_EQ(read_file(bad()), text);  // the newest bad copy replaces the older one
        fs::remove(bad());
    }
}

// A volume that is not finite never reaches the file: the settings, tokens
// and all, must read back at the next start.
TEST_F(SettingsTest, NonFiniteVolumesAreStoredAsTheirDefaultOrLimit) {
    // NaN falls back to the global default of 0.8 and clears a station's volume. Plus and minus
    // infinity become the limits 1.0 and 0.0 in both places.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float volume;
        float station_volume;
        float volume_after;
        std::optional<float> station_volume_after;
    };
    const Case cases[] = {
        {nan, nan, 0.8f, std::nullopt},
        {inf, inf, 1.0f, 1.0f},
        {-inf, -inf, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        // Value-initialised: otherwise g++ 12 at -O3 warns of maybe-uninitialised tokens in another test.
        Settings s = Settings{};
        s.muted = true;
        s.volume = c.volume;
        // operator[] creates the "st:1" entry when it is missing.
        s.station_overrides["st:1"].volume = c.station_volume;
        ASSERT_TRUE(s.save(data_.path()));
        const std::string text = read_file(file());
        // The two-space indent matches only the top-level key, not the deeper station entry, which
        // may legitimately hold null.
        EXPECT_EQ(text.find("\n  \"volume\": null"), std::string::npos);  // the global one is a number

        Settings back = Settings::load(data_.path());
        EXPECT_FALSE(fs::exists(bad()));
        // muted is set to true so the test can tell a real reload from a fallback to the defaults,
        // which the absence of a bad file also confirms.
        EXPECT_TRUE(back.muted);
        EXPECT_EQ(back.volume, c.volume_after);
        EXPECT_EQ(back.station_overrides["st:1"].volume, c.station_volume_after);

        // Normalising in memory gives the same values.
        s.normalize();
        EXPECT_EQ(s.volume, c.volume_after);
        EXPECT_EQ(s.station_overrides["st:1"].volume, c.station_volume_after);
    }
}

TEST_F(SettingsTest, FailedSaveReportsAnInputOutputError) {
    write_file(data_ / "blocker", "a file where a folder should be");
    Settings s;
    // The target folder lies under a regular file, so the save cannot succeed, and the error must
    // be of the I/O kind.
    auto r = s.save(data_ / "blocker" / "data");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
}

// ---------------------------------------------------------------- equalizer presets

TEST_F(SettingsTest, AllTwentySixPresetNames) {
    // The table follows the enumeration's order, so each index i must equal the preset's numeric
    // value, across all 26 entries.
    const std::pair<EqPreset, const char*> presets[] = {
        {EqPreset::Flat, "flat"},
        {EqPreset::BassBoost, "bass-boost"},
        {EqPreset::TrebleBoost, "treble-boost"},
        {EqPreset::BassAndTreble, "bass-and-treble"},
        {EqPreset::Loudness, "loudness"},
        {EqPreset::Classical, "classical"},
        {EqPreset::Club, "club"},
        {EqPreset::Dance, "dance"},
        {EqPreset::FullBass, "full-bass"},
        {EqPreset::FullBassTreble, "full-bass-treble"},
        {EqPreset::FullTreble, "full-treble"},
        {EqPreset::LargeHall, "large-hall"},
        {EqPreset::Live, "live"},
        {EqPreset::Party, "party"},
        {EqPreset::Pop, "pop"},
        {EqPreset::Reggae, "reggae"},
        {EqPreset::Rock, "rock"},
        {EqPreset::Ska, "ska"},
        {EqPreset::Soft, "soft"},
        {EqPreset::SoftRock, "soft-rock"},
        {EqPreset::Techno, "techno"},
        {EqPreset::Voice, "voice"},
        {EqPreset::Warm, "warm"},
        {EqPreset::Clarity, "clarity"},
        {EqPreset::LaptopSpeakers, "laptop-speakers"},
        {EqPreset::Custom, "custom"},
    };
    for (std::size_t i = 0; i < std::size(presets); ++i) {
        const auto& [preset, name] = presets[i];
        SCOPED_TRACE(name);
        EXPECT_EQ(static_cast<std::size_t>(preset), i);  // the enumeration's order

        std::string q = std::string("\"") + name + "\"";
        // The same name is loaded both as the global preset and as a station's preset, so both
        // parsers accept it.
        Settings s = load_text(R"({"eq": {"preset": )" + q + R"(}, "station_overrides": {"s": {"eq": {"preset": )" +
                               q + "}}}}");
        ASSERT_FALSE(fs::exists(bad()));
        EXPECT_EQ(s.eq.preset, preset);
        ASSERT_TRUE(s.station_overrides.at("s").eq);
        EXPECT_EQ(s.station_overrides.at("s").eq->choice, (std::variant<StationEq::Off, EqPreset, StationEq::Saved>(preset)));
        std::string text = json::to_text(s);
        // The global preset is written just before "bands" at four spaces of indent, and a
        // station's preset alone in its object at eight spaces.
        EXPECT_NE(text.find("\"preset\": " + q + ",\n    \"bands\""), std::string::npos);
        EXPECT_NE(text.find("\"eq\": {\n        \"preset\": " + q + "\n"), std::string::npos);

        std::string upper = name;
        // Every name starts with a lower-case ASCII letter, so this shift gives its upper-case
        // form, such as "Flat"; names are compared case-sensitively, so the file is refused.
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        EXPECT_EQ(load_text(R"({"eq": {"preset": ")" + upper + "\"}}"), Settings{});
        EXPECT_TRUE(fs::exists(bad()));
        fs::remove(bad());
    }
    // A name that is no preset is refused in the same way.
    EXPECT_EQ(load_text(R"({"eq": {"preset": "rock-and-roll"}})"), Settings{});
    EXPECT_TRUE(fs::exists(bad()));
}

// ---------------------------------------------------------------- per-station lookups

TEST(StationLookups, CombineWithTheGlobalSettings) {
    struct Case {
        const char* what;
        bool scrobble_on, timeshift_on, recognition_on;
        // When set, the entry is stored under "st:1", and the lookups then ask for the id in
        // asked.
        std::optional<StationSettings> entry;  // stored under "st:1"
        const char* asked;
        float volume;
        std::optional<std::int8_t> offset;
        bool scrobble;
        std::uint32_t timeshift;
        bool recognition;
    };
    // Values in field order as the file lists them: 60 minutes of time-shift, recognition on,
    // scrobbling on, volume 0.25, an eq choice and an offset of -5.
    StationSettings all_set{60, true, true, 0.25f, StationEq{}, std::int8_t{-5}};
    StationSettings turned_off{90, false, false, std::nullopt, std::nullopt, std::nullopt};
    const Case cases[] = {
        {"no entry", true, true, false, std::nullopt, "st:1", 0.5f, std::nullopt, true, 30, false},
        {"no entry, globals off", false, false, true, std::nullopt, "st:1", 0.5f, std::nullopt, false, 0, true},
        {"empty entry", true, true, true, StationSettings{}, "st:1", 0.5f, std::nullopt, true, 30, true},
        {"all set", true, true, false, all_set, "st:1", 0.25f, std::int8_t{-5}, true, 60, true},
        {"globals off: station cannot turn scrobbling or time-shift on", false, false, false, all_set, "st:1", 0.25f,
         std::int8_t{-5}, false, 0, true},
        {"station turns scrobbling and recognition off", true, true, true, turned_off, "st:1", 0.5f, std::nullopt,
         false, 90, false},
        {"id differing in case finds nothing", true, true, false, all_set, "ST:1", 0.5f, std::nullopt, true, 30,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A default Settings has time-shift at 30 minutes, which is what the cases expect when no
        // station value applies.
        Settings s;
        s.volume = 0.5f;
        s.scrobble.enabled = c.scrobble_on;
        s.timeshift.enabled = c.timeshift_on;
        s.recognition.enabled = c.recognition_on;
        if (c.entry) s.station_overrides["st:1"] = *c.entry;
        // Volume and offset come from the entry when it has them, otherwise the global volume or
        // no offset.
        EXPECT_EQ(s.station_volume(c.asked), c.volume);
        EXPECT_EQ(s.station_metadata_offset(c.asked), c.offset);
        // Scrobbling and time-shift need the global switch; a station can only turn them off or
        // change the minutes. Recognition takes the station's value whenever one is set, even
        // against a disabled global switch. Ids match exactly, so "ST:1" finds nothing.
        EXPECT_EQ(s.scrobble_enabled_for(c.asked), c.scrobble);
        EXPECT_EQ(s.timeshift_minutes_for(c.asked), c.timeshift);
        EXPECT_EQ(s.recognition_enabled_for(c.asked), c.recognition);
    }
}

// ---------------------------------------------------------------- schedules

TEST(Schedules, DueForFiveMinutesFromEachOccurrence) {
    // An occurrence is due from its start through 300 seconds after it. Daily t+3·day+120 gives
    // occurrence t+3·day, and +301 is not due. A time before the start is never due, even a whole
    // period earlier.
    constexpr std::uint64_t t = 1'700'000'000, day = 86400, week = 604800;
    struct Case {
        Repeat repeat;
        std::uint64_t start, now;
        bool due;
        std::uint64_t occurrence;  // checked when due
    };
    const Case cases[] = {
        {Repeat::Once, t, t - 1, false, 0},
        {Repeat::Once, t, t, true, t},
        {Repeat::Once, t, t + 300, true, t},
        {Repeat::Once, t, t + 301, false, 0},
        {Repeat::Once, t, t + day, false, 0},
        {Repeat::Daily, t, t - 1, false, 0},
        {Repeat::Daily, t, t - day, false, 0},  // a whole period before the start is still before it
        {Repeat::Daily, t, t, true, t},
        {Repeat::Daily, t, t + 3 * day + 120, true, t + 3 * day},
        {Repeat::Daily, t, t + 3 * day + 300, true, t + 3 * day},
        {Repeat::Daily, t, t + 3 * day + 301, false, 0},
        {Repeat::Daily, t, t + day - 1, false, 0},
        {Repeat::Weekly, t, t - week, false, 0},
        {Repeat::Weekly, t, t + day, false, 0},
        {Repeat::Weekly, t, t + week + 300, true, t + week},
        {Repeat::Weekly, t, t + week + 301, false, 0},
        {Repeat::Weekly, t, t + 10 * week, true, t + 10 * week},
        {Repeat::Daily, 0, 0, true, 0},
        {Repeat::Weekly, 0, 18446744073709551615ull, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << json::enum_name(c.repeat) << " start " << c.start << " now " << c.now);
        ScheduledRecording s;
        s.repeat = c.repeat;
        s.start_unix = c.start;
        s.enabled = false;  // the due test looks at the time only
        s.alarm = true;
        // is_due gives whether a run is due and the occurrence it belongs to; the occurrence is
        // only checked when the run is due.
        auto [due, occurrence] = s.is_due(c.now);
        EXPECT_EQ(due, c.due);
        if (c.due) {
            EXPECT_EQ(occurrence, c.occurrence);
        }
    }
}

// ---------------------------------------------------------------- buffers and ring size

TEST(Buffers, ClampedAndPublishedToEveryThread) {
    struct Case {
        BufferSettings in, out;
    };
    // start_ms may be 0 and is capped at 30000; the refill limit is held to 1..120 seconds and HLS
    // segments to 1..10, even for the largest 32-bit inputs.
    const Case cases[] = {
        {{0, 0, 0}, {0, 1, 1}},
        {{30000, 1, 1}, {30000, 1, 1}},
        {{30001, 121, 11}, {30000, 120, 10}},
        {{4294967295u, 4294967295u, 4294967295u}, {30000, 120, 10}},
        {{1000, 15, 2}, {1000, 15, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(BufferSettings::clamped(c.in), c.out);

    // apply publishes the values into process-wide atomics. The refill limit is stored in
    // milliseconds, so 15 seconds becomes 15000.
    BufferSettings::apply(BufferSettings{});
    EXPECT_EQ(buffer::start_ms.load(), 1000u);
    EXPECT_EQ(buffer::refill_limit_ms.load(), 15000u);
    EXPECT_EQ(buffer::hls_segments_behind.load(), 2u);

    BufferSettings::apply({2500, 120, 7});
    std::uint32_t seen[3] = {};
    // The thread is started after apply has stored the values, and starting a thread orders the
    // earlier stores before its body, so even relaxed loads see them.
    std::thread reader([&] {
        seen[0] = buffer::start_ms.load(std::memory_order_relaxed);
        seen[1] = buffer::refill_limit_ms.load(std::memory_order_relaxed);
        seen[2] = buffer::hls_segments_behind.load(std::memory_order_relaxed);
    });
    reader.join();
    EXPECT_EQ(seen[0], 2500u);
    EXPECT_EQ(seen[1], 120000u);
    EXPECT_EQ(seen[2], 7u);
    // Restores the defaults, because the atomics outlive this test and other tests in the same
    // process would otherwise see 2500.
    BufferSettings::apply(BufferSettings{});
}

TEST(Timeshift, RingSizeInMebibytes) {
    TimeshiftSettings t;
    // A max_mb of 0, the default, gives a 200 MiB ring. Any other value is that many mebibytes of
    // 1048576 bytes each.
    EXPECT_EQ(t.encoded_ring_bytes(), 200ull * 1048576);
    t.max_mb = 1;
    EXPECT_EQ(t.encoded_ring_bytes(), 1048576ull);
    t.max_mb = 16384;
    EXPECT_EQ(t.encoded_ring_bytes(), 16384ull * 1048576);
}

// ---------------------------------------------------------------- tokens in the file

TEST_F(SettingsTest, TokensAreStoredProtectedAndReadBack) {
    // The token mixes ASCII and non-ASCII text, and both parts are searched for separately, so
    // neither may appear in the clear.
    const std::string lb = "lb-Token_7fQ-zürich";
    Settings s;
    s.recognition.audd_token = "audd-Token-xyz";
    s.scrobble.listenbrainz_token = lb;
    // An empty key is stored protected like any other value, which keeps it apart from null after
    // reloading.
    s.scrobble.lastfm_api_key = "";  // empty is a value of its own
    s.scrobble.lastfm_secret = "secret-Shared-42";
    s.scrobble.lastfm_session_key = std::nullopt;
    s.scrobble.lastfm_base = "https://plain.example/";
    s.volume = 0.5f;
    ASSERT_TRUE(s.save(data_.path()));

    std::string text = read_file(file());
    for (const char* token : {"audd-Token-xyz", "lb-Token", "zürich", "secret-Shared-42"})
        EXPECT_EQ(text.find(token), std::string::npos) << "token in the clear";
    EXPECT_NE(text.find("\"lastfm_base\": \"https://plain.example/\""), std::string::npos);
    EXPECT_NE(text.find("\"lastfm_session_key\": null"), std::string::npos);
    EXPECT_NE(text.find("\"audd_token\": \"dpapi:"), std::string::npos);

    // The reload must equal the settings in memory, which proves every protected token opens
    // again.
    EXPECT_EQ(Settings::load(data_.path()), s);
    EXPECT_FALSE(fs::exists(bad()));

    // The key file is private.
    struct stat st {};
    ASSERT_EQ(::stat((config_ / "sundermere" / "secret.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
}

// The token's hex sits right after marker in the saved text. Each kind of damage must cost only
// that token: the rest loads, and the file is not refused.
TEST_F(SettingsTest, AnUnreadableTokenIsAbsentAndEverythingElseLoads) {
    Settings s;
    s.scrobble.enabled = true;
    s.scrobble.listenbrainz_token = "lb-token";
    s.scrobble.lastfm_secret = "kept-secret";
    s.volume = 0.25f;
    ASSERT_TRUE(s.save(data_.path()));
    const std::string good = read_file(file());
    const std::string marker = "\"listenbrainz_token\": \"dpapi:";
    // hex_at is the index of the first hex digit of the ListenBrainz token in the saved text.
    const std::size_t hex_at = good.find(marker) + marker.size();

    Settings expected = s;
    expected.scrobble.listenbrainz_token.reset();

    // Turns the digit at the offset into '1' if it was '0', and into '0' otherwise, so the text
    // stays the same length and stays hex.
    auto flip = [&](std::size_t offset) {
        std::string t = good;
        char& c = t[hex_at + offset];
        c = c == '0' ? '1' : '0';
        return t;
    };
    // The digit just before the closing quote lies in the tag. "cut short" keeps only the first
    // ten digits.
    const std::pair<const char*, std::string> damaged[] = {
        {"flipped nonce digit", flip(4)},
        {"flipped ciphertext digit", flip(30)},
        {"flipped tag digit", flip(good.find('"', hex_at) - hex_at - 1)},
        {"odd length", std::string(good).insert(hex_at, "a")},
        {"not hexadecimal", std::string(good).replace(hex_at, 2, "zz")},
        {"non-ASCII", std::string(good).replace(hex_at, 2, "\xc3\xa9")},
        {"cut short", std::string(good).erase(hex_at + 10, good.find('"', hex_at) - hex_at - 10)},
    };
    for (const auto& [what, text] : damaged) {
        SCOPED_TRACE(what);
        EXPECT_EQ(load_text(text), expected);
        EXPECT_FALSE(fs::exists(bad()));
    }

    // Upper-case digits read like lower case.
    std::string upper = good;
    // Upper-cases the token's digits up to its closing quote; they must read the same as lower
    // case.
    for (std::size_t i = hex_at; upper[i] != '"'; ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    EXPECT_EQ(load_text(upper), s);

    // A foreign key opens nothing; the next save writes null for the lost token.
    fs::path key = config_ / "sundermere" / "secret.key";
    // A fresh random key replaces the old one, so both protected tokens in the old file can no
    // longer be opened. The other fields still load, and the next save writes null for the lost
    // token.
    fs::remove(key);
    ASSERT_TRUE(secret::protect("makes a fresh key"));
    Settings loaded = load_text(good);
    EXPECT_EQ(loaded.scrobble.listenbrainz_token, std::nullopt);
    EXPECT_EQ(loaded.scrobble.lastfm_secret, std::nullopt);
    EXPECT_EQ(loaded.volume, 0.25f);
    EXPECT_TRUE(loaded.scrobble.enabled);
    ASSERT_TRUE(loaded.save(data_.path()));
    EXPECT_NE(read_file(file()).find("\"listenbrainz_token\": null"), std::string::npos);
}

TEST_F(SettingsTest, PlainTokensAreReadAndProtectedOnSave) {
    // Text without the exact "dpapi:" prefix counts as a plain token, including the upper-case
    // "DPAPI:00ff". Saving protects each of them, and reloading gives them back unchanged.
    Settings s = load_text(R"({"recognition": {"audd_token": "plain-audd"}, "scrobble": {"lastfm_api_key": "",
                                "lastfm_secret": "DPAPI:00ff"}})");
    EXPECT_EQ(s.recognition.audd_token, "plain-audd");
    EXPECT_EQ(s.scrobble.lastfm_api_key, "");
    EXPECT_EQ(s.scrobble.lastfm_secret, "DPAPI:00ff");
    ASSERT_TRUE(s.save(data_.path()));
    std::string text = read_file(file());
    EXPECT_EQ(text.find("plain-audd"), std::string::npos);
    EXPECT_EQ(text.find("DPAPI:00ff"), std::string::npos);
    EXPECT_EQ(Settings::load(data_.path()), s);
}

TEST_F(SettingsTest, TokenIsWrittenAsNullWhenProtectionFails) {
    // Something that is not a key file stands where the key belongs.
    fs::create_directories(config_ / "sundermere" / "secret.key");
    Settings s;
    s.recognition.audd_token = "never-in-clear";
    // The save still succeeds but writes null for the token; the value in memory is not cleared.
    ASSERT_TRUE(s.save(data_.path()));
    std::string text = read_file(file());
    EXPECT_EQ(text.find("never-in-clear"), std::string::npos);
    EXPECT_NE(text.find("\"audd_token\": null"), std::string::npos);
    EXPECT_EQ(s.recognition.audd_token, "never-in-clear");  // kept in memory
}

}  // namespace
}  // namespace sm

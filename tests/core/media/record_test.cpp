// Recording: file names, each format read back, no overwrite, where an original starts,
// splitting into parts, a stalled writer, open errors, and saving the time-shift buffer.

#include "core/media/record.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/unicode.hpp"
#include "core/media/timeshift.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/held_writer.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace sm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t march_5 = 1709622902;  // 2024-03-05 07:15:02 UTC

RecordSettings as(RecordFormat f, std::uint32_t kbps = 192, bool vbr = false) {
    RecordSettings s;
    s.format = f;
    s.mp3_bitrate_kbps = kbps;
    s.mp3_vbr = vbr;
    return s;
}

std::string probe_or(std::optional<std::string> s) { return s.value_or("(nothing)"); }

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> v;
    for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename());
    std::sort(v.begin(), v.end());
    return v;
}

// Feeds `seconds` of the test tone in 100 ms blocks.
void feed_tone(Recorder& r, double seconds, std::uint32_t rate) {
    const auto frames = static_cast<std::uint64_t>(seconds * rate);
    for (std::uint64_t at = 0; at < frames; at += rate / 10) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(rate / 10, frames - at));
        ASSERT_TRUE(r.write_pcm(test::sine(n, rate, 1000, 0.125, at)));
    }
}

TEST(RecordNames, SanitizeSnapAndStamp) {
    struct Name {
        std::string in;
        std::string out;
    };
    for (const auto& c : {
             Name{"AC/DC: Live!", "AC-DC- Live-"},
             Name{"  * ** *  ", "station"},  // no letter or digit left
             Name{"- x -", "- x -"},
             Name{"", "station"},
             Name{"Mötley Crüe ½ Ⅻ 42", "Mötley Crüe ½ Ⅻ 42"},
             Name{"../../etc/passwd", "------etc-passwd"},
             Name{"Tab\there", "Tab-here"},
             Name{std::string(100, 'x'), std::string(60, 'x')},
             Name{std::string(59, 'y') + "  zzz", std::string(59, 'y')},  // cut at 60, then trimmed
             Name{"bad \xff byte", "bad - byte"},
         }) {
        EXPECT_EQ(record::sanitize_name(c.in), c.out) << c.in;
    }
    struct Snap {
        std::uint32_t in, out;
    };
    for (auto c :
         {Snap{0, 8}, Snap{100, 96}, Snap{144, 128}, Snap{145, 160}, Snap{1000, 320}, Snap{192, 192}})
        EXPECT_EQ(record::snap_mp3_bitrate(c.in), c.out) << c.in;
    EXPECT_EQ(record::time_stamp(march_5), "2024-03-05 071502");
    EXPECT_EQ(record::time_stamp(0), "1970-01-01 000000");
}

// `n` copies of one character.
std::string repeat(std::string_view c, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += c;
    return out;
}

// Names in long characters (3 bytes in CJK, 4 beyond the first plane) are
// cut on a character boundary so that every file a recording makes, with
// its " 2", its later parts and its extension, fits a file name's 255 bytes.
TEST(RecordNames, LongCharactersFitTheFileNameLimit) {
    const std::string cjk_station = repeat("\u4e2d", 60);          // 180 bytes
    const std::string wide_title = repeat("\U00020000", 60);        // 240 bytes
    struct Case {
        std::string station;
        std::optional<std::string> title;
    };
    const Case cases[] = {
        {cjk_station, wide_title}, {cjk_station, "Short"}, {"Radio", wide_title},
        {repeat("\U00020000", 60), std::nullopt}, {repeat("\u00e9", 60), repeat("\u00e9", 60)},
    };
    for (const auto& c : cases) {
        const std::string base = record::file_base(c.station, c.title, march_5);
        EXPECT_TRUE(unicode::is_valid_utf8(base)) << base;
        // Room left for " 99999", " part" and ten digits, " 99999" and ".flac".
        EXPECT_LE(base.size() + 32, 255u) << base;
        EXPECT_TRUE(base.ends_with(" 2024-03-05 071502")) << base;
    }
    // Short names keep the whole 60 characters: only long characters are cut.
    EXPECT_EQ(record::file_base(repeat("\u00e9", 60), std::string("A"), march_5),
              repeat("\u00e9", 60) + " - A 2024-03-05 071502");
    // Each part keeps at least half the room; a short title leaves the station more.
    EXPECT_EQ(record::file_base(cjk_station, std::string("Short"), march_5), cjk_station + " - Short 2024-03-05 071502");
    const std::string both = record::file_base(cjk_station, wide_title, march_5);
    EXPECT_TRUE(both.starts_with(repeat("\u4e2d", 33) + " - \U00020000")) << both;

    // A split-song file of a CJK station with a 60-character title opens, and
    // so do its " 2", a renamed one and the later parts of a FLAC recording.
    test::TempDir dir;
    RecordLimits limits;
    limits.flac_part_seconds = 1;
    auto song = Recorder::start_named(dir.path(), cjk_station, wide_title, as(RecordFormat::Original), 48000, "mp3");
    ASSERT_TRUE(song) << song.error().fmt();
    auto again = Recorder::start_named(dir.path(), cjk_station, wide_title, as(RecordFormat::Original), 48000, "mp3");
    ASSERT_TRUE(again) << again.error().fmt();
    ASSERT_TRUE(again->set_extension("flac"));
    auto flac = Recorder::open_segment(dir.path(), cjk_station, wide_title, march_5, as(RecordFormat::Flac), 48000,
                                       "mp3", limits);
    ASSERT_TRUE(flac) << flac.error().fmt();
    feed_tone(*flac, 2.5, 48000);
    ASSERT_TRUE(std::move(*song).finish());
    ASSERT_TRUE(std::move(*again).finish());
    ASSERT_TRUE(std::move(*flac).finish());
    const auto made = files_in(dir.path());
    EXPECT_EQ(made.size(), 5u);
    for (const auto& f : made) EXPECT_LE(f.string().size(), 255u) << f;
}

TEST(RecordNames, DefaultDirUnderMusicOrHome) {
    test::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(record::default_dir(), home.path() / "Sundermere");
    fs::create_directories(home / ".config");
    test::write_file(home / ".config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n");
    EXPECT_EQ(record::default_dir(), home.path() / "Tunes" / "Sundermere");
}

// Ten seconds of the tone, in each decoded format, read back by ffprobe and
// ffmpeg as ten seconds of 1 kHz.
TEST(Recorder, ToneInEachFormatReadsBack) {
    struct Case {
        RecordSettings settings;
        const char* codec;
        const char* bit_rate;  // for CBR MP3
    };
    for (const auto& c : {
             Case{as(RecordFormat::Wav), "pcm_s16le", nullptr},
             Case{as(RecordFormat::Mp3, 144), "mp3", "128000"},
             Case{as(RecordFormat::Mp3, 192, true), "mp3", nullptr},
             Case{as(RecordFormat::Flac), "flac", nullptr},
         }) {
        SCOPED_TRACE(c.codec);
        test::TempDir dir;
        auto rec = Recorder::start(dir / "rec", "Radio", c.settings, 48000, "mp3");
        ASSERT_TRUE(rec) << rec.error().fmt();
        feed_tone(*rec, 10.0, 48000);
        auto path = std::move(*rec).finish();
        ASSERT_TRUE(path) << path.error().fmt();
        EXPECT_EQ(path->parent_path(), dir / "rec");
        EXPECT_EQ(probe_or(test::probe_stream(*path, "codec_name")), c.codec);
        if (c.bit_rate) {
            EXPECT_EQ(probe_or(test::probe_stream(*path, "bit_rate")), c.bit_rate);
        }
        auto seconds = test::probe_duration(*path);
        ASSERT_TRUE(seconds);
        EXPECT_NEAR(*seconds, 10.0, 0.1);
        auto pcm = test::decode_with_ffmpeg(*path, 48000);
        ASSERT_TRUE(pcm);
        EXPECT_NEAR(pcm->size() / 2 / 48000.0, 10.0, 0.1);
        auto st = test::pulse::analyse(*pcm, 48000);
        EXPECT_NEAR(st.frequency, 1000.0, 2.0);
        EXPECT_NEAR(st.sounding_seconds, 10.0, 0.1);
    }
}

// Every decoded format stores what a WAV recording shows: each sample clamped
// to [-1, 1], times 32767, truncated toward zero; NaN as silence. The cases
// sit at every offset of a block, odd lengths included, so that no value
// passes only through the bulk loop or only through its tail.
TEST(Recorder, SamplesBecome16BitsTheSameWayEverywhere) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<std::pair<float, std::int16_t>> cases = {
        {0.0f, 0},          {-0.0f, 0},         {0.5f, 16383},     {-0.5f, -16383},   {1.0f, 32767},
        {-1.0f, -32767},    {1.5f, 32767},      {-1.5f, -32767},   {inf, 32767},      {-inf, -32767},
        {nan, 0},           {-nan, 0},          {1e-6f, 0},        {-4e-5f, -1},      {0.99999f, 32766},
        {3.5f / 32767, 3},  {-3.5f / 32767, -3}, {1e30f, 32767},   {-1e30f, -32767},  {0.25f, 8191},
    };
    test::TempDir dir;
    auto rec = Recorder::start(dir.path(), "Radio", as(RecordFormat::Wav), 48000, "mp3");
    ASSERT_TRUE(rec);
    std::vector<std::int16_t> want;
    for (std::size_t shift = 0; shift < 9; ++shift) {
        std::vector<float> block;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const auto& [in, out] = cases[(i + shift) % cases.size()];
            block.push_back(in);
            want.push_back(out);
        }
        block.resize(block.size() - shift % 2 * 2);  // odd frame counts too
        want.resize(want.size() - shift % 2 * 2);
        ASSERT_TRUE(rec->write_pcm(block));
    }
    auto path = std::move(*rec).finish();
    ASSERT_TRUE(path);
    const std::string bytes = test::read_file(*path);
    ASSERT_EQ(bytes.size(), 44 + 2 * want.size());
    std::vector<std::int16_t> got(want.size());
    std::memcpy(got.data(), bytes.data() + 44, 2 * got.size());
    EXPECT_EQ(got, want);
}

// Names: a start is "<station> <stamp>.<ext>", a segment "<station> - <title>
// <stamp>.<ext>"; a taken name gets " 2", " 3"; nothing already there is touched.
TEST(Recorder, FilesAreNeverOverwritten) {
    test::TempDir dir;
    const auto wav = as(RecordFormat::Wav);
    const fs::path taken = dir / "Radio - A - B 2024-03-05 071502.mp3";
    test::write_file(taken, "an earlier recording");
    std::vector<fs::path> made;
    for (int i = 0; i < 2; ++i) {
        auto seg = Recorder::open_segment(dir.path(), "Radio", "A - B", march_5, as(RecordFormat::Mp3), 48000,
                                          "mp3");
        ASSERT_TRUE(seg) << seg.error().fmt();
        made.push_back(seg->path().filename());
        ASSERT_TRUE(std::move(*seg).finish());
    }
    EXPECT_EQ(made, (std::vector<fs::path>{"Radio - A - B 2024-03-05 071502 2.mp3",
                                           "Radio - A - B 2024-03-05 071502 3.mp3"}));
    EXPECT_EQ(test::read_file(taken), "an earlier recording");

    // Two starts within one second keep two files, each with its own audio.
    auto a = Recorder::start(dir / "two", "Radio", wav, 48000, "mp3");
    auto b = Recorder::start(dir / "two", "Radio", wav, 48000, "mp3");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->path(), b->path());
    feed_tone(*a, 1.0, 48000);
    feed_tone(*b, 2.0, 48000);
    auto pa = std::move(*a).finish();
    auto pb = std::move(*b).finish();
    ASSERT_TRUE(pa && pb);
    EXPECT_NEAR(test::probe_duration(*pa).value_or(0), 1.0, 0.01);
    EXPECT_NEAR(test::probe_duration(*pb).value_or(0), 2.0, 0.01);
    const std::string stamp = pa->stem().string().substr(6);
    EXPECT_EQ(pa->filename().string(), "Radio " + stamp + ".wav");

    auto named = Recorder::start_named(dir / "named", "Radio", "A / B", wav, 48000, "mp3");
    ASSERT_TRUE(named);
    EXPECT_TRUE(named->path().filename().string().starts_with("Radio - A - B 20")) << named->path();
}

// `n` MPEG-1 Layer III frames, 128 kbit/s at 44.1 kHz: 417 bytes each.
std::string mp3_frames(int n) {
    std::string one("\xff\xfb\x90\x00", 4);
    one.resize(417, '\x11');
    std::string out;
    for (int i = 0; i < n; ++i) out += one;
    return out;
}

// `n` ADTS frames (AAC LC, 44.1 kHz, stereo) of 200 bytes each.
std::string adts_frames(int n) {
    constexpr unsigned len = 200;
    std::string one = {'\xff', '\xf1', '\x50', static_cast<char>(0x80 | (len >> 11)),
                       static_cast<char>((len >> 3) & 0xFF), static_cast<char>(((len & 7) << 5) | 0x1F), '\xfc'};
    one.resize(len, '\x22');
    std::string out;
    for (int i = 0; i < n; ++i) out += one;
    return out;
}

// `original` files begin at the first real MPEG audio or ADTS frame (one whose
// successor follows it) only when the stream is one (its facts, else its
// codec hint); other formats keep byte 0; a stream of unknown format waits
// for its facts.
TEST(Recorder, OriginalStartsWhereTheFormatAllows) {
    using namespace std::string_literals;
    // Joined mid-frame: the tail of a frame, with a sync pattern in its data.
    const std::string junk = std::string(20, 'j') + "\xff\xf3\x90\x00" + std::string(13, 'j');
    const std::string mp3 = junk + mp3_frames(3);
    const std::string adts = junk + adts_frames(3);
    const std::string ogg = "OggS\x00\x02 header \xff\xe8 more"s + mp3_frames(2);
    enum class Facts { None, Mpeg, Other, MpegLater };
    struct Case {
        const char* what;
        std::string in;
        std::optional<std::string_view> hint;
        Facts facts;
        std::string file;
    };
    const Case cases[] = {
        {"mp3 by hint", mp3, "mp3", Facts::None, mp3_frames(3)},
        {"adts by hint", adts, "aac", Facts::None, adts_frames(3)},
        {"mp3 by facts", mp3, std::nullopt, Facts::Mpeg, mp3_frames(3)},
        {"mp3 of no known type, its facts after the bytes", mp3, std::nullopt, Facts::MpegLater, mp3_frames(3)},
        {"adts of no known type, its facts after the bytes", adts, std::nullopt, Facts::MpegLater,
         adts_frames(3)},
        {"ogg by hint", ogg, "ogg", Facts::None, ogg},
        {"ogg by facts over a wrong hint", ogg, "mp3", Facts::Other, ogg},
        {"nothing known, finished before the facts", mp3, std::nullopt, Facts::None, mp3},
        {"a sync pattern with no frame after it", junk + std::string(8200, 'k'), "mp3", Facts::None,
         junk + std::string(8200, 'k')},
    };
    const auto facts = [](bool mpeg) { return StreamInfo{"x", std::nullopt, 44100, 2, mpeg}; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        auto rec = Recorder::start(dir.path(), "Radio", as(RecordFormat::Original), 48000, "mp3");
        ASSERT_TRUE(rec);
        if (c.facts == Facts::Mpeg || c.facts == Facts::Other) rec->set_stream_info(facts(c.facts == Facts::Mpeg));
        // In pieces, split inside the junk and inside a frame.
        for (std::size_t at = 0; at < c.in.size(); at += 300)
            ASSERT_TRUE(rec->write_encoded(bytes_of(std::string_view(c.in).substr(at, 300)), c.hint));
        if (c.facts == Facts::MpegLater) rec->set_stream_info(facts(true));
        ASSERT_TRUE(rec->write_encoded(bytes_of("+tail"), c.hint));
        auto path = std::move(*rec).finish();
        ASSERT_TRUE(path);
        EXPECT_EQ(test::read_file(*path), c.file + "+tail");
    }

    // A stream with no sync is written whole once 8193 bytes have come, or at
    // finish when fewer; paused, nothing is written and the hunt waits.
    test::TempDir dir;
    auto whole = Recorder::start(dir.path(), "A", as(RecordFormat::Original), 48000, "mp3");
    ASSERT_TRUE(whole);
    const std::string plain(8192, 'p');
    ASSERT_TRUE(whole->write_encoded(bytes_of(plain), "mp3"));
    whole->set_paused(true);
    ASSERT_TRUE(whole->write_encoded(bytes_of("\xff\xf3 skipped"), "mp3"));
    whole->set_paused(false);
    ASSERT_TRUE(whole->write_encoded(bytes_of("q"), "mp3"));
    ASSERT_TRUE(whole->write_encoded(bytes_of("\xff\xf3 after"), "mp3"));
    auto whole_path = std::move(*whole).finish();
    ASSERT_TRUE(whole_path);
    EXPECT_EQ(test::read_file(*whole_path), plain + "q" + "\xff\xf3 after");

    auto short_rec = Recorder::start(dir.path(), "B", as(RecordFormat::Original), 48000, "aac");
    ASSERT_TRUE(short_rec);
    EXPECT_EQ(short_rec->path().extension(), ".aac");
    ASSERT_TRUE(short_rec->write_encoded(bytes_of("no sync here"), "aac"));
    auto short_path = std::move(*short_rec).finish();
    ASSERT_TRUE(short_path);
    EXPECT_EQ(test::read_file(*short_path), "no sync here");

    // A stream of unknown type holds at most 1 MiB waiting for its facts,
    // then goes out as it came; facts after that change nothing.
    auto undecided = Recorder::start(dir.path(), "C", as(RecordFormat::Original), 48000, "mp3");
    ASSERT_TRUE(undecided);
    const std::string lots = junk + std::string((1 << 20) - junk.size(), 'u');
    ASSERT_TRUE(undecided->write_encoded(bytes_of(lots)));
    undecided->set_stream_info(facts(true));
    ASSERT_TRUE(undecided->write_encoded(bytes_of(mp3_frames(2))));
    auto undecided_path = std::move(*undecided).finish();
    ASSERT_TRUE(undecided_path);
    EXPECT_EQ(test::read_file(*undecided_path), lots + mp3_frames(2));
}

// Where an `original` file begins depends on the bytes alone, never on how they
// arrive: a false ADTS header in the junk whose frame would end past the hunt's
// first 8193 bytes is ruled out by the bytes after it however they are cut, and
// a first frame past those 8193 bytes is never looked for.
TEST(Recorder, OriginalStartIsTheSameHoweverTheBytesArrive) {
    // A header of a 8191-byte ADTS frame (the longest) at byte 100 of the junk.
    std::string junk(300, 'j');
    constexpr unsigned len = 8191;
    const char fake[] = {'\xff', '\xf1', '\x50', static_cast<char>(0x80 | (len >> 11)),
                         static_cast<char>((len >> 3) & 0xFF), static_cast<char>(((len & 7) << 5) | 0x1F), '\xfc'};
    junk.replace(100, sizeof fake, fake, sizeof fake);
    struct Case {
        const char* what;
        std::string in;
        std::string file;
    };
    const Case cases[] = {
        {"a false header reaching past the hunt", junk + adts_frames(45), adts_frames(45)},
        {"the first frame past the hunt", std::string(8500, 'n') + adts_frames(5), std::string(8500, 'n') + adts_frames(5)},
        {"the first frame just inside the hunt", std::string(8192, 'n') + adts_frames(5), adts_frames(5)},
    };
    const std::vector<std::size_t> first_writes = {SIZE_MAX, 8200, 8193, 8192, 301, 1};
    for (const auto& c : cases) {
        for (std::size_t first : first_writes) {
            for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
                SCOPED_TRACE(std::string(c.what) + ", first write " + std::to_string(first) + ", then " +
                             std::to_string(piece));
                test::TempDir dir;
                auto rec = Recorder::start(dir.path(), "Radio", as(RecordFormat::Original), 48000, "aac");
                ASSERT_TRUE(rec);
                const std::string_view in = c.in;
                std::size_t at = std::min(first, in.size());
                ASSERT_TRUE(rec->write_encoded(bytes_of(in.substr(0, at)), "aac"));
                for (; at < in.size(); at += piece)
                    ASSERT_TRUE(rec->write_encoded(bytes_of(in.substr(at, piece)), "aac"));
                auto path = std::move(*rec).finish();
                ASSERT_TRUE(path);
                const std::string file = test::read_file(*path);
                EXPECT_TRUE(file == c.file) << "the file has " << file.size() << " bytes, not " << c.file.size();
            }
        }
    }
}

TEST(Recorder, SetExtensionRenamesWithoutReplacing) {
    test::TempDir dir;
    auto rec = Recorder::open_segment(dir.path(), "Radio", "Song", march_5, as(RecordFormat::Original), 48000,
                                      "mp3");
    ASSERT_TRUE(rec);
    const fs::path first = rec->path();
    // Renamed while it still waits for the first frame: the waiting bytes stay waiting.
    const std::string frames = adts_frames(2);
    ASSERT_TRUE(rec->write_encoded(bytes_of("xx\xff\xf1" + frames.substr(0, 100))));
    ASSERT_TRUE(rec->set_extension("mp3"));  // already so: nothing happens
    EXPECT_EQ(rec->path(), first);
    test::write_file(dir / "Radio - Song 2024-03-05 071502.aac", "someone else's");
    ASSERT_TRUE(rec->set_extension("aac"));
    EXPECT_EQ(rec->path().filename(), "Radio - Song 2024-03-05 071502 2.aac");
    EXPECT_FALSE(fs::exists(first));
    ASSERT_TRUE(rec->write_encoded(bytes_of(frames.substr(100)), "aac"));
    ASSERT_TRUE(rec->write_encoded(bytes_of("two"), "aac"));
    auto path = std::move(*rec).finish();
    ASSERT_TRUE(path);
    EXPECT_EQ(test::read_file(*path), frames + "two");
    EXPECT_EQ(test::read_file(dir / "Radio - Song 2024-03-05 071502.aac"), "someone else's");
}

// Forty minutes at 44.1 kHz: parts of 15, 15 and 10 minutes; finish gives the first.
TEST(Recorder, FlacSplitsIntoQuarterHourParts) {
    test::TempDir dir;
    const std::uint32_t rate = 44100;
    auto rec =
        Recorder::open_segment(dir.path(), "Radio", "Long", march_5, as(RecordFormat::Flac), rate, "mp3");
    ASSERT_TRUE(rec);
    std::vector<float> second = test::sine(rate, rate);  // whole periods: seconds join without a seam
    for (int s = 0; s < 40 * 60; ++s) ASSERT_TRUE(rec->write_pcm(second));
    auto path = std::move(*rec).finish();
    ASSERT_TRUE(path) << path.error().fmt();
    const std::string base = "Radio - Long 2024-03-05 071502";
    EXPECT_EQ(path->filename(), base + ".flac");
    EXPECT_EQ(files_in(dir.path()),
              (std::vector<fs::path>{base + " part2.flac", base + " part3.flac", base + ".flac"}));
    EXPECT_NEAR(test::probe_duration(dir / (base + ".flac")).value_or(0), 900.0, 0.01);
    EXPECT_NEAR(test::probe_duration(dir / (base + " part2.flac")).value_or(0), 900.0, 0.01);
    EXPECT_NEAR(test::probe_duration(dir / (base + " part3.flac")).value_or(0), 600.0, 0.01);
}

// A WAV never reaches the RIFF limit: it goes on in parts (limit shortened here).
TEST(Recorder, WavContinuesInParts) {
    test::TempDir dir;
    RecordLimits limits;
    limits.wav_part_bytes = 48000 * 4;  // one second
    auto rec = Recorder::open_segment(dir.path(), "Radio", "Long", march_5, as(RecordFormat::Wav), 48000,
                                      "mp3", limits);
    ASSERT_TRUE(rec);
    feed_tone(*rec, 2.5, 48000);
    auto path = std::move(*rec).finish();
    ASSERT_TRUE(path);
    const std::string base = "Radio - Long 2024-03-05 071502";
    for (auto [name, seconds] :
         {std::pair{base + ".wav", 1.0}, {base + " part2.wav", 1.0}, {base + " part3.wav", 0.5}}) {
        EXPECT_NEAR(test::probe_duration(dir / name).value_or(0), seconds, 0.001) << name;
        EXPECT_EQ(fs::file_size(dir / name), 44 + static_cast<std::uintmax_t>(seconds * 48000 * 4)) << name;
    }
}

// A stalled writer never holds up the producers: what does not fit its queue
// is lost, the next write says so, and finish reports it.
TEST(Recorder, StalledWriterNeverHoldsUpWriters) {
    std::mutex m;
    std::condition_variable cv;
    bool stalled = true;
    std::atomic<int> waiting{0};
    RecordLimits limits;
    limits.queue_bytes = 4 * 64 * 1024;  // 0.68 s at 48 kHz
    limits.flush_period = 10ms;
    limits.before_disk_write = [&] {
        ++waiting;
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return !stalled; });
    };
    test::TempDir dir;
    auto rec = Recorder::start(dir.path(), "Radio", as(RecordFormat::Wav), 48000, "mp3", limits);
    ASSERT_TRUE(rec);
    RecorderSlot slot;
    slot.recorder = std::move(*rec);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 300; ++i)
        slot.write_pcm(test::sine(480, 48000, 1000, 0.125, 480u * i));  // 3 s, as the callback
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);  // faster than the audio it carries
    // The writer thread reaches its stall in its own time on a busy machine.
    EXPECT_TRUE(test::wait_until([&] { return waiting.load() >= 1; }, 5s));
    {
        std::lock_guard lock(slot.mutex);
        auto next = slot.recorder->write_pcm(test::sine(480, 48000));
        ASSERT_FALSE(next);
        EXPECT_EQ(next.error().fmt(), "The recording fell behind; some audio was not saved");
    }
    {
        std::lock_guard lock(m);
        stalled = false;
    }
    cv.notify_all();
    auto done = std::move(*slot.recorder).finish();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().fmt(), "The recording fell behind; some audio was not saved");
}

// A recording let go of is completed by its writer on its own: finish_then comes back while the
// writer stands at the disk, `done` tells the path once the file is whole (or what went wrong at
// its end), and wait_for_writers, the program's exit, goes on only after that.
TEST(Recorder, LetGoItIsCompletedOnItsOwnAndTheExitWaitsForIt) {
    struct Case {
        const char* name;
        std::size_t queue_bytes;
        double seconds;
        const char* error;  // none: the file holds every second given
    };
    for (const Case& c : {Case{"whole", std::size_t{32} << 20, 1.0, nullptr},
                          Case{"fell behind", 4 * 64 * 1024, 3.0, "The recording fell behind; some audio was not saved"}}) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::HeldWriter held;
        RecordLimits limits = held.limits();
        limits.queue_bytes = c.queue_bytes;
        auto rec = Recorder::start(dir.path(), "Radio", as(RecordFormat::Wav), 48000, "mp3", limits);
        ASSERT_TRUE(rec);
        const fs::path path = rec->path();
        for (int i = 0; i < c.seconds * 10; ++i) (void)rec->write_pcm(test::sine(4800, 48000, 1000, 0.125, 4800u * i));
        ASSERT_TRUE(held.wait_held());

        std::mutex m;
        std::optional<Result<fs::path>> told;
        std::move(*rec).finish_then([&](Result<fs::path> r) {
            std::lock_guard lock(m);
            told = std::move(r);
        });
        {
            std::lock_guard lock(m);
            EXPECT_FALSE(told) << "told while the writer was still held";
        }
        std::atomic<bool> told_at_exit{false};
        std::thread exit([&] {
            record::wait_for_writers();
            std::lock_guard lock(m);
            told_at_exit = told.has_value();
        });
        held.release();
        exit.join();
        EXPECT_TRUE(told_at_exit) << "the exit went on before the file was complete";
        EXPECT_FALSE(held.gave_up());
        ASSERT_TRUE(told);
        if (c.error) {
            ASSERT_FALSE(*told);
            EXPECT_EQ(told->error().fmt(), c.error);
        } else {
            ASSERT_TRUE(*told) << told->error().fmt();
            EXPECT_EQ(**told, path);
            EXPECT_NEAR(test::probe_duration(path).value_or(0), c.seconds, 0.01);
        }
    }
}

TEST(Recorder, OpenErrors) {
    test::TempDir dir;
    test::write_file(dir / "file", "x");
    auto r = Recorder::start(dir / "file" / "sub", "Radio", as(RecordFormat::Wav), 48000, "mp3");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_EQ(files_in(dir.path()), std::vector<fs::path>{"file"});
}

// Buffer save: less than a second is no buffer; otherwise everything held,
// oldest first, in 30-second pieces.
TEST(BufferSave, WritesTheHeldAudio) {
    test::TempDir dir;
    auto short_buffer = TimeshiftBuffer::with_seconds(48000, 60);
    short_buffer->push(test::sine(43200, 48000));  // 0.9 s
    auto none = record::save_buffer(short_buffer, dir / "rec", "Radio 1");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().fmt(), "No buffer to save");
    EXPECT_FALSE(record::save_buffer(nullptr, dir / "rec", "Radio 1"));
    EXPECT_FALSE(fs::exists(dir / "rec"));

    // 45 s held of 50 pushed (the window has wrapped): pieces of 30 and 15 s.
    auto buffer = TimeshiftBuffer::with_seconds(48000, 45);
    for (std::uint64_t s = 0; s < 50; ++s) buffer->push(test::sine(48000, 48000, 500 + 10 * s));
    const auto before = record::now_seconds();
    auto saved = record::save_buffer(buffer, dir / "rec", "Radio 1");
    ASSERT_TRUE(saved) << saved.error().fmt();
    const std::string name = saved->filename().string();
    EXPECT_TRUE(name == "Radio 1 " + record::time_stamp(before) + ".wav" ||
                name == "Radio 1 " + record::time_stamp(before + 1) + ".wav")
        << name;
    EXPECT_NEAR(test::probe_duration(*saved).value_or(0), 45.0, 0.001);
    std::vector<float> held(2 * 45 * 48000);
    ASSERT_EQ(buffer->read(0, held), held.size());
    const auto file = test::read_bytes(*saved);
    ASSERT_EQ(file.size(), 44 + 2 * held.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < held.size(); ++i) {
        std::int16_t v;
        std::memcpy(&v, file.data() + 44 + 2 * i, 2);
        differ += v != timeshift::extend_i16(held[i]);
    }
    EXPECT_EQ(differ, 0u);

    // A save that would pass the RIFF limit goes on in parts (limit shortened).
    auto parted = record::create_buffer_wav(dir / "parts", "Radio 1", 48000);
    ASSERT_TRUE(parted);
    parted->part_bytes = 48000 * 4;
    ASSERT_TRUE(record::write_wav_samples(*parted, test::sine(48000 * 3 / 2, 48000)));
    auto first = record::finish_wav(std::move(*parted));
    ASSERT_TRUE(first);
    fs::path second = *first;
    second.replace_filename(first->stem().string() + " part2.wav");
    EXPECT_NEAR(test::probe_duration(*first).value_or(0), 1.0, 0.001);
    EXPECT_NEAR(test::probe_duration(second).value_or(0), 0.5, 0.001);

    test::write_file(dir / "blocked", "x");
    auto bad = record::save_buffer(buffer, dir / "blocked" / "sub", "Radio 1");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ErrorKind::Io);
}

// A counting signal: frame k carries k in its two samples (each an even, positive 16-bit value,
// so the file's rounding cannot make two frames equal), so the file tells which frames it holds.
std::vector<float> counting(std::uint64_t first, std::uint64_t frames) {
    std::vector<float> out(2 * frames);
    for (std::uint64_t i = 0; i < frames; ++i) {
        const std::uint64_t k = first + i;
        out[2 * i] = (static_cast<float>(2 * (k / 16384)) + 0.5f) / 32767.0f;
        out[2 * i + 1] = (static_cast<float>(2 * (k % 16384)) + 0.5f) / 32767.0f;
    }
    return out;
}

std::vector<std::uint64_t> counts_in(const fs::path& wav) {
    const auto file = test::read_bytes(wav);
    std::vector<std::uint64_t> out;
    for (std::size_t at = 44; at + 4 <= file.size(); at += 4) {
        std::int16_t l, r;
        std::memcpy(&l, file.data() + at, 2);
        std::memcpy(&r, file.data() + at + 2, 2);
        out.push_back(static_cast<std::uint64_t>((l + 1) / 2) * 16384 + static_cast<std::uint64_t>((r + 1) / 2));
    }
    return out;
}

// Audio pushed while the save runs, until the window wraps past where the save reads: the file
// holds frames in strictly rising order and ends just before the end noted at the command.
TEST(BufferSave, EndsAtTheNotedEnd) {
    test::TempDir dir;
    constexpr std::uint32_t rate = 1000;  // pieces of 30,000 frames
    auto buffer = TimeshiftBuffer::with_seconds(rate, 70);
    buffer->push(counting(0, 70000));
    auto noted = record::note_buffer_save(buffer, dir / "rec", "Count");
    ASSERT_TRUE(noted);
    EXPECT_EQ(noted->from, 0u);
    EXPECT_EQ(noted->end, 70000u);

    std::uint64_t pushed = 70000;
    int pieces = 0;
    auto saved = record::save_buffer(*noted, [&] {
        // After the first piece 35 s more, so that 5 s it has not read yet leave the window;
        // then 3 s after each piece.
        const std::uint64_t more = ++pieces == 1 ? 35000 : 3000;
        buffer->push(counting(pushed, more));
        pushed += more;
    });
    ASSERT_TRUE(saved) << saved.error().fmt();
    const auto counts = counts_in(*saved);
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.front(), 0u);
    EXPECT_EQ(counts.back(), 69999u);
    EXPECT_TRUE(std::ranges::adjacent_find(counts, std::greater_equal<>()) == counts.end())
        << "the frames repeat or go back";
    EXPECT_EQ(counts.size(), 65000u) << "frames 30000 to 34999 left the window before they were read";
    EXPECT_EQ(pieces, 3);
}

// The file is named for the command, however late its job gets a thread: a save written in a
// later second still carries the second it was noted in.
TEST(BufferSave, IsNamedForTheMomentOfTheCommand) {
    test::TempDir dir;
    auto buffer = TimeshiftBuffer::with_seconds(1000, 10);
    buffer->push(counting(0, 2000));
    const auto before = record::now_seconds();
    auto noted = record::note_buffer_save(buffer, dir / "rec", "Radio");
    const auto after = record::now_seconds();
    ASSERT_TRUE(noted);
    ASSERT_TRUE(test::wait_until([&] { return record::now_seconds() > after; }, 5s));
    auto saved = record::save_buffer(*noted);
    ASSERT_TRUE(saved) << saved.error().fmt();
    const std::string name = saved->filename().string();
    EXPECT_TRUE(name == "Radio " + record::time_stamp(before) + ".wav" ||
                name == "Radio " + record::time_stamp(after) + ".wav")
        << name;
}

}  // namespace
}  // namespace sm

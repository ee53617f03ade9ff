#include "core/media/decode.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

#include "core/media/latm.hpp"
#include "tests/support/byte_sources.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace sm {
namespace {

using test::memory_source;

struct Decoded {
    std::vector<float> samples;
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::string codec;
    ContainerFormat format{};
    std::vector<std::string> titles;
};

Result<Decoded> decode_all(std::vector<std::uint8_t> bytes, std::optional<std::string> hint = std::nullopt,
                           std::size_t chunk = 4096) {
    auto dec = Decoder::open(memory_source(std::move(bytes), chunk), std::move(hint), false);
    if (!dec) return fail(dec.error());
    Decoded d;
    for (;;) {
        auto more = dec->decode_next(d.samples);
        if (!more) return fail(more.error());
        if (auto t = dec->tag_title()) d.titles.push_back(*t);
        if (!*more) break;
        d.rate = dec->sample_rate();
        d.channels = dec->channels();
    }
    d.codec = std::string(dec->codec_name());
    d.format = dec->format();
    return d;
}

// The fixtures are made once for the whole program.
class DecodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = new test::TempDir(); }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::vector<std::uint8_t> tone(const std::string& name, const std::vector<std::string>& args,
                                          int rate = 44100, int channels = 2, int freq = 1000, double seconds = 2.0) {
        auto path = *dir_ / name;
        if (!std::filesystem::exists(path)) {
            EXPECT_TRUE(test::make_tone(path, args, seconds, freq, rate, channels)) << name;
        }
        return test::read_bytes(path);
    }
    static std::vector<std::uint8_t> made(const std::string& name, const std::vector<std::string>& args) {
        auto path = *dir_ / name;
        std::vector<std::string> full = args;
        full.push_back(path.string());
        EXPECT_TRUE(test::run_ffmpeg(full)) << name;
        return test::read_bytes(path);
    }
    static test::TempDir* dir_;
};
test::TempDir* DecodeTest::dir_ = nullptr;

struct FormatCase {
    const char* file;
    std::vector<std::string> args;
    std::optional<std::string> hint;
    int rate;
    int channels;
    const char* codec;
    ContainerFormat format;
};

TEST_F(DecodeTest, EachFormatDecodesToTheTone) {
    const std::vector<FormatCase> cases = {
        {"t.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, "mp3", 44100, 2, "MP3", ContainerFormat::MpegAudio},
        {"t.mp2", {"-c:a", "mp2", "-b:a", "192k", "-f", "mp2"}, std::nullopt, 48000, 2, "MP2",
         ContainerFormat::MpegAudio},
        {"mono.mp2", {"-c:a", "mp2", "-b:a", "96k", "-f", "mp2"}, std::nullopt, 44100, 1, "MP2",
         ContainerFormat::MpegAudio},
        {"t.aac", {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}, "aac", 44100, 2, "AAC", ContainerFormat::Adts},
        {"t.m4a", {"-c:a", "aac", "-movflags", "+faststart"}, "mp4", 44100, 2, "AAC", ContainerFormat::Mp4},
        {"frag.mp4", {"-c:a", "aac", "-movflags", "frag_keyframe+empty_moov", "-f", "mp4"}, std::nullopt, 48000, 2,
         "AAC", ContainerFormat::Mp4},
        {"t.ogg", {"-c:a", "libvorbis"}, "ogg", 44100, 2, "Vorbis", ContainerFormat::Ogg},
        {"t.opus", {"-c:a", "libopus", "-b:a", "96k"}, std::nullopt, 48000, 2, "Opus", ContainerFormat::Ogg},
        {"t.flac", {"-c:a", "flac"}, "flac", 44100, 2, "FLAC", ContainerFormat::Flac},
        {"t.ac3", {"-c:a", "ac3", "-b:a", "192k", "-f", "ac3"}, "ac3", 48000, 2, "AC-3", ContainerFormat::Ac3},
        {"t.eac3", {"-c:a", "eac3", "-b:a", "192k", "-f", "eac3"}, std::nullopt, 48000, 2, "E-AC-3",
         ContainerFormat::Ac3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto bytes = tone(c.file, c.args, c.rate, c.channels);
        // Network-sized chunks, and the hint the stream would give.
        auto d = decode_all(bytes, c.hint, 1400);
        ASSERT_TRUE(d) << d.error().fmt();
        EXPECT_EQ(d->codec, c.codec);
        EXPECT_EQ(d->format, c.format);
        EXPECT_EQ(d->rate, std::uint32_t(c.rate));
        EXPECT_EQ(d->channels, std::uint32_t(c.channels));
        const double seconds = double(d->samples.size() / 2) / c.rate;
        EXPECT_NEAR(seconds, 2.0, 0.1);
        for (int ch = 0; ch < 2; ++ch) {
            // lavfi's sine has amplitude 1/8; lossy codecs keep it within a few percent.
            EXPECT_NEAR(test::tone_level(d->samples, ch, c.rate, 1000), 0.125, 0.02) << "channel " << ch;
            EXPECT_LT(test::tone_level(d->samples, ch, c.rate, 3000), 0.005) << "channel " << ch;
        }
    }
}

TEST_F(DecodeTest, SamplesMatchFFmpegsOwnDecodeExactly) {
    // Nothing lost, repeated or reordered between open, the first step and
    // the rest, for lossless and lossy codecs and for our own AC-3 reader.
    struct Case {
        const char* file;
        std::vector<std::string> args;
        int rate;
        int channels;
        std::size_t extra_frames;  // what ffmpeg trims and we keep
    } cases[] = {
        {"t.flac", {"-c:a", "flac"}, 44100, 2, 0},
        {"mono.flac", {"-c:a", "flac", "-sample_fmt", "s32"}, 44100, 1, 0},
        // The end padding that the LAME header of a file announces: live
        // streams carry no such header.
        {"t.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 44100, 2, 1152},
        {"t.ac3", {"-c:a", "ac3", "-b:a", "192k", "-f", "ac3"}, 48000, 2, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto bytes = tone(c.file, c.args, c.rate, c.channels);
        auto raw = *dir_ / (std::string(c.file) + ".f32");
        ASSERT_TRUE(test::run_ffmpeg({"-i", (*dir_ / c.file).string(), "-f", "f32le", raw.string()}));
        auto peer_bytes = test::read_bytes(raw);
        std::vector<float> peer(peer_bytes.size() / 4);
        std::memcpy(peer.data(), peer_bytes.data(), peer.size() * 4);
        const std::size_t frames = peer.size() / std::size_t(c.channels);
        auto d = decode_all(bytes, std::nullopt, 999);
        ASSERT_TRUE(d) << d.error().fmt();
        ASSERT_GE(d->samples.size() / 2, frames);
        EXPECT_LE(d->samples.size() / 2 - frames, c.extra_frames);
        std::size_t first_diff = 0;
        for (; first_diff < frames; ++first_diff) {
            const float l = peer[first_diff * std::size_t(c.channels)];
            const float r = peer[first_diff * std::size_t(c.channels) + std::size_t(c.channels - 1)];
            if (d->samples[2 * first_diff] != l || d->samples[2 * first_diff + 1] != r) break;
        }
        EXPECT_EQ(first_diff, frames) << "first difference at frame " << first_diff;
    }
}

TEST_F(DecodeTest, LatmRepackedIntoAdtsDecodesToTheTone) {
    auto loas = made("t.latm", {"-f", "lavfi", "-i", "aevalsrc=0.125*sin(1000*2*PI*t)|0.125*sin(1000*2*PI*t):s=48000:d=2",
                                "-c:a", "aac", "-b:a", "128k", "-f", "latm"});
    ASSERT_FALSE(loas.empty());
    LatmRepacker repacker;
    std::vector<std::uint8_t> adts;
    // As a demultiplexer would hand it over: in transport-packet-sized pieces.
    for (std::size_t i = 0; i < loas.size(); i += 184)
        repacker.push(std::span(loas).subspan(i, std::min<std::size_t>(184, loas.size() - i)), adts);
    ASSERT_GT(adts.size(), 1000u);
    EXPECT_EQ(adts[0], 0xFF);
    EXPECT_EQ(adts[1], 0xF1);
    auto d = decode_all(adts, "aac");
    ASSERT_TRUE(d) << d.error().fmt();
    EXPECT_EQ(d->codec, "AAC");
    EXPECT_EQ(d->format, ContainerFormat::Adts);
    EXPECT_EQ(d->rate, 48000u);
    EXPECT_NEAR(double(d->samples.size() / 2) / 48000.0, 2.0, 0.1);
    EXPECT_NEAR(test::tone_level(d->samples, 0, 48000, 1000), 0.125, 0.02);
}

// Counts what the decoder has read, to see how much opening a stream needs.
class CountingSource final : public ByteSource {
public:
    CountingSource(std::vector<std::uint8_t> b, std::size_t* count) : inner_(std::move(b), 1400), count_(count) {}
    Result<std::size_t> read(std::span<std::uint8_t> dest) override {
        auto n = inner_.read(dest);
        if (n) *count_ += *n;
        return n;
    }

private:
    test::MemorySource inner_;
    std::size_t* count_;
};

TEST_F(DecodeTest, JoiningMidStreamStartsAfterASmallRead) {
    // A live stream is joined anywhere: in the middle of a frame, without a hint.
    struct Case {
        const char* file;
        std::vector<std::string> args;
        int rate;
    } cases[] = {
        {"t.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 44100},
        {"t.aac", {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}, 44100},
        {"t.mp2", {"-c:a", "mp2", "-b:a", "192k", "-f", "mp2"}, 48000},
        {"t.ac3", {"-c:a", "ac3", "-b:a", "192k", "-f", "ac3"}, 48000},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto bytes = tone(c.file, c.args, c.rate);
        bytes.erase(bytes.begin(), bytes.begin() + 1001);
        std::size_t read_at_open = 0;
        auto dec = Decoder::open(std::make_unique<CountingSource>(bytes, &read_at_open), std::nullopt, false);
        ASSERT_TRUE(dec) << dec.error().fmt();
        EXPECT_LT(read_at_open, 8u * 1024);
        std::vector<float> out;
        while (*dec->decode_next(out)) {
        }
        EXPECT_GT(double(out.size() / 2) / c.rate, 1.9);
        EXPECT_NEAR(test::tone_level(out, 0, c.rate, 1000), 0.125, 0.02);
    }
}

TEST_F(DecodeTest, OpenFailures) {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> noise(64 * 1024);
    for (auto& b : noise) b = std::uint8_t(rng());
    auto wav = tone("t.wav", {"-c:a", "pcm_s16le"});

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::optional<std::string> hint;
        const char* error;
    } cases[] = {
        {"empty", {}, std::nullopt, "No data"},
        {"random bytes", noise, std::nullopt, "Unsupported format"},
        {"random bytes with an mp3 hint", noise, "mp3", "Unsupported format"},
        {"a container we do not read", wav, std::nullopt, "Unsupported format"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = Decoder::open(memory_source(c.bytes), c.hint, true);
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error().kind(), ErrorKind::Decode);
        EXPECT_EQ(d.error().fmt(), c.error);
    }

    // The first read failing is the source's own input/output error.
    auto broken = Decoder::open(std::make_unique<test::MemorySource>(std::vector<std::uint8_t>{1, 2, 3}, 1, 0),
                                std::nullopt, false);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), ErrorKind::Io);
    EXPECT_EQ(broken.error().fmt(), Error::io_errno(ECONNRESET).fmt());

    // Headers but no audio: a FLAC stream cut where its first frame begins.
    auto flac = tone("t.flac", {"-c:a", "flac"});
    std::size_t first_frame = 42;
    while (first_frame + 1 < flac.size() && !(flac[first_frame] == 0xFF && flac[first_frame + 1] == 0xF8)) ++first_frame;
    std::vector<std::uint8_t> headers(flac.begin(), flac.begin() + std::ptrdiff_t(first_frame));
    auto none = Decoder::open(memory_source(headers), std::nullopt, false);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().fmt(), "No data");
}

TEST_F(DecodeTest, ASourceFailingMidwayEndsWithItsErrorNotAsTheEnd) {
    struct Case {
        const char* file;
        std::vector<std::string> args;
        int rate;
    } cases[] = {
        {"t.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 44100},
        {"tap.ogg", {"-c:a", "libvorbis"}, 44100},
        {"t.ac3", {"-c:a", "ac3", "-b:a", "192k", "-f", "ac3"}, 48000},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = c.file;
        auto bytes = tone(file, c.args, c.rate, 2, 1000, file == "tap.ogg" ? 20.0 : 2.0);
        const std::size_t size = bytes.size();
        auto dec = Decoder::open(std::make_unique<test::MemorySource>(std::move(bytes), 1000, size * 2 / 3),
                                 std::nullopt, true);
        ASSERT_TRUE(dec) << dec.error().fmt();
        std::vector<float> out;
        Result<bool> step = true;
        while (step && *step) step = dec->decode_next(out);
        ASSERT_FALSE(step);
        EXPECT_EQ(step.error().fmt(), Error::io_errno(ECONNRESET).fmt());
        EXPECT_GT(out.size(), 0u);
    }
}

TEST_F(DecodeTest, RefusedCodecsFailWhenTheirDecoderIsMade) {
    // ALAC in MP4, and MPEG Layer I (hand-made silent 48 kHz mono frames of 32 bytes).
    auto alac = tone("alac.m4a", {"-c:a", "alac", "-movflags", "+faststart"});
    std::vector<std::uint8_t> layer1;
    for (int i = 0; i < 200; ++i) {
        const std::uint8_t frame[32] = {0xFF, 0xFF, 0x14, 0xC0};
        layer1.insert(layer1.end(), std::begin(frame), std::end(frame));
    }
    for (auto* bytes : {&alac, &layer1}) {
        auto d = Decoder::open(memory_source(*bytes), std::nullopt, false);
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error().kind(), ErrorKind::Decode);
        EXPECT_TRUE(d.error().fmt().starts_with("unsupported feature: ")) << d.error().fmt();
    }
}

TEST_F(DecodeTest, CorruptFramesInTheMiddleAreSkipped) {
    for (const char* file : {"t.mp3", "t.mp2"}) {
        SCOPED_TRACE(file);
        auto bytes = std::string(file) == "t.mp3" ? tone(file, {"-c:a", "libmp3lame", "-b:a", "128k"})
                                                  : tone(file, {"-c:a", "mp2", "-b:a", "192k", "-f", "mp2"}, 48000);
        std::mt19937 rng(3);
        const std::size_t at = bytes.size() / 2;
        for (std::size_t i = at; i < at + 1500; ++i) bytes[i] = std::uint8_t(rng());
        auto d = decode_all(bytes);
        ASSERT_TRUE(d) << d.error().fmt();
        const double seconds = double(d->samples.size() / 2) / d->rate;
        // A handful of frames are lost (MP3 frames lean on their neighbours'
        // data), nothing more; the tone goes on after them.
        EXPECT_GT(seconds, 1.75);
        EXPECT_LT(seconds, 2.0);
        std::span<const float> tail(d->samples.end() - 2 * d->rate / 2, d->samples.end() - 2 * d->rate / 10);
        EXPECT_NEAR(test::tone_level(tail, 0, d->rate, 1000), 0.125, 0.02);
    }
}

TEST_F(DecodeTest, SurroundGivesTheFirstTwoChannels) {
    const std::string src =
        "aevalsrc=0.1*sin(1000*2*PI*t)|0.1*sin(1500*2*PI*t)|0.1*sin(2000*2*PI*t)|0.1*sin(250*2*PI*t)|"
        "0.1*sin(3000*2*PI*t)|0.1*sin(3500*2*PI*t):c=5.1:s=48000:d=1";
    struct Case {
        const char* file;
        std::vector<std::string> codec;
        std::uint32_t channels;  // as the decoder reports them
        bool downmixed;          // AC-3's frame decoder mixes down itself
    } cases[] = {
        {"s51.flac", {"-c:a", "flac"}, 6, false},
        {"s51.aac", {"-c:a", "aac", "-b:a", "384k", "-f", "adts"}, 6, false},
        {"s51.ac3", {"-c:a", "ac3", "-b:a", "448k", "-f", "ac3"}, 2, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args = {"-f", "lavfi", "-i", src};
        args.insert(args.end(), c.codec.begin(), c.codec.end());
        auto d = decode_all(made(c.file, args));
        ASSERT_TRUE(d) << d.error().fmt();
        EXPECT_EQ(d->channels, c.channels);
        const double l1000 = test::tone_level(d->samples, 0, 48000, 1000);
        const double r1500 = test::tone_level(d->samples, 1, 48000, 1500);
        EXPECT_GT(l1000, 0.03);
        EXPECT_GT(r1500, 0.03);
        EXPECT_LT(test::tone_level(d->samples, 0, 48000, 1500), 0.005);
        EXPECT_LT(test::tone_level(d->samples, 1, 48000, 1000), 0.005);
        if (!c.downmixed) {
            // The other channels are dropped, not mixed in.
            EXPECT_NEAR(l1000, 0.1, 0.01);
            for (int ch = 0; ch < 2; ++ch)
                for (double f : {2000.0, 3000.0, 3500.0})
                    EXPECT_LT(test::tone_level(d->samples, ch, 48000, f), 0.005) << f;
        } else {
            // A downmix brings the centre into both sides.
            EXPECT_GT(test::tone_level(d->samples, 0, 48000, 2000), 0.01);
        }
    }
}

TEST_F(DecodeTest, Mp2SwitchingFromStereoToMonoGoesOn) {
    auto stereo = tone("sw2.mp2", {"-c:a", "mp2", "-b:a", "192k", "-f", "mp2"}, 48000, 2, 1000, 1.0);
    auto mono = tone("sw1.mp2", {"-c:a", "mp2", "-b:a", "96k", "-f", "mp2"}, 48000, 1, 2000, 1.0);
    std::vector<std::uint8_t> joined = stereo;
    joined.insert(joined.end(), mono.begin(), mono.end());
    auto dec = Decoder::open(memory_source(joined), std::nullopt, false);
    ASSERT_TRUE(dec) << dec.error().fmt();
    std::vector<float> first, second;
    std::map<std::uint32_t, int> channel_steps;
    for (;;) {
        std::vector<float> step;
        auto more = dec->decode_next(step);
        ASSERT_TRUE(more);
        if (!*more) break;
        ++channel_steps[dec->channels()];
        auto& into = dec->channels() == 2 ? first : second;
        into.insert(into.end(), step.begin(), step.end());
    }
    EXPECT_GT(channel_steps[2], 30);
    EXPECT_GT(channel_steps[1], 30);
    EXPECT_NEAR(test::tone_level(first, 0, 48000, 1000), 0.125, 0.02);
    EXPECT_NEAR(test::tone_level(second, 0, 48000, 2000), 0.125, 0.02);
    for (std::size_t i = 0; i < second.size(); i += 2) ASSERT_EQ(second[i], second[i + 1]);
}

TEST_F(DecodeTest, ChainedOggGivesEachLinksTitle) {
    const auto link = [&](const std::string& name, std::vector<std::string> tags) {
        std::vector<std::string> args = {"-c:a", "libvorbis"};
        for (auto& t : tags) {
            args.push_back("-metadata");
            args.push_back(t);
        }
        return tone(name, args, 44100, 2, 1000, 1.0);
    };
    std::vector<std::vector<std::uint8_t>> links = {
        link("l1.ogg", {"title=Song One", "artist=Artist One"}),
        link("l2.ogg", {"title=Song Two"}),
        link("l3.ogg", {"artist=Only An Artist"}),
        link("l4.ogg", {"title=  ", "artist=Blank Title"}),
        link("l5.ogg", {"TITLE=Song Five", "Artist=Artist Five"}),
        link("l6.ogg", {"title=Song Six", "artist= "}),
    };
    std::vector<std::uint8_t> chain;
    for (auto& l : links) chain.insert(chain.end(), l.begin(), l.end());
    auto d = decode_all(chain, "ogg");
    ASSERT_TRUE(d) << d.error().fmt();
    EXPECT_EQ(d->titles, (std::vector<std::string>{"Artist One - Song One", "Song Two", "Artist Five - Song Five",
                                                   "Song Six"}));
    // Every link decodes: six seconds of the tone.
    EXPECT_NEAR(double(d->samples.size() / 2) / 44100.0, 6.0, 0.15);
    EXPECT_NEAR(test::tone_level(d->samples, 1, 44100, 1000), 0.125, 0.02);

    // Opus links bring new headers of their own.
    auto opus1 = tone("o1.opus", {"-c:a", "libopus", "-metadata", "title=First", "-metadata", "artist=A"}, 48000, 2,
                      1000, 1.0);
    auto opus2 = tone("o2.opus", {"-c:a", "libopus", "-ac", "1", "-metadata", "title=Second"}, 48000, 1, 1000, 1.0);
    std::vector<std::uint8_t> opus = opus1;
    opus.insert(opus.end(), opus2.begin(), opus2.end());
    auto o = decode_all(opus);
    ASSERT_TRUE(o) << o.error().fmt();
    EXPECT_EQ(o->titles, (std::vector<std::string>{"A - First", "Second"}));
    EXPECT_EQ(o->channels, 1u);
    EXPECT_NEAR(double(o->samples.size() / 2) / 48000.0, 2.0, 0.1);

    // Tags of other containers are never read.
    auto mp3 = tone("tagged.mp3", {"-c:a", "libmp3lame", "-metadata", "title=Not Read", "-metadata", "artist=X"});
    auto m = decode_all(mp3);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->titles.empty());
}

TEST_F(DecodeTest, TapHandsOutTheSourceBytesInOrderOnce) {
    struct Case {
        const char* file;
        std::vector<std::string> args;
    } cases[] = {
        {"t.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
        {"tap.ogg", {"-c:a", "libvorbis"}},  // long enough for several Ogg pages
        {"t.ac3", {"-c:a", "ac3", "-b:a", "192k", "-f", "ac3"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = c.file;
        auto bytes = tone(file, c.args, file == "t.ac3" ? 48000 : 44100, 2, 1000, file == "tap.ogg" ? 20.0 : 2.0);
        auto dec = Decoder::open(memory_source(bytes, 700), std::nullopt, true);
        ASSERT_TRUE(dec) << dec.error().fmt();
        std::vector<std::uint8_t> taken;
        std::vector<float> out;
        bool handed_out_midway = false;
        for (;;) {
            auto more = dec->decode_next(out);
            ASSERT_TRUE(more);
            auto chunk = dec->take_consumed();
            taken.insert(taken.end(), chunk.begin(), chunk.end());
            ASSERT_LE(taken.size(), bytes.size());
            ASSERT_TRUE(std::equal(taken.begin(), taken.end(), bytes.begin()));
            if (!*more) break;
            // The tap lags the decoder by little: never the whole stream before the end.
            if (!taken.empty() && taken.size() < bytes.size() * 3 / 4) handed_out_midway = true;
        }
        EXPECT_TRUE(handed_out_midway);
        EXPECT_EQ(taken.size(), bytes.size());
        EXPECT_TRUE(dec->take_consumed().empty());
    }
    // Without the tap nothing is kept.
    auto dec = Decoder::open(memory_source(tone("t.mp3", {})), std::nullopt, false);
    ASSERT_TRUE(dec);
    std::vector<float> out;
    ASSERT_TRUE(dec->decode_next(out));
    EXPECT_TRUE(dec->take_consumed().empty());
}

TEST_F(DecodeTest, CountersFollowTheDecodedAudio) {
    auto bytes = tone("t.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"});
    auto dec = Decoder::open(memory_source(bytes), std::nullopt, false);
    ASSERT_TRUE(dec);
    EXPECT_EQ(dec->sample_rate(), 44100u);  // known from the audio decoded while opening
    std::vector<float> out;
    while (*dec->decode_next(out)) {
    }
    EXPECT_NEAR(dec->seconds_total(), double(out.size() / 2) / 44100.0, 1e-6);
    const double kbps = double(dec->bytes_total()) * 8.0 / dec->seconds_total() / 1000.0;
    EXPECT_NEAR(kbps, 128.0, 3.0);
}

TEST(StreamInfoText, Texts) {
    struct Case {
        std::uint32_t rate;
        const char* text;
    } rates[] = {{48000, "48 kHz"}, {44100, "44.1 kHz"}, {22050, "22.1 kHz"},
                 {11025, "11 kHz"}, {8000, "8 kHz"},     {88200, "88.2 kHz"}};
    for (auto& r : rates) EXPECT_EQ((StreamInfo{"MP3", std::nullopt, r.rate, 2}.rate_text()), r.text);

    struct Line {
        StreamInfo info;
        const char* text;
    } lines[] = {
        {{"MP3", 128, 44100, 2}, "MP3, 128 kbps, 44.1 kHz, stereo"},
        {{"AAC", std::nullopt, 48000, 6}, "AAC, 48 kHz, 6 channels"},
        {{"Opus", std::nullopt, 0, 0}, "Opus"},
        {{"", 64, 0, 1}, ", 64 kbps, mono"},
    };
    for (auto& l : lines) EXPECT_EQ(l.info.describe(), l.text);
    EXPECT_EQ((StreamInfo{"x", std::nullopt, 0, 0}.channels_text()), std::nullopt);
}

}  // namespace
}  // namespace sm

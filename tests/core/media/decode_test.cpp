// The Decoder on ffmpeg-made files: every format to the tone (sample-exact against ffmpeg),
// open failures, corrupt frames, mid-stream joins, chained Ogg titles, the tap and counters.

#include "core/media/decode.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>

#include "core/media/latm.hpp"
#include "tests/support/byte_sources.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace sm {
namespace {

using test::memory_source;

// samples is the interleaved output of every step. rate and channels come from the last step that
// returned audio, and titles collects each title surfaced along the way.
struct Decoded {
    std::vector<float> samples;
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::string codec;
    ContainerFormat format{};
    std::vector<std::string> titles;
};

// The third Decoder::open argument turns the tap on; it is off here. The source hands out at most
// `chunk` bytes per read, so callers can force frames to split at odd places.
Result<Decoded> decode_all(std::vector<std::uint8_t> bytes, std::optional<std::string> hint = std::nullopt,
                           std::size_t chunk = 4096) {
    auto dec = Decoder::open(memory_source(std::move(bytes), chunk), std::move(hint), false);
    if (!dec) return fail(dec.error());
    Decoded d;
    for (;;) {
        auto more = dec->decode_next(d.samples);
        if (!more) return fail(more.error());
        // The title is checked before the end test, so a title surfaced on the final step is still
        // kept.
        if (auto t = dec->tag_title()) d.titles.push_back(*t);
        if (!*more) break;
        // Only steps that return true update rate and channels; the closing false step leaves the
        // last values.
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
    // One temporary directory serves the whole suite, and tone() reuses a file once it exists. A
    // name must therefore always be made with the same arguments, because a later call with other
    // arguments gets the first file.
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
    // Runs ffmpeg on every call, with the output path appended as the last argument; nothing is
    // cached.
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

// Each case is 2 s of a 1000 Hz tone, fed in 1400-byte reads with the container hint the stream
// would carry.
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
        // Output is treated as two interleaved channels even for mono sources, hence the division
        // by 2 and the loop over both channels.
        const double seconds = double(d->samples.size() / 2) / c.rate;
        EXPECT_NEAR(seconds, 2.0, 0.1);
        for (int ch = 0; ch < 2; ++ch) {
            // lavfi's sine has amplitude 1/8; lossy codecs keep it within a few percent.
            EXPECT_NEAR(test::tone_level(d->samples, ch, c.rate, 1000), 0.125, 0.02) << "channel " << ch;
            // 3000 Hz must be near silent, so broadband noise cannot pass the 1000 Hz level check.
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
        // ffmpeg's own decode goes to raw little-endian 32-bit floats beside the source file.
        auto raw = *dir_ / (std::string(c.file) + ".f32");
        ASSERT_TRUE(test::run_ffmpeg({"-i", (*dir_ / c.file).string(), "-f", "f32le", raw.string()}));
        auto peer_bytes = test::read_bytes(raw);
        std::vector<float> peer(peer_bytes.size() / 4);
        std::memcpy(peer.data(), peer_bytes.data(), peer.size() * 4);
        // peer holds c.channels values per frame, so frames is the number of sample frames ffmpeg
        // produced.
        const std::size_t frames = peer.size() / std::size_t(c.channels);
        // 999-byte reads split frames at different points than the 1400 used elsewhere.
        auto d = decode_all(bytes, std::nullopt, 999);
        ASSERT_TRUE(d) << d.error().fmt();
        ASSERT_GE(d->samples.size() / 2, frames);
        // Ours may be longer than ffmpeg's, but only by the trimmed tail, e.g. at most 1152 frames
        // for MP3.
        EXPECT_LE(d->samples.size() / 2 - frames, c.extra_frames);
        std::size_t first_diff = 0;
        // Compares our left with peer channel 0 and our right with the last peer channel. For
        // mono, channels - 1 is 0, so both sides of frame k are compared with peer[k]. The loop
        // stops at the first mismatch.
        for (; first_diff < frames; ++first_diff) {
            const float l = peer[first_diff * std::size_t(c.channels)];
            const float r = peer[first_diff * std::size_t(c.channels) + std::size_t(c.channels - 1)];
            if (d->samples[2 * first_diff] != l || d->samples[2 * first_diff + 1] != r) break;
        }
        EXPECT_EQ(first_diff, frames) << "first difference at frame " << first_diff;
    }
}

TEST_F(DecodeTest, LatmRepackedIntoAdtsDecodesToTheTone) {
    // A 2 s, 48 kHz stereo tone of amplitude 0.125, encoded as AAC in LATM.
    auto loas = made("t.latm", {"-f", "lavfi", "-i", "aevalsrc=0.125*sin(1000*2*PI*t)|0.125*sin(1000*2*PI*t):s=48000:d=2",
                                "-c:a", "aac", "-b:a", "128k", "-f", "latm"});
    ASSERT_FALSE(loas.empty());
    LatmRepacker repacker;
    std::vector<std::uint8_t> adts;
    // As a demultiplexer would hand it over: in transport-packet-sized pieces.
    for (std::size_t i = 0; i < loas.size(); i += 184)
        repacker.push(std::span(loas).subspan(i, std::min<std::size_t>(184, loas.size() - i)), adts);
    // The repacked stream must start with an ADTS sync word with the MPEG-4 and no-CRC bits (0xFF
    // 0xF1).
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

// Dropping 1001 bytes makes the stream start inside a frame. Opening must read less than 8 KiB,
// and the rest must still give over 1.9 s of the tone.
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
    // The fixed seed makes the 64 KiB of noise the same on every run.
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
        // The tap is on here, and still every case fails at open with a Decode error carrying the
        // exact text.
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
    // 42 bytes cover FLAC's "fLaC" marker, a metadata block header and the 34-byte STREAMINFO. The
    // scan looks for the 0xFF 0xF8 frame sync after them, stopping one byte short of the end if
    // none is found.
    std::size_t first_frame = 42;
    while (first_frame + 1 < flac.size() && !(flac[first_frame] == 0xFF && flac[first_frame + 1] == 0xF8)) ++first_frame;
    std::vector<std::uint8_t> headers(flac.begin(), flac.begin() + std::ptrdiff_t(first_frame));
    // Keeping only the bytes before the first frame leaves headers with no audio, which must fail
    // as "No data".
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
        // The Ogg case is 20 s long so the failure lands after several pages.
        auto bytes = tone(file, c.args, c.rate, 2, 1000, file == "tap.ogg" ? 20.0 : 2.0);
        const std::size_t size = bytes.size();
        // Reads of 1000 bytes, failing once two thirds of the bytes have been served, with the tap
        // on.
        auto dec = Decoder::open(std::make_unique<test::MemorySource>(std::move(bytes), 1000, size * 2 / 3),
                                 std::nullopt, true);
        ASSERT_TRUE(dec) << dec.error().fmt();
        std::vector<float> out;
        // Starting at true enters the loop. The loop stops on an error or on false, and only an
        // error may end it.
        Result<bool> step = true;
        while (step && *step) step = dec->decode_next(out);
        ASSERT_FALSE(step);
        EXPECT_EQ(step.error().fmt(), Error::io_errno(ECONNRESET).fmt());
        // Audio decoded before the failure must still have been handed out.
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
    // Both must fail at open with a Decode error whose text starts with the unsupported-feature
    // prefix.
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
        // 1500 bytes from the midpoint are overwritten with seeded noise.
        const std::size_t at = bytes.size() / 2;
        for (std::size_t i = at; i < at + 1500; ++i) bytes[i] = std::uint8_t(rng());
        auto d = decode_all(bytes);
        ASSERT_TRUE(d) << d.error().fmt();
        const double seconds = double(d->samples.size() / 2) / d->rate;
        // A handful of frames are lost (MP3 frames lean on their neighbours'
        // data), nothing more; the tone goes on after them.
        EXPECT_GT(seconds, 1.75);
        EXPECT_LT(seconds, 2.0);
        // With samples in stereo pairs, this window spans from 0.5 s to 0.1 s before the end. At
        // 44100 it starts 44100 floats before the end and stops 8820 floats before it.
        std::span<const float> tail(d->samples.end() - 2 * d->rate / 2, d->samples.end() - 2 * d->rate / 10);
        EXPECT_NEAR(test::tone_level(tail, 0, d->rate, 1000), 0.125, 0.02);
    }
}

TEST_F(DecodeTest, SurroundGivesTheFirstTwoChannels) {
    // Six channels, each carrying its own frequency in order: 1000, 1500, 2000, 250, 3000, 3500
    // Hz.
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
        // Output left must carry only channel 0's 1000 Hz and output right only channel 1's 1500
        // Hz.
        const double l1000 = test::tone_level(d->samples, 0, 48000, 1000);
        const double r1500 = test::tone_level(d->samples, 1, 48000, 1500);
        EXPECT_GT(l1000, 0.03);
        EXPECT_GT(r1500, 0.03);
        EXPECT_LT(test::tone_level(d->samples, 0, 48000, 1500), 0.005);
        EXPECT_LT(test::tone_level(d->samples, 1, 48000, 1000), 0.005);
        // Without a downmix, left keeps its full 0.1 amplitude, and the 2000, 3000 and 3500 Hz
        // channels are absent from both sides.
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
    // One second of 1000 Hz stereo is joined to one second of 2000 Hz mono; the decoder must go on
    // across the switch.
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
        // channels() read after each step reflects that step's audio, so each step is filed under
        // the layout it was decoded with.
        ++channel_steps[dec->channels()];
        auto& into = dec->channels() == 2 ? first : second;
        into.insert(into.end(), step.begin(), step.end());
    }
    EXPECT_GT(channel_steps[2], 30);
    EXPECT_GT(channel_steps[1], 30);
    EXPECT_NEAR(test::tone_level(first, 0, 48000, 1000), 0.125, 0.02);
    EXPECT_NEAR(test::tone_level(second, 0, 48000, 2000), 0.125, 0.02);
    // The mono part comes out with equal left and right samples.
    for (std::size_t i = 0; i < second.size(); i += 2) ASSERT_EQ(second[i], second[i + 1]);
}

TEST_F(DecodeTest, ChainedOggGivesEachLinksTitle) {
    // Builds a 1 s Vorbis link, passing each tag as a -metadata argument.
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
    // From these cases, a title with an artist gives "artist - title", and a title alone gives the
    // title. No title, or a title of spaces, gives no entry, and a blank artist is dropped. Keys
    // match regardless of case (TITLE, Artist).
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
    // The second Opus link is mono, and channels reports the last link's count.
    EXPECT_EQ(o->titles, (std::vector<std::string>{"A - First", "Second"}));
    EXPECT_EQ(o->channels, 1u);
    EXPECT_NEAR(double(o->samples.size() / 2) / 48000.0, 2.0, 0.1);

    // Tags of other containers are never read.
    auto mp3 = tone("tagged.mp3", {"-c:a", "libmp3lame", "-metadata", "title=Not Read", "-metadata", "artist=X"});
    auto m = decode_all(mp3);
    ASSERT_TRUE(m);
    // The MP3 carries title and artist tags, but no title surfaces.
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
        // 700-byte reads with the tap on. The AC-3 file is made at 48 kHz, and the Ogg file runs
        // 20 s to span several pages.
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
            // What the tap has handed out so far must always be a prefix of the source, never
            // longer than it.
            ASSERT_LE(taken.size(), bytes.size());
            ASSERT_TRUE(std::equal(taken.begin(), taken.end(), bytes.begin()));
            if (!*more) break;
            // The tap lags the decoder by little: never the whole stream before the end.
            if (!taken.empty() && taken.size() < bytes.size() * 3 / 4) handed_out_midway = true;
        }
        EXPECT_TRUE(handed_out_midway);
        // At the end every source byte has been handed out exactly once, and a further take yields
        // nothing.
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
    // The rate is known right after open, before any decode_next call.
    EXPECT_EQ(dec->sample_rate(), 44100u);  // known from the audio decoded while opening
    std::vector<float> out;
    while (*dec->decode_next(out)) {
    }
    // seconds_total must equal the stereo frames handed out divided by 44100.
    EXPECT_NEAR(dec->seconds_total(), double(out.size() / 2) / 44100.0, 1e-6);
    // Bytes read times 8, over seconds, in kbit/s: for example 32000 bytes over 2 s gives 128.
    const double kbps = double(dec->bytes_total()) * 8.0 / dec->seconds_total() / 1000.0;
    EXPECT_NEAR(kbps, 128.0, 3.0);
}

// Joining a live ADTS stream lands anywhere in a frame: false frame headers
// that the codec refuses come before the first real one, and are passed over.
TEST_F(DecodeTest, AdtsJoinedAtAnyOffsetPlays) {
    const double duration = 3.0;
    auto bytes = tone("join.aac", {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}, 44100, 2, 1000, duration);
    std::mt19937 rng(1717);
    for (int i = 0; i < 64; ++i) {
        // 64 seeded cut points in the first half of a 3 s stream, alternating between the aac hint
        // and no hint.
        const std::size_t at = rng() % (bytes.size() / 2);
        SCOPED_TRACE("cut at " + std::to_string(at));
        std::vector<std::uint8_t> cut(bytes.begin() + std::ptrdiff_t(at), bytes.end());
        auto d = decode_all(cut, i % 2 ? std::optional<std::string>("aac") : std::nullopt, 4096);
        ASSERT_TRUE(d) << d.error().fmt();
        // Everything after the first whole frame, give or take a few frames.
        const double rest = duration * double(cut.size()) / double(bytes.size());
        EXPECT_GT(double(d->samples.size() / 2) / 44100.0, rest - 0.15);
        EXPECT_NEAR(test::tone_level(d->samples, 1, 44100, 1000), 0.125, 0.02);
    }
}

// An ADTS frame that FFmpeg's AAC decoder refuses as not implemented: a
// program config element with 17 single channels.
std::vector<std::uint8_t> refused_adts_frame() {
    // Seven bytes are reserved for the ADTS header. put writes the low n bits of v, most
    // significant first, pushing each completed byte after those seven.
    std::vector<std::uint8_t> out(7);
    std::uint32_t acc = 0;
    int bits = 0;
    const auto put = [&](std::uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc = (acc << 1) | ((v >> i) & 1);
            if (++bits == 8) {
                out.push_back(std::uint8_t(acc));
                acc = 0;
                bits = 0;
            }
        }
    };
    put(5, 3);                                        // a program config element
    put(0, 4), put(1, 2), put(4, 4);                  // tag, AAC LC, 44.1 kHz
    put(15, 4), put(2, 4), put(0, 4), put(0, 2), put(0, 3), put(0, 4);  // front, side, back, lfe, data, cc
    put(0, 3);                                        // no mixdowns
    // 15 front and 2 side elements make the 17. Each is a single channel (flag 0) with tag i % 16,
    // because a tag has only four bits.
    for (int i = 0; i < 17; ++i) put(0, 1), put(std::uint32_t(i % 16), 4);
    while (bits != 0) put(0, 1);                      // byte alignment
    put(0, 8);                                        // no comment
    put(7, 3);                                        // the end
    while (bits != 0) put(0, 1);
    // Zero padding to 64 bytes makes the frame length 64, which is written into the header below.
    out.resize(64, 0);
    const std::size_t len = out.size();
    // MPEG-4 ADTS, no CRC, AAC LC, 44.1 kHz, channel configuration 0 (in the PCE).
    out[0] = 0xFF;
    out[1] = 0xF1;
    // Profile 1 (LC) sits in the top two bits and sampling index 4 (44.1 kHz) in the next four;
    // the high bit of the channel configuration is 0.
    out[2] = std::uint8_t((1 << 6) | (4 << 2));
    // The 13-bit frame length is split over three bytes. For len 64, byte 3 gets 0, byte 4 gets 64
    // >> 3 = 8, and byte 5 gets (64 & 7) << 5 = 0 plus the top five bits of an all-ones buffer
    // fullness.
    out[3] = std::uint8_t((len >> 11) & 3);
    out[4] = std::uint8_t(len >> 3);
    out[5] = std::uint8_t(((len & 7) << 5) | 0x1F);
    // The rest of the all-ones buffer fullness, then 0 for one raw data block in the frame.
    out[6] = 0xFC;
    return out;
}

// A few refused packets are passed over wherever they come; a long run of
// them with no audio ends the stream with the codec's own text, and only
// once the run is past the bound in packets and in bytes.
TEST_F(DecodeTest, RefusedPacketsArePassedOverUntilALongRun) {
    const auto good = tone("refuse.aac", {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}, 44100, 2, 1000, 2.0);
    const auto bad = refused_adts_frame();
    const auto refusals = [&](std::size_t n) {
        std::vector<std::uint8_t> v;
        for (std::size_t i = 0; i < n; ++i) v.insert(v.end(), bad.begin(), bad.end());
        return v;
    };
    const std::string refused_text = "unsupported feature: Not yet implemented in FFmpeg, patches welcome";

    // Every packet refused: the stream ends with the codec's text, after the bound.
    const std::size_t many = 4 * DecoderLimits::refused_bytes / bad.size();
    std::size_t read = 0;
    auto only = Decoder::open(std::make_unique<CountingSource>(refusals(many), &read), "aac", false);
    ASSERT_FALSE(only);
    EXPECT_EQ(only.error().fmt(), refused_text);
    // Reading must go past the byte bound before giving up, but not much beyond twice that bound.
    EXPECT_GE(read, DecoderLimits::refused_bytes);
    EXPECT_LT(read, 2 * DecoderLimits::refused_bytes + 64 * 1024);

    // Below the bound in bytes (many small packets), before the audio, and in its middle.
    const std::size_t short_run = DecoderLimits::refused_bytes / bad.size() - 8;
    ASSERT_GT(short_run, DecoderLimits::refused_packets);
    const std::size_t middle = good.size() / 2;
    std::size_t frame = 0;  // the first frame boundary after the middle
    for (std::size_t i = 0; i < good.size();) {
        if (i >= middle) {
            frame = i;
            break;
        }
        // Steps frame by frame using the ADTS 13-bit frame length: the low two bits of byte 3, all
        // of byte 4, and the top three bits of byte 5.
        i += ((good[i + 3] & 3u) << 11) | (std::size_t(good[i + 4]) << 3) | (good[i + 5] >> 5);
    }
    ASSERT_GT(frame, 0u);
    std::vector<std::uint8_t> ahead = refusals(short_run);
    ahead.insert(ahead.end(), good.begin(), good.end());
    std::vector<std::uint8_t> inside(good.begin(), good.begin() + std::ptrdiff_t(frame));
    auto run = refusals(short_run);
    inside.insert(inside.end(), run.begin(), run.end());
    inside.insert(inside.end(), good.begin() + std::ptrdiff_t(frame), good.end());
    // The refused run goes before the audio in one case and at a frame boundary in the middle in
    // the other; both must still give the full tone.
    for (auto* bytes : {&ahead, &inside}) {
        auto d = decode_all(*bytes, "aac", 1400);
        ASSERT_TRUE(d) << d.error().fmt();
        EXPECT_GT(double(d->samples.size() / 2) / 44100.0, 1.9);
        EXPECT_NEAR(test::tone_level(d->samples, 0, 44100, 1000), 0.125, 0.02);
    }
}

// A source of `head`, then `filler` bytes made by `fill`, then `tail`, made
// as it is read; it notes the largest heap seen at any read.
class GeneratedSource final : public ByteSource {
public:
    using Fill = std::function<void(std::span<std::uint8_t>)>;
    GeneratedSource(std::vector<std::uint8_t> head, std::uint64_t filler, Fill fill,
                    std::vector<std::uint8_t> tail, std::size_t* peak_heap)
        : head_(std::move(head)),
          filler_(filler),
          fill_(std::move(fill)),
          tail_(std::move(tail)),
          peak_(peak_heap) {}
    Result<std::size_t> read(std::span<std::uint8_t> dest) override {
        *peak_ = std::max(*peak_, test::heap_bytes());
        dest = dest.first(std::min<std::size_t>(dest.size(), 4096));
        std::size_t n = 0;
        if (pos_ < head_.size()) {
            n = std::min(dest.size(), head_.size() - pos_);
            std::memcpy(dest.data(), head_.data() + pos_, n);
        } else if (pos_ < head_.size() + filler_) {
            n = std::size_t(std::min<std::uint64_t>(dest.size(), head_.size() + filler_ - pos_));
            fill_(dest.first(n));
        } else if (const std::uint64_t at = pos_ - head_.size() - filler_; at < tail_.size()) {
            n = std::min<std::size_t>(dest.size(), std::size_t(tail_.size() - at));
            std::memcpy(dest.data(), tail_.data() + at, n);
        }
        pos_ += n;
        return n;
    }

private:
    std::vector<std::uint8_t> head_;
    std::uint64_t filler_;
    Fill fill_;
    std::vector<std::uint8_t> tail_;
    std::uint64_t pos_ = 0;
    std::size_t* peak_;
};

// Bytes that give no audio are neither kept by the tap nor piled up by the
// reader: audio then 24 MiB of zeros or of noise, and a ten-byte ID3 header
// declaring a tag of 256 MiB (read past, then the audio after it plays).
TEST_F(DecodeTest, BytesWithoutAudioAreNotHeld) {
    const auto mp3 = tone("t.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"});
    const std::vector<std::uint8_t> id3 = {0x49, 0x44, 0x33, 0x03, 0x00, 0x00, 0x7f, 0x7f, 0x7f, 0x7f};
    // ID3 stores the size as four 7-bit groups. With 0x7f in each, the tag body is 2^28 - 1 =
    // 268435455 bytes, which the reader must skip.
    const std::uint64_t tag_body = (std::uint64_t(0x7f) << 21 | 0x7f << 14 | 0x7f << 7 | 0x7f);
    std::mt19937 rng(5);
    const auto zeros = [](std::span<std::uint8_t> d) { std::fill(d.begin(), d.end(), 0); };
    const auto noise = [&](std::span<std::uint8_t> d) {
        for (auto& b : d) b = std::uint8_t(rng());
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> head;
        std::uint64_t filler;
        GeneratedSource::Fill fill;
        std::vector<std::uint8_t> tail;
        double seconds;  // of audio decoded
    } cases[] = {
        {"audio then zeros", mp3, 24 << 20, zeros, {}, 2.0},
        {"audio then noise", mp3, 24 << 20, noise, {}, 2.0},
        {"a huge ID3 tag, then audio", id3, tag_body, zeros, mp3, 2.0},
    };
    // Held: the probe's window, the tap, the reader's buffers; a few MiB at most.
    const std::size_t bound = 8u << 20;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The baseline is taken before open, so the probe, the tap and the reader buffers all
        // count towards the peak.
        const std::size_t before = test::heap_bytes();
        std::size_t peak = before;
        auto dec = Decoder::open(
            std::make_unique<GeneratedSource>(c.head, c.filler, c.fill, c.tail, &peak), "mp3", true);
        ASSERT_TRUE(dec) << dec.error().fmt();
        std::vector<float> out;
        std::size_t handed = 0;
        for (;;) {
            auto more = dec->decode_next(out);
            ASSERT_TRUE(more) << more.error().fmt();
            // Taking the tap's output every step keeps the tap's own holdings from building up in
            // the test.
            handed += dec->take_consumed().size();
            if (!*more) break;
        }
        EXPECT_NEAR(double(out.size() / 2) / 44100.0, c.seconds, 0.1);
        // What the tap still held at the end is handed out then: never more than its bound.
        EXPECT_LE(handed, mp3.size() + DecoderLimits::undecoded_bytes);
        EXPECT_LT(peak - before, bound) << "peak " << (peak - before) / 1024 << " KiB above the start";
    }
}

TEST(StreamInfoText, Texts) {
    struct Case {
        std::uint32_t rate;
        const char* text;
    } rates[] = {{48000, "48 kHz"}, {44100, "44.1 kHz"}, {22050, "22.1 kHz"},
                 {11025, "11 kHz"}, {8000, "8 kHz"},     {88200, "88.2 kHz"}};
    // The rate is shown to one decimal with a trailing .0 dropped: 22050 gives "22.1 kHz" and
    // 11025 gives "11 kHz".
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
    // Parts are joined with ", ". An absent bitrate, zero rate or zero channels leaves its part
    // out, while an empty name still leaves the leading separator. 1 channel reads mono, 2 stereo,
    // and more reads as a count.
    for (auto& l : lines) EXPECT_EQ(l.info.describe(), l.text);
    // Zero channels give no channel text at all.
    EXPECT_EQ((StreamInfo{"x", std::nullopt, 0, 0}.channels_text()), std::nullopt);
}

}  // namespace
}  // namespace sm

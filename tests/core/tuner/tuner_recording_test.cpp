// The file extension of a recording in the original format.

#include <gtest/gtest.h>

#include "core/tuner/tuner.hpp"

using namespace sm;

// The codec decides when it is exactly AAC, MP3 or MP2, case included; otherwise the extension of
// the last path segment, with query and fragment cut and case kept, if it is one the code knows,
// else mp3.
TEST(Record, ExtensionFor) {
    const struct {
        const char* codec;
        const char* address;
        const char* want;
    } cases[] = {
        {"AAC", "http://x/a.ogg", "aac"},
        {"MP3", "", "mp3"},
        {"MP2", "", "mp2"},
        {"aac", "http://x/live.AAC?x=1.mp3", "AAC"},
        {"Vorbis", "http://x/live", "mp3"},
        {"Vorbis", "http://x/live.opus", "mp3"},
        {"Vorbis", "http://x/s.Ogg#frag.flac", "Ogg"},
        {"FLAC", "http://x/dir.flac/stream", "mp3"},
        {"", "http://x/a.m4a", "m4a"},
        {"", "http://x/a.FLAC", "FLAC"},
    };
    for (const auto& c : cases) EXPECT_EQ(record::extension_for(c.codec, c.address), c.want) << c.address;
}

// The Station Info dialog's text: which facts it shows, in which order, from the stored record
// or the running stream.

#include "app/dialogs/station_info.hpp"

#include <gtest/gtest.h>

namespace sm::dialogs::station_info {
namespace {

// A station with only an id, a name and a URL, so the text falls back to its required lines: Name,
// the two "Known while the station plays" lines when nothing plays, Directory "Custom" and Stream
// URL.
Station bare() { return Station{.id = "custom:1", .name = "Bare FM", .url = "http://a.example/s"}; }

// A TuneIn station with every stored fact filled, so the expected text of the second case fixes
// the order in which details_text writes all of its lines.
Station full() {
    Station s{.id = "tunein:s1", .name = "Full FM", .url = "http://b.example/s", .source = SourceKind::Tag::TuneIn};
    s.info = "Jazz and more";
    s.details = Details{.genre = "Jazz",
                        .country = "France",
                        .location = "Paris",
                        .slogan = "All night",
                        .language = "French",
                        .codec = "AAC",
                        .bitrate_kbps = 64,
                        .homepage = "http://b.example/",
                        .call_sign = "FFM",
                        .unavailable = "no"};
    return s;
}

TEST(StationInfo, DetailsText) {
    // These stream facts win over the stored AAC at 64 kbps; 44100 Hz is written "44.1 kHz" and 2
    // channels "stereo".
    const StreamInfo mp3{.codec = "MP3", .bitrate_kbps = 128, .sample_rate = 44100, .channels = 2};
    Station network = bare();
    // For a network station the Directory line shows the network's slug, here "bbc", where a
    // directory station shows the directory's name.
    network.source = SourceKind::network("bbc");
    Station blank_genre = bare();
    // edit() gives a writable Details on the bare station; a genre that is present but empty still
    // gets a "Genre: " line, so presence, not emptiness, decides a line.
    blank_genre.details.edit().genre = "";
    struct Case {
        const char* what;
        Station station;
        std::optional<StreamInfo> stream;
        const char* text;
    };
    const Case cases[] = {
        {"not playing, no details", bare(), std::nullopt,
         "Name: Bare FM\nSample rate: Known while the station plays\nChannels: Known while the station plays\n"
         "Directory: Custom\nStream URL: http://a.example/s"},
        {"every line, the stream's facts over the stored ones", full(), mp3,
         "Name: Full FM\nInfo: Jazz and more\nSlogan: All night\nCall sign: FFM\nGenre: Jazz\nCountry: France\n"
         "Location: Paris\nLanguage: French\nCodec: MP3\nBitrate: 128 kbps\nSample rate: 44.1 kHz\n"
         "Channels: stereo\nDirectory: TuneIn\nHomepage: http://b.example/\nStream URL: http://b.example/s"},
        {"an empty codec and no bitrate from the stream: the stored ones; no rate, no channels: no lines",
         full(), StreamInfo{.codec = "", .sample_rate = 0, .channels = 0},
         "Name: Full FM\nInfo: Jazz and more\nSlogan: All night\nCall sign: FFM\nGenre: Jazz\nCountry: France\n"
         "Location: Paris\nLanguage: French\nCodec: AAC\nBitrate: 64 kbps\nDirectory: TuneIn\n"
         "Homepage: http://b.example/\nStream URL: http://b.example/s"},
        {"a whole number of kHz, more channels", bare(), StreamInfo{.codec = "Opus", .sample_rate = 48000, .channels = 6},
         "Name: Bare FM\nCodec: Opus\nSample rate: 48 kHz\nChannels: 6 channels\nDirectory: Custom\n"
         "Stream URL: http://a.example/s"},
        {"a network station: its slug", network, StreamInfo{.codec = "MP3", .channels = 1},
         "Name: Bare FM\nCodec: MP3\nChannels: mono\nDirectory: bbc\nStream URL: http://a.example/s"},
        {"a value present but empty is shown", blank_genre, std::nullopt,
         "Name: Bare FM\nGenre: \nSample rate: Known while the station plays\n"
         "Channels: Known while the station plays\nDirectory: Custom\nStream URL: http://a.example/s"},
    };
    // A nullopt stream stands for a station that is not playing, which is when the rate and
    // channel lines say they are known only while it plays.
    for (const Case& c : cases) EXPECT_EQ(details_text(c.station, c.stream), c.text) << c.what;
}

}  // namespace
}  // namespace sm::dialogs::station_info

#pragma once
// Small makers of MPEG transport streams and ID3 tags for tests: packets,
// PAT and PMT sections, PES packets split over packets, ID3v2 tags with a
// TIT2 frame, and whole HLS segments (transport streams with an ID3 stream
// of type 0x15, or packed audio with a leading ID3 tag).

#include <cstdint>
#include <string>
#include <vector>

namespace sm::test::ts {

// One 188-byte packet; the payload is cut or padded (0xFF) to fit. A given
// adaptation field (its bytes after the length byte) comes first.
std::string packet(unsigned pid, bool unit_start, const std::string& payload,
                   const std::string* adaptation = nullptr);

// A PAT naming one program whose map is on pmt_pid, in one packet.
std::string pat(unsigned pmt_pid);

struct Stream {
    unsigned type;
    unsigned pid;
    std::string descriptors;
};
// A PMT listing the streams, in one packet on pmt_pid.
std::string pmt(unsigned pmt_pid, const std::vector<Stream>& streams);

// A PES packet carrying data, split over as many packets as it takes.
std::string pes(unsigned pid, const std::string& data, unsigned stream_id = 0xC0);

// An ID3v2 tag (version 3 or 4) with one TIT2 frame of the given encoding
// byte and text bytes (already encoded), preceded by `padding_first` zero bytes.
std::string id3_tag(const std::string& text, int version = 4, int encoding = 3, std::size_t padding_first = 0);

inline constexpr unsigned pmt_pid = 0x1000;
inline constexpr unsigned audio_pid = 0x100;
inline constexpr unsigned id3_pid = 0x101;

// A segment: PAT, PMT (ADTS audio, type 0x0F, and ID3 metadata, type 0x15),
// the ID3 tag of `title` when one is given, then the audio in one PES.
std::string segment(const std::string& audio, const std::string* title = nullptr);

// Packed audio: an ID3 tag with the title, then the audio.
std::string packed_audio(const std::string& audio, const std::string& title);

// Bytes that look like ADTS frames (a valid 7-byte header each), n frames.
std::string adts_frames(std::size_t n, std::size_t frame_size = 100);

}  // namespace sm::test::ts

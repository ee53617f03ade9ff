// Transport-stream pieces built byte by byte: packets with adaptation fields, PAT, PMT and PES,
// ID3v2 tags of a chosen version and text encoding, HLS segments and ADTS frames.

#include "tests/support/ts_maker.hpp"

namespace sm::test::ts {

namespace {

void be16(std::string& s, unsigned v) {
    s += static_cast<char>((v >> 8) & 0xFF);
    s += static_cast<char>(v & 0xFF);
}

void syncsafe(std::string& s, std::size_t v) {
    for (int shift = 21; shift >= 0; shift -= 7) s += static_cast<char>((v >> shift) & 0x7F);
}

// A table section with its 3-byte header, then `body` and a CRC placeholder.
std::string section(unsigned table_id, const std::string& body) {
    std::string s;
    s += static_cast<char>(table_id);
    const std::size_t length = body.size() + 4;
    be16(s, 0xB000 | static_cast<unsigned>(length));
    return s + body + "CRC!";
}

}  // namespace

std::string packet(unsigned pid, bool unit_start, const std::string& payload, const std::string* adaptation) {
    std::string p;
    p += '\x47';
    p += static_cast<char>((unit_start ? 0x40 : 0) | ((pid >> 8) & 0x1F));
    p += static_cast<char>(pid & 0xFF);
    p += static_cast<char>(adaptation ? 0x30 : 0x10);
    if (adaptation) {
        p += static_cast<char>(adaptation->size());
        p += *adaptation;
    }
    p += payload;
    p.resize(188, '\xFF');
    return p;
}

std::string pat(unsigned pmt) {
    std::string body;
    be16(body, 1);        // transport stream id
    body += '\xC1';       // version, current
    body += '\0';         // section number
    body += '\0';         // last section number
    be16(body, 1);        // program 1
    be16(body, 0xE000 | pmt);
    return packet(0, true, std::string(1, '\0') + section(0x00, body));
}

std::string pmt(unsigned pid, const std::vector<Stream>& streams) {
    std::string body;
    be16(body, 1);  // program number
    body += '\xC1';
    body += '\0';
    body += '\0';
    be16(body, 0xE000 | 0x1FFF);  // no PCR PID
    be16(body, 0xF000);           // no program info
    for (const auto& s : streams) {
        body += static_cast<char>(s.type);
        be16(body, 0xE000 | s.pid);
        be16(body, 0xF000 | static_cast<unsigned>(s.descriptors.size()));
        body += s.descriptors;
    }
    return packet(pid, true, std::string(1, '\0') + section(0x02, body));
}

std::string pes(unsigned pid, const std::string& data, unsigned stream_id) {
    std::string head = std::string("\x00\x00\x01", 3);
    head += static_cast<char>(stream_id);
    be16(head, 0);  // unbounded length
    head += '\x80';
    head += '\x00';  // no PTS
    head += '\x00';  // header data length
    std::string all = head + data;
    std::string out;
    bool first = true;
    for (std::size_t pos = 0; pos < all.size(); pos += 184) {
        std::string piece = all.substr(pos, 184);
        if (piece.size() < 184) {
            // Stuff the last packet through its adaptation field, so the payload ends exactly.
            std::string stuffing(184 - piece.size() - 1, '\xFF');
            if (!stuffing.empty()) stuffing[0] = '\0';  // flags
            out += packet(pid, first, piece, &stuffing);
        } else {
            out += packet(pid, first, piece);
        }
        first = false;
    }
    return out;
}

std::string id3_tag(const std::string& text, int version, int encoding, std::size_t padding_first) {
    std::string frame_body = std::string(1, static_cast<char>(encoding)) + text;
    std::string frames(padding_first, '\0');
    frames += "TIT2";
    if (version >= 4) {
        syncsafe(frames, frame_body.size());
    } else {
        for (int shift = 24; shift >= 0; shift -= 8) frames += static_cast<char>((frame_body.size() >> shift) & 0xFF);
    }
    frames += std::string(2, '\0');
    frames += frame_body;
    std::string tag = "ID3";
    tag += static_cast<char>(version);
    tag += '\0';
    tag += '\0';  // flags
    syncsafe(tag, frames.size());
    return tag + frames;
}

std::string segment(const std::string& audio, const std::string* title) {
    std::string out = pat(pmt_pid) + pmt(pmt_pid, {{0x0F, audio_pid, ""}, {0x15, id3_pid, ""}});
    if (title) out += pes(id3_pid, id3_tag(*title), 0xBD);
    out += pes(audio_pid, audio);
    return out;
}

std::string packed_audio(const std::string& audio, const std::string& title) { return id3_tag(title) + audio; }

std::string adts_frames(std::size_t n, std::size_t frame_size) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        std::string h;  // AAC LC, 44.1 kHz, stereo
        h += '\xFF';
        h += '\xF1';
        h += '\x50';
        h += static_cast<char>(0x80 | ((frame_size >> 11) & 0x03));
        h += static_cast<char>((frame_size >> 3) & 0xFF);
        h += static_cast<char>(((frame_size & 0x07) << 5) | 0x1F);
        h += '\xFC';
        h.resize(frame_size, static_cast<char>(i & 0x7F));
        out += h;
    }
    return out;
}

}  // namespace sm::test::ts

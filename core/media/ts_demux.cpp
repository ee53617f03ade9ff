// The transport stream demultiplexer: packets synced, PAT and PMT read, PES headers stripped
// from the audio, ID3 metadata collected, LATM audio repacked as ADTS.

#include "core/media/ts_demux.hpp"

#include <cstring>

namespace sm {

namespace {

constexpr std::uint8_t sync_byte = 0x47;

// The section after a table's pointer field; nothing when it is too short.
std::optional<std::span<const std::uint8_t>> section_of(std::span<const std::uint8_t> payload) {
    if (payload.empty()) return std::nullopt;
    const std::size_t pointer = payload[0];
    if (pointer >= payload.size()) return std::nullopt;
    auto section = payload.subspan(1 + pointer);
    if (section.size() < 3) return std::nullopt;
    return section;
}

std::size_t section_length(std::span<const std::uint8_t> s) { return ((s[1] & 0x0Fu) << 8) | s[2]; }

// The bytes after a PES header at the start of the payload; nothing when
// there is no start code or the header runs past the payload.
std::optional<std::span<const std::uint8_t>> after_pes_header(std::span<const std::uint8_t> payload) {
    if (payload.size() < 9 || payload[0] != 0 || payload[1] != 0 || payload[2] != 1) return std::nullopt;
    const std::size_t header = 9 + std::size_t(payload[8]);
    if (header > payload.size()) return std::nullopt;
    return payload.subspan(header);
}

// Private data (stream type 0x06) is audio when its descriptors name AC-3,
// E-AC-3 or AAC.
bool private_data_is_audio(std::span<const std::uint8_t> descriptors) {
    std::size_t d = 0;
    while (d + 2 <= descriptors.size()) {
        const std::uint8_t tag = descriptors[d];
        const std::size_t len = descriptors[d + 1];
        if (d + 2 + len > descriptors.size()) break;
        if (tag == 0x6A || tag == 0x7A || tag == 0x7C) return true;
        if (tag == 0x05 && len >= 4) {
            const auto* id = descriptors.data() + d + 2;
            if (std::memcmp(id, "AC-3", 4) == 0 || std::memcmp(id, "EAC3", 4) == 0) return true;
        }
        d += 2 + len;
    }
    return false;
}

}  // namespace

std::vector<std::uint8_t> TsDemux::push(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> joined;
    std::span<const std::uint8_t> work = data;
    if (!pending_.empty()) {
        pending_.insert(pending_.end(), data.begin(), data.end());
        joined.swap(pending_);
        work = joined;
    }
    // In step, a packet is taken where the previous one ended whenever its
    // sync byte is there. Out of step (at the start, after a lost sync byte)
    // a candidate also needs the next packet's sync byte after it, and waits
    // for that byte when it has not come yet: every decision rests on bytes
    // that are there, so any slicing gives the same packets.
    std::size_t i = 0;
    while (i + packet_size <= work.size()) {
        if (work[i] != sync_byte) {
            in_step_ = false;
            ++i;
            continue;
        }
        if (!in_step_) {
            if (i + packet_size == work.size()) break;
            if (work[i + packet_size] != sync_byte) {
                ++i;
                continue;
            }
        }
        packet(work.subspan(i, packet_size), out);
        i += packet_size;
        in_step_ = true;
    }
    pending_.assign(work.begin() + static_cast<std::ptrdiff_t>(i), work.end());
    return out;
}

void TsDemux::packet(std::span<const std::uint8_t> p, std::vector<std::uint8_t>& out) {
    const bool unit_start = p[1] & 0x40;
    const std::uint16_t pid = static_cast<std::uint16_t>(((p[1] & 0x1Fu) << 8) | p[2]);
    const unsigned control = (p[3] >> 4) & 0x3u;
    std::span<const std::uint8_t> payload;
    if (control == 1) {
        payload = p.subspan(4);
    } else if (control == 3) {
        const std::size_t adaptation = p[4];
        if (adaptation > 183) return;
        payload = p.subspan(5 + adaptation);
    } else {
        return;  // no payload
    }

    if (pid == 0 && unit_start)
        read_pat(payload);
    else if (pmt_pid_ && pid == *pmt_pid_ && unit_start)
        read_pmt(payload);
    else if (id3_pid_ && pid == *id3_pid_)
        metadata(payload, unit_start);
    else if (audio_pid_ && pid == *audio_pid_)
        audio(payload, unit_start, out);
}

void TsDemux::read_pat(std::span<const std::uint8_t> payload) {
    auto section = section_of(payload);
    if (!section) return;
    const std::size_t length = section_length(*section);
    if (length < 9 || length > section->size() + 1) return;
    const std::size_t entries = (length - 9) / 4;
    for (std::size_t e = 0; e < entries; ++e) {
        auto entry = section->subspan(8 + 4 * e, 4);
        if (entry[0] == 0 && entry[1] == 0) continue;  // the network PID
        pmt_pid_ = static_cast<std::uint16_t>(((entry[2] & 0x1Fu) << 8) | entry[3]);
        return;
    }
}

void TsDemux::read_pmt(std::span<const std::uint8_t> payload) {
    auto section = section_of(payload);
    if (!section) return;
    const std::size_t length = section_length(*section);
    if (length < 1 || length - 1 > section->size()) return;
    std::size_t start = 12;
    if (length >= 13) start += ((std::size_t((*section)[10]) & 0x0F) << 8) | (*section)[11];
    const std::size_t loop_len = length - 1 > start ? length - 1 - start : 0;

    if (loop_len > 4) {
        auto loop = section->subspan(start, loop_len);
        std::optional<std::uint16_t> audio, meta;
        std::uint8_t audio_type = 0;
        std::size_t pos = 0;
        while (loop.size() - pos >= 5) {
            const std::uint8_t type = loop[pos];
            const std::uint16_t pid = static_cast<std::uint16_t>(((loop[pos + 1] & 0x1Fu) << 8) | loop[pos + 2]);
            const std::size_t info = ((std::size_t(loop[pos + 3]) & 0x0F) << 8) | loop[pos + 4];
            const std::size_t left = loop.size() - pos - 5;
            std::span<const std::uint8_t> descriptors;
            if (info <= left) descriptors = loop.subspan(pos + 5, info);
            bool is_audio = false;
            switch (type) {
                case 0x03: case 0x04: case 0x0F: case 0x11: case 0x81: case 0x87:
                    is_audio = true;
                    break;
                case 0x06:
                    is_audio = info >= 2 && info <= left && private_data_is_audio(descriptors);
                    break;
                case 0x15:
                    if (!meta) meta = pid;
                    break;
                default:
                    break;
            }
            if (is_audio && !audio) {
                audio = pid;
                audio_type = type;
            }
            if (info > left) break;
            pos += 5 + info;
        }
        audio_pid_ = audio;
        id3_pid_ = meta;
        if (audio && audio_type == 0x11 && !latm_) latm_.emplace();
    } else {
        audio_pid_.reset();
        id3_pid_.reset();
    }
    pmt_seen_ = true;
}

void TsDemux::append_id3(std::span<const std::uint8_t> bytes) {
    const std::size_t room = id3_.size() < max_id3_bytes ? max_id3_bytes - id3_.size() : 0;
    if (bytes.size() > room) bytes = bytes.first(room);
    id3_.insert(id3_.end(), bytes.begin(), bytes.end());
}

void TsDemux::metadata(std::span<const std::uint8_t> payload, bool unit_start) {
    if (!unit_start) {
        append_id3(payload);
        return;
    }
    id3_.clear();
    if (auto data = after_pes_header(payload)) append_id3(*data);
}

void TsDemux::audio(std::span<const std::uint8_t> payload, bool unit_start, std::vector<std::uint8_t>& out) {
    if (unit_start && !audio_started_ && !latm_) {
        // LOAS by its sync word, whatever the table said.
        auto data = after_pes_header(payload);
        if (data && data->size() >= 2 && (*data)[0] == 0x56 && (*data)[1] >= 0xE0) latm_.emplace();
    }
    if (unit_start) audio_started_ = true;
    if (!audio_started_) return;
    std::span<const std::uint8_t> data = payload;
    if (unit_start) {
        auto after = after_pes_header(payload);
        if (!after) return;
        data = *after;
    }
    if (latm_)
        latm_->push(data, out);
    else
        out.insert(out.end(), data.begin(), data.end());
}

}  // namespace sm

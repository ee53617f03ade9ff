#pragma once
// An MPEG transport stream demultiplexer: finds the audio elementary stream
// and the ID3 timed-metadata stream through the PAT and PMT and gives the
// audio bytes without their PES headers. LOAS/LATM audio comes out as ADTS.
//
// Bytes may be pushed in any slicing with the same result; only the last
// incomplete packet (or, while the sync is being searched for, a packet
// waiting for the next one's sync byte) is carried from one push to the next.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/media/latm.hpp"

namespace sm {

class TsDemux {
public:
    static constexpr std::size_t packet_size = 188;
    // The metadata collected for one ID3 tag stops growing here.
    static constexpr std::size_t max_id3_bytes = 1024 * 1024;

    // The audio bytes extracted from the whole packets now available.
    std::vector<std::uint8_t> push(std::span<const std::uint8_t> data);

    // Whether a program map table has been read.
    bool pmt_seen() const { return pmt_seen_; }
    // The audio stream chosen from the latest program map table.
    std::optional<std::uint16_t> audio_pid() const { return audio_pid_; }
    // The payload of the current metadata PES packet (an ID3 tag, as far as it came).
    const std::vector<std::uint8_t>& id3() const { return id3_; }
    void clear_id3() { id3_.clear(); }
    // The bytes kept for the next push.
    std::size_t pending_size() const { return pending_.size(); }

private:
    void packet(std::span<const std::uint8_t> p, std::vector<std::uint8_t>& out);
    void read_pat(std::span<const std::uint8_t> payload);
    void read_pmt(std::span<const std::uint8_t> payload);
    void metadata(std::span<const std::uint8_t> payload, bool unit_start);
    void audio(std::span<const std::uint8_t> payload, bool unit_start, std::vector<std::uint8_t>& out);
    void append_id3(std::span<const std::uint8_t> bytes);

    std::vector<std::uint8_t> pending_;
    bool in_step_ = false;  // the next packet begins where the last one ended
    std::optional<std::uint16_t> pmt_pid_;
    std::optional<std::uint16_t> audio_pid_;
    std::optional<std::uint16_t> id3_pid_;
    bool pmt_seen_ = false;
    bool audio_started_ = false;
    std::vector<std::uint8_t> id3_;
    std::optional<LatmRepacker> latm_;
};

}  // namespace sm

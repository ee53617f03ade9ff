// Saving the time-shift buffer as WAV: the save noted when the command runs, then written in pieces.

#include "core/media/record.hpp"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/media/record_files.hpp"
#include "core/media/record_sinks.hpp"
#include "core/media/timeshift.hpp"

namespace sm::record {

namespace fs = std::filesystem;

BufferWav::BufferWav(BufferWav&& o) noexcept
    : path(std::move(o.path)),
      fd(std::exchange(o.fd, -1)),
      rate(o.rate),
      data_bytes(o.data_bytes),
      part(o.part),
      part_bytes(o.part_bytes) {}

BufferWav::~BufferWav() { close_fd(fd); }

Result<BufferWav> create_buffer_wav(const fs::path& folder, std::string_view station_name,
                                    std::uint32_t rate, std::uint64_t unix_seconds) {
    if (auto s = make_folder(folder); !s) return fail(s.error());
    auto file = create_unique(folder, file_base(station_name, std::nullopt, unix_seconds), "wav");
    if (!file) return fail(file.error());
    BufferWav wav;
    wav.path = std::move(file->path);
    wav.fd = file->fd;
    wav.rate = std::max<std::uint32_t>(rate, 1);
    if (auto s = write_wav_header(wav.fd, wav.rate, 0); !s) return fail(s.error());
    return wav;
}

Status write_wav_samples(BufferWav& wav, std::span<const float> samples) {
    std::vector<std::int16_t> pcm(samples.size() & ~std::size_t{1});
    to_i16(std::span<const float>(samples).first(pcm.size()), pcm.data());
    return append_wav(wav, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pcm.data()),
                                                         pcm.size() * 2));
}

Result<fs::path> finish_wav(BufferWav wav) {
    if (auto s = write_wav_header(wav.fd, wav.rate, wav.data_bytes); !s) return fail(s.error());
    const int fd = std::exchange(wav.fd, -1);
    if (::close(fd) != 0) return fail(Error::io_errno(errno));
    return std::move(wav.path);
}

std::optional<BufferSave> note_buffer_save(const std::shared_ptr<TimeshiftBuffer>& buffer, const fs::path& folder,
                                           std::string_view station_name) {
    if (!buffer || buffer->buffered_seconds().first < 1.0f) return std::nullopt;
    return BufferSave{buffer, buffer->oldest_frame(), buffer->total_frames(), now_seconds(), folder,
                      std::string(station_name)};
}

Result<fs::path> save_buffer(const BufferSave& save, const std::function<void()>& after_piece) {
    const auto& buffer = save.buffer;
    if (!buffer) return fail(Error::playback(std::string(no_buffer_text)));
    // Named for the command, however long the job waited for its thread.
    auto wav = create_buffer_wav(save.folder, save.station_name, buffer->rate(), save.noted_at);
    if (!wav) return fail(wav.error());
    uint64_t from = save.from;
    // The buffer holds 16-bit samples, as the file does: they are copied as they are (a float
    // and back gives each one unchanged, at several times the cost of a long save).
    std::vector<std::int16_t> scratch(60 * std::size_t{buffer->rate()});
    while (from < save.end) {
        // Never past the noted end: what came after the command is not part of the save. Audio
        // that left a full window meanwhile is skipped, not repeated.
        const auto piece = buffer->read_stored_until(from, save.end, scratch);
        if (piece.samples == 0) break;
        const auto bytes = std::as_bytes(std::span<const std::int16_t>(scratch).first(piece.samples));
        if (auto s = append_wav(*wav, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}); !s)
            return fail(s.error());
        from = piece.first + piece.samples / 2;
        if (after_piece) after_piece();
    }
    return finish_wav(std::move(*wav));
}

Result<fs::path> save_buffer(const std::shared_ptr<TimeshiftBuffer>& buffer, const fs::path& folder,
                             std::string_view station_name) {
    auto noted = note_buffer_save(buffer, folder, station_name);
    if (!noted) return fail(Error::playback(std::string(no_buffer_text)));
    return save_buffer(*noted);
}

}  // namespace sm::record

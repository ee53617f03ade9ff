#pragma once
// Recording what the listener hears to files: as received ("original"), WAV,
// MP3 (LAME) or FLAC (libFLAC++); the recorder slot the stream's producers
// and the audio output write through; file names; and the buffer save.
//
// Writers never wait for the disk: each write copies the block into the
// recording's queue (the audio callback's path allocates nothing), and a
// writer thread of the recording encodes and writes in order. Errors of the
// writer surface at the next write and at finish. Nor does the GUI wait for a
// writer: a recording let go of is completed by its writer thread on its own,
// which then tells what became of it; the program's exit waits for those
// (record::wait_for_writers), so closing never loses one. Every file is created
// exclusively: a taken name gets " 2", " 3" and so on, so nothing is ever
// overwritten. WAV sizes are rewritten at every flush (several times a
// second) and FLAC frames are written as they are encoded, so a recording
// cut off by a crash plays up to its last flush.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/media/decode.hpp"
#include "core/media/frames.hpp"
#include "core/media/output.hpp"
#include "core/model/settings.hpp"

namespace sm {

class TimeshiftBuffer;

// The limits of a recording, in one place so that tests can shorten them.
// The program always runs with the defaults.
struct RecordLimits {
    // A WAV part's data stays below the 4 GiB of the RIFF header; the next
    // part is "<stem> part2.wav" and so on.
    std::uint64_t wav_part_bytes = 4'294'967'256;
    // A FLAC part holds 15 minutes.
    std::uint64_t flac_part_seconds = 900;
    // How often the writer writes out what it holds and updates headers.
    std::chrono::milliseconds flush_period{250};
    // How far the writer may fall behind the producers before audio is lost.
    std::size_t queue_bytes = std::size_t{32} << 20;
    // Runs on the writer thread before every disk write (tests stall it here).
    std::function<void()> before_disk_write;
};

class Recorder;

// The format-specific side of a recording: its file, encoder and writer thread.
class RecordWriter {
public:
    // Creates the folder and the file "<name>.<ext>" (made unique), the
    // encoder and the writer thread. `ext` is used for `original`.
    static Result<Recorder> open(const std::filesystem::path& folder, std::string_view name,
                                 const RecordSettings& settings, std::uint32_t rate, std::string_view ext,
                                 const RecordLimits& limits = {});

    struct Shared;

private:
    friend class Recorder;
    static Result<Recorder> open_with(const std::filesystem::path& folder, std::string_view name,
                                      const RecordSettings& settings, std::uint32_t rate,
                                      std::string_view ext, const RecordLimits& limits, bool offline);
};

class Recorder {
public:
    // "<station> <time stamp of now>".
    static Result<Recorder> start(const std::filesystem::path& folder, std::string_view station_name,
                                  const RecordSettings& settings, std::uint32_t rate,
                                  std::string_view original_ext, const RecordLimits& limits = {});
    // "<station> - <title> <time stamp of now>": a recording split by song.
    static Result<Recorder> start_named(const std::filesystem::path& folder, std::string_view station_name,
                                        std::string_view title, const RecordSettings& settings,
                                        std::uint32_t rate, std::string_view original_ext,
                                        const RecordLimits& limits = {});
    // "<station> - <title> <time stamp of the given time>" for a song segment
    // written from the buffer: its writes wait for room instead of losing audio.
    static Result<Recorder> open_segment(const std::filesystem::path& folder, std::string_view station_name,
                                         std::string_view title, std::uint64_t unix_seconds,
                                         const RecordSettings& settings, std::uint32_t rate,
                                         std::string_view original_ext, const RecordLimits& limits = {});

    Recorder(Recorder&&) noexcept;
    Recorder& operator=(Recorder&&) noexcept;
    // A recording dropped without finishing is still written out and closed
    // by its writer thread in the background.
    ~Recorder();

    // Received compressed bytes (`original` only, not while paused). The hint
    // is the stream's codec hint ("mp3", "aac", "ogg"...), used until the
    // stream's facts are known to decide whether the file must begin at an
    // MPEG audio or ADTS frame sync.
    Status write_encoded(std::span<const std::uint8_t> bytes,
                         std::optional<std::string_view> codec_hint = {});
    // Decoded interleaved stereo (every format but `original`, not while paused).
    Status write_pcm(std::span<const float> samples);
    // The stream's facts: whether it is MPEG audio or ADTS decides the frame-sync hunt.
    void set_stream_info(const StreamInfo& info);
    // Renames an `original` recording to the codec's extension, never over
    // another file ("<stem> 2.<ext>" when taken).
    Status set_extension(std::string_view ext);
    // Writes out everything, completes the file and returns its path (the
    // first part's for split files), or the first error of the recording.
    // Waits for the writer thread: never on the GUI thread.
    Result<std::filesystem::path> finish() &&;
    // The same without waiting: the writer thread writes out what it holds,
    // completes the file and then calls `done` with what finish() gives, on
    // its own thread.
    using Finished = std::function<void(Result<std::filesystem::path>)>;
    void finish_then(Finished done) &&;
    // The first error the writer met so far, lost audio included; finish
    // still gives it.
    std::optional<Error> error_so_far() const;

    const std::filesystem::path& path() const { return path_; }
    RecordFormat format() const { return format_; }
    bool paused() const { return paused_; }
    void set_paused(bool p) { paused_ = p; }

private:
    friend class RecordWriter;
    friend class RecorderSlot;
    Recorder(std::filesystem::path path, RecordFormat format, std::shared_ptr<RecordWriter::Shared> shared);
    // The audio callback's path: no waiting, no allocation, errors left for later.
    void hand_over_pcm(std::span<const float> samples);
    Status take_error();
    void settle();
    void let_go();
    void enqueue(std::span<const std::uint8_t> bytes);

    std::filesystem::path path_;
    RecordFormat format_;
    bool paused_ = false;
    std::shared_ptr<RecordWriter::Shared> shared_;
    // `original` before the first frame: bytes of MPEG audio or ADTS wait
    // for a frame that begins within the first `hunt_limit` bytes and whose
    // successor follows it (so at most `hunt_limit` and one frame more), and
    // of a stream of unknown format for its facts (at most `undecided_limit`).
    static constexpr std::size_t hunt_limit = 8193;
    static constexpr std::size_t undecided_limit = std::size_t{1} << 20;
    std::vector<std::uint8_t> pending_;
    frames::Hunt hunt_{hunt_limit};
    bool synced_ = false;
    std::optional<bool> frame_sync_;  // from the stream's facts
    std::optional<bool> hinted_;      // from the codec hint, until the facts come
};

// A mutex over an optional recording, shared by the stream's producers, the
// audio output and the tuner. Each write holds it for one block.
class RecorderSlot final : public RecorderTap {
public:
    // The output's record tap: hands the samples over when a recording is open.
    void write_pcm(std::span<const float> samples) override;
    // The stream task's original-format write; errors are dropped.
    void write_encoded(std::span<const std::uint8_t> bytes, std::optional<std::string_view> codec_hint);
    bool is_recording() const;

    mutable std::mutex mutex;
    std::optional<Recorder> recorder;
};

namespace record {

// The user's Music folder, else the home folder, else ".", with "Sundermere".
std::filesystem::path default_dir();
// A file-name part: letters, digits and spaces kept, anything else "-", at
// most 60 characters, trimmed; "station" when nothing is left.
std::string sanitize_name(std::string_view text);
// A file name holds at most 255 bytes. What follows the name parts: " - ",
// " " and the time stamp, then at worst " <n>" for a unique name, " part<n>"
// and its own " <n>" for a later part, and ".flac".
inline constexpr std::size_t file_name_bytes = 255;
inline constexpr std::size_t name_tail_bytes = 3 + 1 + 17 + 6 + 15 + 6 + 5;
// The bytes left for the station name and the title together.
inline constexpr std::size_t name_part_bytes = file_name_bytes - name_tail_bytes;
// "<station> <time stamp>", or with a title "<station> - <title> <time
// stamp>": the parts sanitized and, where long characters would pass the
// file-name limit, cut on a character boundary.
std::string file_base(std::string_view station_name, std::optional<std::string_view> title,
                      std::uint64_t unix_seconds);
// The nearest MP3 bitrate LAME takes; the lower one on a tie.
std::uint32_t snap_mp3_bitrate(std::uint32_t kbps);
// "YYYY-MM-DD HHMMSS" in UTC.
std::string time_stamp(std::uint64_t unix_seconds);
// Waits until every writer thread has ended: each recording let go of has
// its file complete. The program's exit, once its window is gone.
void wait_for_writers();
// Seconds since 1970 now, 0 when the clock is earlier.
std::uint64_t now_seconds();

// An open WAV file (RIFF/WAVE, 16-bit stereo): a buffer save's, and a WAV
// recording's. Past `part_bytes` of samples it goes on in "<stem> part2.wav"
// and so on, so no part passes the 4 GiB a RIFF header can state.
struct BufferWav {
    std::filesystem::path path;  // the first part
    int fd = -1;                 // the current part
    std::uint32_t rate = 0;
    std::uint64_t data_bytes = 0;  // of the current part
    unsigned part = 1;
    std::uint64_t part_bytes = RecordLimits{}.wav_part_bytes;

    BufferWav() = default;
    BufferWav(BufferWav&& o) noexcept;
    BufferWav& operator=(BufferWav&&) = delete;
    ~BufferWav();
};

// "<station> <time stamp>.wav" in the folder (created with its parents), stamped with the time given
// in seconds since 1970.
Result<BufferWav> create_buffer_wav(const std::filesystem::path& folder, std::string_view station_name,
                                    std::uint32_t rate, std::uint64_t unix_seconds = now_seconds());
Status write_wav_samples(BufferWav& wav, std::span<const float> samples);
Result<std::filesystem::path> finish_wav(BufferWav wav);

inline constexpr std::string_view no_buffer_text = "No buffer to save";
inline constexpr std::string_view buffer_saved_text = "Buffer saved to ";

// A save of the time-shift buffer as noted when the command ran: the frames
// held then, from the oldest to the end. The buffer is shared, so the save
// goes on over a station change; audio pushed after the note stays out.
struct BufferSave {
    std::shared_ptr<TimeshiftBuffer> buffer;
    std::uint64_t from = 0;
    std::uint64_t end = 0;  // frames written when noted: the file ends just before
    std::uint64_t noted_at = 0;  // seconds since 1970 at the note: the file's time stamp
    std::filesystem::path folder;
    std::string station_name;
};

// Notes a save; none without a buffer or with less than a second in it.
std::optional<BufferSave> note_buffer_save(const std::shared_ptr<TimeshiftBuffer>& buffer,
                                           const std::filesystem::path& folder, std::string_view station_name);

// Writes a noted save, oldest first, in pieces of 30 seconds, and gives the
// file's path or the first error. A window that moves on meanwhile loses its
// oldest audio: the file skips it rather than repeating any. `after_piece`
// runs after each piece is written (tests push audio there). Long windows
// take a while: run it off the GUI thread.
Result<std::filesystem::path> save_buffer(const BufferSave& save, const std::function<void()>& after_piece = {});

// Both at once: "No buffer to save" (a playback error) when nothing is noted.
Result<std::filesystem::path> save_buffer(const std::shared_ptr<TimeshiftBuffer>& buffer,
                                          const std::filesystem::path& folder, std::string_view station_name);

}  // namespace record
}  // namespace sm

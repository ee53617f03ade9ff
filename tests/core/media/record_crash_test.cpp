// A recording cut off by kill -9 plays up to its last flush: a child process
// records the tone in every format for five seconds and is killed; each file
// it leaves decodes to the tone.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/media/record.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace sm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Format {
    RecordFormat format;
    const char* folder;
};
constexpr Format formats[] = {
    {RecordFormat::Original, "original"},
    {RecordFormat::Wav, "wav"},
    {RecordFormat::Mp3, "mp3"},
    {RecordFormat::Flac, "flac"},
};

// The child: records the tone in real time until it is killed, counting the blocks it wrote in
// `written` (memory it shares with the parent).
[[noreturn]] void record_forever(const fs::path& dir, const std::vector<std::uint8_t>& mp3,
                                 std::atomic<std::uint64_t>& written) {
    std::vector<Recorder> recs;
    for (const auto& f : formats) {
        RecordSettings s;
        s.format = f.format;
        auto r = Recorder::start(dir / f.folder, "Crash", s, 48000, "mp3");
        if (!r) ::_exit(3);
        recs.push_back(std::move(*r));
    }
    // 10 ms blocks: 480 frames of PCM, 160 bytes of the 128 kb/s MP3.
    auto next = std::chrono::steady_clock::now();
    for (std::uint64_t block = 0;; ++block) {
        const auto pcm = test::sine(480, 48000, 1000, 0.125, block * 480);
        const std::size_t at = static_cast<std::size_t>(block * 160 % mp3.size());
        const auto bytes =
            std::span<const std::uint8_t>(mp3).subspan(at, std::min<std::size_t>(160, mp3.size() - at));
        for (auto& r : recs) {
            if (!r.write_pcm(pcm) || !r.write_encoded(bytes, "mp3")) ::_exit(4);
        }
        written = block + 1;
        next += 10ms;
        std::this_thread::sleep_until(next);
    }
}

TEST(RecordCrash, KilledRecordingsDecodeToTheTone) {
    test::TempDir dir;
    ASSERT_TRUE(test::make_tone(dir / "tone.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 20, 1000, 48000));
    const auto mp3 = test::read_bytes(dir / "tone.mp3");
    const fs::path out = dir / "out";

    void* shared = ::mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* written = new (shared) std::atomic<std::uint64_t>(0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) record_forever(out, mp3, *written);
    // Killed once five seconds of audio are written, however long a busy machine took for them.
    const bool five_seconds = test::wait_until([&] { return written->load() >= 500; }, 60s, 5ms);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended by itself: " << status;
    ASSERT_TRUE(five_seconds) << written->load() << " blocks written";
    const double seconds = static_cast<double>(written->load()) / 100;
    ::munmap(shared, sizeof(std::atomic<std::uint64_t>));

    for (const auto& f : formats) {
        SCOPED_TRACE(f.folder);
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(out / f.folder)) files.push_back(e.path());
        ASSERT_EQ(files.size(), 1u);
        auto pcm = test::decode_with_ffmpeg(files[0], 48000);
        ASSERT_TRUE(pcm) << "ffmpeg could not decode " << files[0];
        const auto st = test::pulse::analyse(*pcm, 48000);
        EXPECT_NEAR(st.frequency, 1000.0, 2.0);
        // What was written less the start and what the writer had not flushed yet.
        EXPECT_GT(st.sounding_seconds, seconds - 1.0);
        EXPECT_LT(st.sounding_seconds, seconds + 0.5);
        if (f.format == RecordFormat::Wav) {
            // The header's sizes were rewritten at the last flush, not left at 0.
            EXPECT_GT(test::probe_duration(files[0]).value_or(0), seconds - 1.0);
        }
    }
}

}  // namespace
}  // namespace sm

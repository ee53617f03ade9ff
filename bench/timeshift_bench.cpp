// The time-shift buffer and the recorder on a loopback MP3 stream (44.1 kHz,
// 128 kb/s, a 1 kHz tone) served by a local HTTP server faster than real time:
//   1. resident memory of a process whose 30-minute buffer is full (the bare
//      engine, no window), against the buffer's own size plus 60 MB;
//   2. for information, once: the program itself (under a display of its own,
//      on a PulseAudio null sink) playing a live icecast2 mount of the tone
//      until its buffer is full, beside the bare engine filling the same
//      buffer from the same mount at the same time: each one's resident
//      memory. A live station fills a buffer only as fast as it plays, so this
//      buffer is shorter than figure 1's unless MINUTES says 30;
//   3. CPU time per minute of recording the stream to MP3 (192 kb/s, 48 kHz),
//      against ffmpeg doing the same from the same address.
// Figures 1 and 3 are medians of interleaved child runs measured by wait4.
//
//   timeshift_bench [ROUNDS [MINUTES]]       defaults 7 and 2 (figure 2's buffer)
//   timeshift_bench --fill URL MINUTES       the bare engine's side of figures 1 and 2
//   timeshift_bench --record URL SECONDS DIR our side of figure 3

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/real_program.hpp"
#include "bench/report.hpp"
#include "bench/sound_monitor.hpp"
#include "core/media/record.hpp"
#include "core/media/ring.hpp"
#include "core/media/timeshift.hpp"
#include "core/model/library.hpp"
#include "core/model/settings.hpp"
#include "core/stream/engine.hpp"
#include "platform/process.hpp"
#include "tests/support/icecast.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/temp_dir.hpp"

using namespace sm;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t rate = 48000;

struct Stream {
    std::unique_ptr<Engine> engine;
    std::optional<StreamHandle> handle;
};

// Our stream of the address with the given taps; nothing is played.
Stream open_stream(const std::string& url, const StreamTaps& taps, const fs::path& dir) {
    Stream s;
    auto engine = Engine::create(dir / "resolve.json", rate);
    if (!engine) std::exit(2);
    s.engine = std::move(*engine);
    s.engine->context().taps->insert("bench", taps);
    Station st;
    st.id = "bench";
    st.name = "Bench";
    st.url = url;
    s.handle.emplace(Engine::start_stream(s.engine->context(), st, [](const StreamEvent&) {}));
    return s;
}

fs::path temp_dir() {
    std::string t = (fs::temp_directory_path() / "timeshift-bench-XXXXXX").string();
    if (!::mkdtemp(t.data())) std::exit(2);
    return t;
}

// A process's peak resident memory so far (since its last exec), in bytes. Figure 2 reads it
// rather than wait4's: a child's ru_maxrss also counts the memory its parent held when it was
// spawned, and this bench holds a lot by then.
double peak_resident_bytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) * 1024;
    throw std::runtime_error("no VmHWM for process " + std::to_string(pid));
}

// Figures 1 and 2's child: drains the ring as fast as it fills until the buffer
// is full; prints the bytes its encoded part holds, and its own peak resident bytes.
int fill(const std::string& url, std::uint32_t minutes) {
    const fs::path dir = temp_dir();
    StreamTaps taps;
    taps.pcm = TimeshiftBuffer::with_minutes(rate, minutes);
    taps.cursor = std::make_shared<PlayCursor>();
    int status = 0;
    {
        auto s = open_stream(url, taps, dir);
        std::vector<float> sink(2 * rate);
        // A live mount fills it in real time.
        const auto end =
            std::chrono::steady_clock::now() + std::max<std::chrono::minutes>(10min, minutes * 1min + 5min);
        while (taps.pcm->total_frames() < taps.pcm->max_frames() && status == 0) {
            if (s.handle->ring->read(sink) == 0) std::this_thread::sleep_for(1ms);
            if (std::chrono::steady_clock::now() > end) status = 3;
        }
    }
    std::printf("%llu %.0f\n", static_cast<unsigned long long>(taps.pcm->encoded()->total_bytes()),
                peak_resident_bytes(::getpid()));
    fs::remove_all(dir);
    return status;
}

// Figure 3's child: records `seconds` of the stream to MP3, draining the ring
// at twenty times real time (a recording's writer keeps up with a live
// stream, not with one sent hundreds of times faster).
int record_to_mp3(const std::string& url, std::uint32_t seconds, const fs::path& out) {
    const fs::path dir = temp_dir();
    RecordSettings settings;
    settings.format = RecordFormat::Mp3;
    settings.mp3_bitrate_kbps = 192;
    auto rec = Recorder::start(out, "Bench", settings, rate, "mp3");
    if (!rec) return 4;
    StreamTaps taps;
    taps.recorder = std::make_shared<RecorderSlot>();
    taps.recorder->recorder = std::move(*rec);
    {
        auto s = open_stream(url, taps, dir);
        const std::uint64_t want = std::uint64_t{seconds} * rate * 2;
        std::uint64_t got = 0;
        std::vector<float> sink(2 * rate);  // a second every 50 ms
        auto next = std::chrono::steady_clock::now();
        while (got < want) {
            got += s.handle->ring->read(
                std::span<float>(sink).first(std::min<std::uint64_t>(sink.size(), want - got)));
            next += 50ms;
            std::this_thread::sleep_until(next);
        }
        s.engine->context().taps->remove("bench");
    }
    std::optional<Recorder> done;
    {
        std::lock_guard lock(taps.recorder->mutex);
        done = std::move(taps.recorder->recorder);
        taps.recorder->recorder.reset();
    }
    auto path = std::move(*done).finish();
    fs::remove_all(dir);
    if (!path) {
        std::fprintf(stderr, "recording: %s\n", path.error().fmt().c_str());
        return 5;
    }
    return 0;
}

// Figure 2. Throws when it cannot measure, so that the program, the servers and the folders
// go with the failure.
void measure_program(const std::string& self, std::uint32_t minutes) {
    auto pulse = test::pulse::Server::start();
    if (!pulse) throw std::runtime_error("PulseAudio did not start");
    ::setenv("PULSE_SINK", "radio_48k", 1);
    test::Icecast ice;
    if (auto ok = ice.start({.tones = {test::Tone::Mp3}, .wait_for_audio = true}); !ok)
        throw std::runtime_error(std::string("icecast: ") + ok.message());
    const std::string url = ice.url(test::Tone::Mp3);
    test::TempDir dir;
    bench::own_folders(dir.path());

    // The station plays at start, with a buffer of `minutes`.
    Station st;
    st.id = "bench:timeshift";
    st.name = "Bench";
    st.url = url;
    Library lib;
    Collection c;
    c.id = "fen";
    c.name = "Fenwarble";
    c.stations.push_back(st);
    lib.collections.push_back(std::move(c));
    Settings settings;
    settings.play_on_move = false;
    settings.check_updates = false;
    settings.play_last_at_startup = true;
    settings.last_station = st;
    settings.timeshift.enabled = true;
    settings.timeshift.minutes = minutes;
    const fs::path data = dir / "data";
    fs::create_directories(data);
    if (!lib.save(data) || !settings.save(data)) throw std::runtime_error("cannot write the program's data folder");
    ::setenv("SUNDERMERE_DATA", data.c_str(), 1);

    bench::announce("the program playing a live mount until its " + std::to_string(minutes) +
                    "-minute buffer is full, the bare engine filling the same beside it");
    bench::Monitor monitor(pulse->dir() / "monitor.raw");
    bench::Run bare;
    const fs::path printed = dir / "fill.txt";
    std::jthread bare_side([&] { bare = bench::run({self, "--fill", url, std::to_string(minutes)}, printed.c_str()); });
    monitor.arm(1000.0);
    process::Options o;
    o.capture = false;
    auto program = process::spawn({SM_PROGRAM}, o);
    if (!program) throw std::runtime_error("cannot start the program");
    const auto heard = [&](std::chrono::seconds within) {
        const auto end = bench::Clock::now() + within;
        while (!monitor.hit() && bench::Clock::now() < end && !program->exited()) std::this_thread::sleep_for(10ms);
        const auto hit = monitor.hit();
        monitor.disarm();
        return hit;
    };
    const auto sounded = heard(60s);
    if (!sounded) throw std::runtime_error("the program did not play the station");
    // Full once it has played the buffer's length (it fills from the stream's start, a little
    // before the first sound).
    std::this_thread::sleep_until(*sounded + std::chrono::minutes(minutes) + 10s);
    monitor.arm(1000.0);
    if (!heard(10s)) throw std::runtime_error("the program stopped playing before its buffer was full");
    const double program_mb = peak_resident_bytes(program->pid()) / 1e6;
    program->signal(SIGTERM);
    if (!program->wait_for(20s)) throw std::runtime_error("the program did not end after SIGTERM");
    ::unsetenv("SUNDERMERE_DATA");
    bare_side.join();
    if (!bare.ok) throw std::runtime_error("the bare engine's fill failed");
    unsigned long long encoded = 0;
    double bare_bytes = 0;
    std::ifstream(printed) >> encoded >> bare_bytes;
    if (bare_bytes <= 0) throw std::runtime_error("the bare engine's fill gave no peak");
    bench::print({"resident memory with a full " + std::to_string(minutes) +
                      "-minute time-shift buffer, the program playing a live station (for information)",
                  program_mb, "the bare engine filling the same buffer from the same mount",
                  bare_bytes / 1e6, "MB", bench::Better::Lower, std::nullopt});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--fill")
        return fill(argv[2], static_cast<std::uint32_t>(std::atoi(argv[3])));
    if (argc >= 5 && std::string(argv[1]) == "--record")
        return record_to_mp3(argv[2], static_cast<std::uint32_t>(std::atoi(argv[3])), argv[4]);
    const int rounds = argc >= 2 ? std::atoi(argv[1]) : 7;
    const auto minutes = static_cast<std::uint32_t>(std::clamp(argc >= 3 ? std::atoi(argv[2]) : 2, 1, 240));
    bench::under_xvfb(argc, argv);  // the program of figure 2 needs a display
    const std::string self = fs::canonical("/proc/self/exe").string();

    const fs::path dir = temp_dir();
    bench::announce("making 31 minutes of MP3 with ffmpeg");
    const auto mp3 = dir / "tone.mp3";
    auto made = bench::run({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                            "-i", "sine=frequency=1000:sample_rate=44100:duration=1860", "-ac", "2", "-c:a",
                            "libmp3lame", "-b:a", "128k", mp3.string()});
    if (!made.ok) bench::fail("ffmpeg could not make the stream");
    std::string body;
    {
        std::ifstream in(mp3, std::ios::binary);
        body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    httplib::Server server;
    server.Get("/tone.mp3",
               [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "audio/mpeg"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) bench::fail("no loopback port");
    std::thread serving([&] { server.listen_after_bind(); });
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/tone.mp3";

    // 1. Memory with a full 30-minute buffer: its samples and its encoded part.
    const double samples_mb = 30.0 * 60 * rate * 4 / 1e6;
    bench::announce("filling a 30-minute buffer, " + std::to_string(std::max(rounds, 7)) + " rounds");
    std::vector<double> rss;
    std::vector<double> encoded_mb;
    const auto printed = dir / "fill.txt";
    for (int i = 0; i < std::max(rounds, 7); ++i) {
        auto r = bench::run({self, "--fill", url, "30"}, printed.c_str());
        if (!r.ok) bench::fail("the fill run failed");
        rss.push_back(static_cast<double>(r.max_rss_kib) * 1024 / 1e6);
        std::ifstream in(printed);
        unsigned long long bytes = 0;
        in >> bytes;
        encoded_mb.push_back(static_cast<double>(bytes) / 1e6);
    }
    bench::print({"resident memory with a full 30-minute time-shift buffer", bench::median(rss),
                  "buffer (samples + encoded bytes) + 60 MB", samples_mb + bench::median(encoded_mb) + 60,
                  "MB", bench::Better::Lower, 1.0});

    // 2. The program's own, for information.
    try {
        measure_program(self, minutes);
    } catch (const std::exception& e) {
        server.stop();
        serving.join();
        fs::remove_all(dir);
        bench::fail(e.what());
    }

    // 3. CPU per minute of recording to MP3.
    const std::uint32_t seconds = 300;
    bench::announce("recording 5 minutes to MP3, ours and ffmpeg interleaved");
    const fs::path out = dir / "out";
    fs::create_directories(out);
    auto [ours, theirs] = bench::interleaved(
        rounds,
        [&] {
            auto r = bench::run({self, "--record", url, std::to_string(seconds), out.string()});
            if (!r.ok) bench::fail("our recording run failed");
            return r.cpu_s * 1000 / (seconds / 60.0);
        },
        [&] {
            auto r = bench::run({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i", url,
                                 "-t", std::to_string(seconds), "-ar", "48000", "-c:a", "libmp3lame", "-b:a",
                                 "192k", "-sample_fmt", "s16p", (out / "ffmpeg.mp3").string()});
            if (!r.ok) bench::fail("the ffmpeg run failed");
            return r.cpu_s * 1000 / (seconds / 60.0);
        });
    // LAME fed 16-bit samples on both sides, as the recorder feeds it. The live
    // figure with its goal is record_bench's; this one is faster than real time.
    bench::print({"CPU time per minute recording a stream to MP3, served faster than real time", ours,
                  "ffmpeg -c:a libmp3lame -sample_fmt s16p", theirs,
                  "ms/min", bench::Better::Lower, std::nullopt});

    server.stop();
    serving.join();
    fs::remove_all(dir);
    return 0;
}

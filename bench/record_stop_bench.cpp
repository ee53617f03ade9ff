// Stopping a recording on a loaded machine, for each format that has a writer (as received,
// WAV, MP3, FLAC), through the real application object: a local icecast2 MP3 mount played by
// the real player into a PulseAudio null sink, the recording started and stopped with the
// Record command, the tick run every 50 ms as the window's timer runs it. `stress-ng --cpu N`
// (the machine's processors by default) runs from before each recording starts until its file
// is complete, so the writer falls as far behind as a loaded machine lets it.
//   1. the longest stop command of the rounds on the GUI thread, against the tick period (a
//      stop that waits for the writer waits, now and then, for a loaded machine to run it);
//   2. for information: the median stop; how often the GUI thread blocked during the stops
//      (its voluntary context switches: a wait for the writer is one at least); the longest gap
//      between two ticks over the five seconds from the tick before the stop (longer when the
//      message line says where the file went only later) against the same ticks over the
//      recording's last five seconds, and the longest tick from its start to its end (under
//      this load the gaps are mostly the machine's: the ticks themselves take a millisecond or
//      two); and from the stop to "Recording saved to " on the message line.
// Every file is checked, and one that fails fails the bench: ffmpeg decodes it from end to end
// without an error, and it holds what the station gave while it was recorded. Not the time it
// ran: under the load the tone's own source and the player's threads fall behind. A decoded
// recording holds the frames the decode thread put into the time-shift buffer (kept in memory)
// meanwhile, the blocks it gives the recording (within 0.25 s: a block at either end); a file as
// received holds the bytes the stream task put into the encoded ring (the time-shift runs on it
// then) with each piece it gives the recording, less what came before the first frame (within
// 4 KiB).
//
//   record_stop_bench [ROUNDS [SECONDS [CPUS]]]     defaults 7, 15 and the processors; CPUS 0:
//                                                   no load. The writer streams as it goes, so what
//                                                   a stop leaves it hardly grows with the length.
//   SM_BENCH_VERBOSE=1                              each recording's figures
//   SM_BENCH_HDD=N                                  N disk writers of stress-ng beside, in the
//                                                   folder recorded into

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/shell/speech.hpp"
#include "bench/report.hpp"
#include "core/media/timeshift.hpp"
#include "tests/support/icecast.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/temp_dir.hpp"

using namespace sm;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto tick_period = 50ms;
// The ticks looked at before the stop and from it on.
constexpr auto window = 5s;
constexpr std::string_view saved_text = "Recording saved to ";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Format {
    const char* name;
    RecordFormat format;
};
constexpr Format formats[] = {
    {"as received", RecordFormat::Original},
    {"WAV", RecordFormat::Wav},
    {"MP3", RecordFormat::Mp3},
    {"FLAC", RecordFormat::Flac},
};

struct Stopped {
    double stop_ms = 0;       // the stop command on the GUI thread
    long stop_waits = 0;      // the times the GUI thread blocked during it (voluntary switches)
    double gap_after_ms = 0;  // the longest gap between ticks from the tick before the stop to the saved text
    double tick_after_ms = 0;  // the longest tick meanwhile, from its start to its end
    double gap_before_ms = 0;  // the longest gap over the recording's last five seconds
    double tick_before_ms = 0;
    double saved_ms = 0;       // from the stop to the saved text
    double seconds_off = 0;    // the file's length less what was given while it was recorded
};

// The times this thread has blocked so far: a wait for another thread is one at least.
long voluntary_switches() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw;
}

// The decoded length of a file in seconds, or nothing when ffmpeg met an error anywhere in it.
// A file as received begins where the recording began, inside the stream: its first MP3 frame
// may point back into a frame before it (its bit reservoir), which ffmpeg says and skips; that
// alone is not an error of the file.
std::optional<double> decoded_seconds(const fs::path& file, std::string& why) {
    const fs::path err = file.string() + ".err";
    const std::string cmd =
        "ffmpeg -nostdin -v error -i '" + file.string() + "' -ac 1 -ar 8000 -f s16le - 2>'" + err.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    std::vector<char> buf(1 << 16);
    std::uint64_t bytes = 0;
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) bytes += n;
    const int status = ::pclose(p);
    std::ifstream in(err);
    std::string errors;
    for (std::string line; std::getline(in, line);)
        if (line.find("invalid new backstep") == std::string::npos) errors += line + "\n";
    if (status != 0 || !errors.empty()) {
        why = "ffmpeg status " + std::to_string(status) + ": " + errors;
        return std::nullopt;
    }
    std::error_code ec;
    fs::remove(err, ec);
    return static_cast<double>(bytes) / 2 / 8000;
}

class Rig {
public:
    Rig(const fs::path& dir, std::string url) : dir_(dir), url_(std::move(url)) {
        speech::set_deliver([](const wxWeakRef<wxWindow>&, std::string_view, std::uint8_t) {});
        AppPorts ports;
        ports.audio = audio::pulse_host();
        ports.data_dir = dir / "data";
        ports.start_hotkeys = [](const std::map<std::string, std::string>&) { return global_keys::GlobalKeys{}; };
        fs::create_directories(*ports.data_dir);
        auto made = App::create(MainWindow{}, std::move(ports));
        if (!made) bench::fail("the application object: " + made.error().fmt());
        app_ = std::move(*made);
        app_->settings.recording.dir = (dir / "rec").string();
        app_->settings.announce_status = false;
        app_->save_settings();
    }
    ~Rig() {
        app_.reset();
        speech::set_deliver({});
    }

    Stopped record(RecordFormat format, std::chrono::seconds length, unsigned cpus) {
        const bool as_received = format == RecordFormat::Original;
        app_->settings.recording.format = format;
        if (!app_->tuner->current() || app_->settings.timeshift.encoded_ring != as_received) {
            // The time-shift on the encoded ring, or in memory, from a fresh tune.
            app_->settings.timeshift.encoded_ring = as_received;
            app_->save_settings();
            Station s;
            s.id = "bench:tone";
            s.name = "Bench Radio";
            s.url = url_;
            app_->play_station(s);
            // Past icecast's burst to a new listener: the audio comes as it is sent.
            run_until([&] { return buffered() >= 6; }, 60s, "no audio from the mount");
        }
        app_->save_settings();
        std::optional<test::pulse::Child> stress;
        if (cpus > 0) {
            std::vector<std::string> argv = {"stress-ng", "--cpu", std::to_string(cpus), "--quiet"};
            // Disk writers too, in the record folder's file system: a write then waits for the disk.
            if (const char* hdd = std::getenv("SM_BENCH_HDD"))
                argv.insert(argv.end(), {"--hdd", hdd, "--temp-path", dir_.string()});
            stress = test::pulse::Child::spawn(argv);
            if (!stress) bench::fail("stress-ng did not start");
            run_for(2s);  // the load is on before the recording starts
        }
        app_->dispatch(Action(ActionKind::Record));
        if (app_->message_text != "Recording started") bench::fail("not recording: " + app_->message_text);
        const std::uint64_t given_at_start = given();
        Stopped r;
        run_for(length - window);
        longest_ = longest_tick_ = 0;
        run_for(window);
        r.gap_before_ms = longest_;
        r.tick_before_ms = longest_tick_;

        longest_ = longest_tick_ = 0;
        app_->message_text.clear();
        const std::uint64_t given_at_stop = given();
        const long waits = voluntary_switches();
        const auto t0 = Clock::now();
        app_->dispatch(Action(ActionKind::Record));
        const auto t1 = Clock::now();
        r.stop_waits = voluntary_switches() - waits;
        r.stop_ms = ms(t1 - t0);
        std::optional<Clock::time_point> saved;
        if (app_->message_text.starts_with(saved_text)) saved = t1;
        run_until(
            [&] {
                if (!saved && app_->message_text.starts_with(saved_text)) saved = Clock::now();
                return saved && Clock::now() - t0 >= window;
            },
            120s, "no saved file within two minutes");
        r.saved_ms = ms(*saved - t0);
        r.gap_after_ms = longest_;
        r.tick_after_ms = longest_tick_;
        stress.reset();

        const fs::path file(app_->message_text.substr(saved_text.size()));
        std::string why;
        const auto seconds = decoded_seconds(file, why);
        if (!seconds) bench::fail(file.string() + " does not decode whole: " + why);
        const std::uint64_t gave = given_at_stop - given_at_start;
        if (as_received) {
            const auto bytes = static_cast<double>(fs::file_size(file));
            r.seconds_off = *seconds * (bytes - static_cast<double>(gave)) / bytes;
            if (std::fabs(bytes - static_cast<double>(gave)) > 4096)
                bench::fail(file.string() + " holds " + std::to_string(bytes) + " bytes, the stream gave " +
                            std::to_string(gave) + " while it was recorded");
        } else {
            const double audio = static_cast<double>(gave) / app_->tuner->timeshift_buffer()->rate();
            r.seconds_off = *seconds - audio;
            if (std::fabs(r.seconds_off) > 0.25)
                bench::fail(file.string() + " lasts " + std::to_string(*seconds) + " s, the decode thread gave " +
                            std::to_string(audio) + " s while it was recorded");
        }
        std::error_code ec;
        fs::remove(file, ec);
        return r;
    }

private:
    // What the station has given so far: the stream's bytes in the encoded ring when the
    // time-shift runs on it, else the decoded frames in the time-shift buffer.
    std::uint64_t given() const {
        if (const auto& ring = app_->tuner->encoded_ring()) return ring->total_bytes();
        const auto& b = app_->tuner->timeshift_buffer();
        if (!b) bench::fail("no time-shift buffer");
        return b->total_frames();
    }
    double buffered() const {
        const auto& b = app_->tuner->timeshift_buffer();
        return b ? b->buffered_seconds().first : 0;
    }
    // Ticks as the window's timer does, noting the longest gap between the starts of two ticks
    // (a command run between them counts in its gap, as a key handled between two ticks does).
    void tick() {
        std::this_thread::sleep_until(last_ + tick_period);
        const auto start = Clock::now();
        longest_ = std::max(longest_, ms(start - last_));
        last_ = start;
        app_->tick();
        longest_tick_ = std::max(longest_tick_, ms(Clock::now() - start));
    }
    void run_for(Clock::duration d) {
        const auto end = Clock::now() + d;
        while (Clock::now() < end) tick();
    }
    template <class Done>
    void run_until(Done done, Clock::duration limit, std::string_view why) {
        const auto end = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() > end) bench::fail(std::string(why) + ": " + app_->message_text);
            tick();
        }
    }

    fs::path dir_;
    std::string url_;
    std::unique_ptr<App> app_;
    Clock::time_point last_ = Clock::now();
    double longest_ = 0;
    double longest_tick_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const auto length = std::chrono::seconds(argc > 2 ? std::max(12, std::atoi(argv[2])) : 15);
    const unsigned cpus = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : std::thread::hardware_concurrency();
    const bool verbose = std::getenv("SM_BENCH_VERBOSE") != nullptr;
    ::signal(SIGPIPE, SIG_IGN);

    auto pulse = test::pulse::Server::start();
    if (!pulse) bench::fail("PulseAudio did not start");
    test::Icecast ice;
    if (!ice.start({.tones = {test::Tone::Mp3}})) bench::fail("icecast2 did not start");
    test::TempDir dir;
    bench::announce("recording " + std::to_string(length.count()) + " s in each format, " + std::to_string(rounds) +
                    " rounds, beside stress-ng --cpu " + std::to_string(cpus));
    Rig rig(dir.path(), ice.url(test::Tone::Mp3));

    for (const Format& f : formats) {
        std::vector<double> stop, after, before, saved, off, waits, ticks;
        for (int i = 0; i < rounds; ++i) {
            const Stopped s = rig.record(f.format, length, cpus);
            stop.push_back(s.stop_ms);
            after.push_back(s.gap_after_ms);
            before.push_back(s.gap_before_ms);
            saved.push_back(s.saved_ms);
            off.push_back(s.seconds_off);
            waits.push_back(static_cast<double>(s.stop_waits));
            ticks.push_back(s.tick_after_ms);
            if (verbose)
                std::printf("  %s round %d: stop %.2f ms blocking %ld times; over 5 s from the stop the longest "
                            "gap between ticks %.1f ms, the longest tick %.1f ms; over the last 5 s of recording "
                            "%.1f ms and %.1f ms; saved after %.0f ms; file %+.3f s against what was given\n",
                            f.name, i + 1, s.stop_ms, s.stop_waits, s.gap_after_ms, s.tick_after_ms, s.gap_before_ms,
                            s.tick_before_ms, s.saved_ms, s.seconds_off);
        }
        const std::string what = std::string(f.name) + ": ";
        bench::print({what + "the longest stop on the GUI thread of " + std::to_string(rounds) + " rounds",
                      *std::ranges::max_element(stop), "tick period", ms(tick_period), "ms", bench::Better::Lower,
                      1.0});
        bench::print({what + "the stop on the GUI thread (median)", bench::median(stop), "tick period",
                      ms(tick_period), "ms", bench::Better::Lower, std::nullopt});
        bench::print({what + "the longest gap between ticks over 5 s from the stop (median)",
                      bench::median(after), "the last 5 s of recording", bench::median(before), "ms",
                      bench::Better::Lower, std::nullopt});
        std::printf("%sthe stop blocked the GUI thread %.0f times in all; after any stop the longest gap between "
                    "ticks %.0f ms and the longest tick %.1f ms; from the stop to the saved text %.0f ms (median); "
                    "every file decoded whole, its length within %.3f s of what was given\n",
                    what.c_str(), std::accumulate(waits.begin(), waits.end(), 0.0),
                    *std::ranges::max_element(after), *std::ranges::max_element(ticks), bench::median(saved),
                    std::fabs(*std::ranges::max_element(off, {}, [](double v) { return std::fabs(v); })));
    }
    return 0;
}

// Recording a live stream to MP3 (192 kb/s CBR, 48 kHz) against ffmpeg doing
// the same from the same address: local icecast2 MP3 mounts (44.1 kHz, 128 kb/s)
// that arrive in real time, so both sides decode, resample to 48 kHz and encode
// as they would for a listener. Two mounts, one after the other: a tone, and
// music-like sound (a minute made here with ffmpeg's lavfi sources and played
// in a loop: a plucked melody over chords, bass, drums of noise and hiss), which
// costs LAME more, as music does.
//
// All run at the same time on the same mount, so the machine's load falls on
// each alike; CPU time (every thread, ours' stand-in for the audio output too;
// the scheduler's nanosecond count) and thread switches are taken over the same
// window after all have settled, several rounds, medians. LAME runs with the
// same settings on every side: its defaults (quality 3, joint stereo) and a
// constant 192 kb/s. The peer of the goal does the same work as ours: LAME fed
// 16-bit samples, the rate converted by libsoxr at our converter's 20 bits;
// ffmpeg with its cheaper defaults is shown beside it.
//
// Then the program itself, as a listener records: playing a station of each
// mount on a PulseAudio null sink (under a display of its own) and recording
// it, against mpv playing the mount and the goal's ffmpeg recording it, all at
// once, their CPU added.
//
// Every file of every round is checked, and one that fails fails the bench: MP3
// at 48 kHz and 192 kb/s; decoded from end to end by ffmpeg without an error;
// as long as its recorder ran, less the time to connect, plus at most the burst
// icecast sends a new listener.
//
//   record_bench [ROUNDS [SECONDS]]      defaults 3 and 60
//   record_bench --record URL DIR        our side: records until SIGTERM
//   record_bench --serve                 the mounts alone (prints their addresses), for profiling
//   SM_RECORD_BEFORE=PATH                another build of this bench (say, before a change)
//                                        records in the same rounds; its line has no goal
//   SM_BENCH_VERBOSE=1                   each round, and our threads one by one

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/real_program.hpp"
#include "bench/report.hpp"
#include "core/base/buffer.hpp"
#include "core/media/record.hpp"
#include "core/media/ring.hpp"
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
constexpr std::uint32_t kbps = 192;
constexpr auto settle = 5s;  // connected, first audio, encoders running

std::atomic<bool> stopping{false};

// A measurement or a check that failed ends the bench through main, so that the servers,
// the children and the folders go with it.
[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

// Our side: the stream's engine with the recorder in its taps, the ring drained
// as the audio device would (nothing is played), until SIGTERM. The main thread
// stands in for the output; its time is counted with the others', though ffmpeg
// plays nothing: every thread of ours is.
int record_until_stopped(const std::string& url, const fs::path& dir) {
    ::signal(SIGTERM, [](int) { stopping.store(true); });
    RecordSettings settings;
    settings.format = RecordFormat::Mp3;
    settings.mp3_bitrate_kbps = kbps;
    auto rec = Recorder::start(dir, "Bench", settings, rate, "mp3");
    if (!rec) return 4;
    auto engine = Engine::create(dir / "resolve.json", rate);
    if (!engine) return 2;
    StreamTaps taps;
    taps.recorder = std::make_shared<RecorderSlot>();
    taps.recorder->recorder = std::move(*rec);
    (*engine)->context().taps->insert("bench", taps);
    Station st;
    st.id = "bench";
    st.name = "Bench";
    st.url = url;
    {
        auto handle = Engine::start_stream((*engine)->context(), st, [](const StreamEvent&) {});
        // The ring is read as the audio output reads it: once the start hold is there, what
        // plays in a quarter second every quarter second, so it stays as far ahead of the
        // output as the stream put it (taking all it holds would keep it near empty, a
        // stream's state only at a start or a refill). The output's own work belongs to
        // playing, not to recording.
        std::vector<float> sink(2 * rate);
        while (!stopping.load() && handle.ring->buffered_ms() < buffer::start_ms.load())
            std::this_thread::sleep_for(50ms);
        const auto start = std::chrono::steady_clock::now();
        auto next = start;
        std::uint64_t played = 0;
        while (!stopping.load()) {
            next += 250ms;
            std::this_thread::sleep_until(next);
            const auto due = static_cast<std::uint64_t>(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * rate);
            while (played < due) {
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sink.size() / 2, due - played));
                const std::size_t got = handle.ring->read(std::span<float>(sink).first(2 * want));
                if (got == 0) {  // ran dry: a device plays silence meanwhile, and does not catch up
                    played = due;
                    break;
                }
                played += got / 2;
            }
        }
        (*engine)->context().taps->remove("bench");
    }
    std::optional<Recorder> done;
    {
        std::lock_guard lock(taps.recorder->mutex);
        done = std::move(taps.recorder->recorder);
        taps.recorder->recorder.reset();
    }
    auto path = std::move(*done).finish();
    if (!path) {
        std::fprintf(stderr, "recording: %s\n", path.error().fmt().c_str());
        return 5;
    }
    return 0;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// What a running process's threads have used so far, by thread (name and id): CPU seconds
// (the scheduler's nanosecond count, finer than the clock ticks of /proc/<pid>/stat) and
// context switches, voluntary and not.
struct ThreadUse {
    double cpu_s = 0;
    unsigned long long switches = 0;
};

unsigned long long field_of(const std::string& status, const std::string& name) {
    const auto at = status.find(name + ":");
    return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + name.size() + 1, nullptr, 10);
}

std::map<std::string, ThreadUse> thread_use(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    std::map<std::string, ThreadUse> s;
    if (DIR* d = ::opendir(base.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const std::string task = base + "/" + e->d_name;
            std::string comm = slurp(task + "/comm");
            if (!comm.empty() && comm.back() == '\n') comm.pop_back();
            const std::string status = slurp(task + "/status");
            s[comm + " " + e->d_name] = {
                static_cast<double>(std::strtoull(slurp(task + "/schedstat").c_str(), nullptr, 10)) / 1e9,
                field_of(status, "voluntary_ctxt_switches") + field_of(status, "nonvoluntary_ctxt_switches")};
        }
        ::closedir(d);
    }
    return s;
}

ThreadUse total(const std::map<std::string, ThreadUse>& by_thread) {
    ThreadUse t;
    for (const auto& [name, use] : by_thread) {
        t.cpu_s += use.cpu_s;
        t.switches += use.switches;
    }
    return t;
}

process::Child launch(const std::vector<std::string>& argv) {
    process::Options o;
    o.capture = false;
    auto child = process::spawn(argv, o);
    if (!child) fail("cannot start " + argv[0]);
    return std::move(*child);
}

using Clock = std::chrono::steady_clock;

// Stops a recorder with SIGTERM (both finish their file on it) and waits for it; gives when
// the signal went.
Clock::time_point stop(process::Child& c, const std::string& who) {
    const auto at = Clock::now();
    c.signal(SIGTERM);
    if (!c.wait_for(20s)) fail(who + " did not end after SIGTERM");
    return at;
}

// What a part's checks found, printed under its lines.
struct Checked {
    int files = 0;
    double shortest_s = 1e9, longest_s = 0;  // the files' decoded durations
    double least_ran_s = 1e9, most_ran_s = 0;  // their recorders' time from launch to SIGTERM
    void print() const {
        std::printf("(checked: %d files, each MP3 at %u Hz and %u kb/s, decoding whole without an error, "
                    "%.1f-%.1f s long for %.1f-%.1f s of running)\n",
                    files, rate, kbps, shortest_s, longest_s, least_ran_s, most_ran_s);
        std::fflush(stdout);
    }
};

// What icecast sends a new listener at once (its burst-size, 64 KiB) lasts at 128 kb/s.
constexpr double burst_s = 65535 * 8 / 128000.0;

// The one file the recorder left in `dir` must be MP3 at 48 kHz and 192 kb/s, decode from end
// to end without an error, and last as long as its recorder ran (`ran_s`, launch to SIGTERM):
// no less than that less `lead_s` (starting, connecting, the first audio), no more than that
// plus the burst and a second.
void check_file(const fs::path& dir, const std::string& who, double ran_s, double lead_s, Checked& checked) {
    std::optional<fs::path> file;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".mp3") file = e.path();
    if (!file) fail(who + " left no MP3 file");
    const std::string of = "the file of " + who;
    auto probe = process::run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                               "stream=codec_name,sample_rate,bit_rate", "-of", "csv=p=0", file->string()},
                              {}, 30s);
    const std::string want = "mp3," + std::to_string(rate) + "," + std::to_string(kbps * 1000);
    if (!probe || probe->out.rfind(want, 0) != 0)
        fail(of + " is not " + want + ": " + (probe ? probe->out : std::string("?")));
    // Every frame decoded; -progress gives how far the decoded audio reached.
    auto decoded = process::run({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i", file->string(), "-f",
                                 "null", "-", "-progress", "pipe:1"},
                                {}, 60s);
    if (!decoded || decoded->end != process::RunEnd::Exited || !decoded->status.ok() || !decoded->err.empty())
        fail(of + " does not decode whole: " + (decoded ? decoded->err.substr(0, 500) : decoded.error().fmt()));
    const auto at = decoded->out.rfind("out_time_us=");
    if (at == std::string::npos) fail(of + ": ffmpeg gave no decoded duration");
    const double seconds = std::strtod(decoded->out.c_str() + at + 12, nullptr) / 1e6;
    if (seconds < ran_s - lead_s || seconds > ran_s + burst_s + 1) {
        char why[200];
        std::snprintf(why, sizeof why, " lasts %.1f s, for a recorder that ran %.1f s (%.1f-%.1f s expected)",
                      seconds, ran_s, ran_s - lead_s, ran_s + burst_s + 1);
        fail(of + why);
    }
    ++checked.files;
    checked.shortest_s = std::min(checked.shortest_s, seconds);
    checked.longest_s = std::max(checked.longest_s, seconds);
    checked.least_ran_s = std::min(checked.least_ran_s, ran_s);
    checked.most_ran_s = std::max(checked.most_ran_s, ran_s);
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// ---- the mounts

// A minute of music-like sound as a lavfi source, stereo at 48 kHz, 120 beats a minute: a
// plucked melody with two overtones, a new note every quarter second; a three-note chord with
// a tremolo, a new one every two seconds; a bass under it; a kick on each beat; hi-hat and
// snare of noise; quiet hiss. The two sides mix them differently. In ffmpeg's expressions
// st(i, x) keeps x in variable i and ld(i) reads it back; random(i) keeps its state in i.
std::string music_source() {
    const std::string prelude =
        "st(3,440*pow(2,mod(floor(t*4)*7,12)/12));"  // the melody's note
        "st(4,exp(-4*(t*4-floor(t*4))));"             // its envelope
        "st(5,220*pow(2,mod(floor(t/2)*5,12)/12));"   // the chord's root
        "st(6,mod(t,0.5));";                          // time since the beat
    const std::string melody =
        "(sin(2*PI*ld(3)*t)+0.5*sin(4*PI*ld(3)*t)+0.33*sin(6*PI*ld(3)*t))*ld(4)*0.12";
    const std::string chord =
        "(sin(2*PI*ld(5)*t)+sin(2*PI*ld(5)*1.2599*t)+sin(2*PI*ld(5)*1.4983*t))*0.06*(0.8+0.2*sin(2*PI*5*t))";
    const std::string bass = "sin(2*PI*ld(5)/4*t)*exp(-2*(t*2-floor(t*2)))*0.15";
    const std::string kick = "sin(2*PI*60*ld(6))*exp(-15*ld(6))*0.3";
    const std::string hat = "(2*random(0)-1)*exp(-60*mod(t,0.25))*0.08";
    const std::string snare = "(2*random(1)-1)*exp(-20*mod(t+0.5,1))*0.12";
    const std::string hiss = "(2*random(2)-1)*0.005";
    const std::string left =
        prelude + "0.8*(0.8*" + melody + "+0.5*" + chord + "+" + bass + "+" + kick + "+0.7*" + hat + "+" + snare +
        "+" + hiss + ")";
    const std::string right = prelude + "0.8*(0.4*" + melody + "+" + chord + "+" + bass + "+" + kick + "+" + hat +
                              "+0.8*" + snare + "+" + hiss + ")";
    return "aevalsrc=exprs='" + left + "|" + right + "':sample_rate=48000";
}

// The music is made once into a file that the mount's source plays in a loop: evaluating
// those expressions in real time would cost a tenth of a processor beside the measurement.
fs::path make_music(const fs::path& dir) {
    const fs::path out = dir / "music.wav";
    const std::string path = out.string();
    if (path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-") !=
        std::string::npos)
        fail("the music's path would need quoting in a filter graph: " + path);
    bench::announce("making a minute of music-like sound with ffmpeg");
    if (!bench::run({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     music_source(), "-t", "60", "-c:a", "pcm_s16le", path})
             .ok)
        fail("ffmpeg could not make the music");
    return out;
}

// A mount, and the words its lines name it by (the tone's lines as they always were).
struct Mount {
    std::string url;
    std::string sound;  // "a tone", "music-like sound"
    bool music = false;
    std::string stream() const { return music ? "a live MP3 stream of music-like sound" : "a live MP3 stream"; }
    std::string tag() const { return music ? " (music-like sound)" : ""; }
};

// The tone's mount and the music's, both live until the server goes.
std::pair<Mount, Mount> start_mounts(test::Icecast& ice, const fs::path& music) {
    const std::string loop = "amovie=" + music.string() + ":loop=0,asetpts=N/SR/TB";
    if (auto ok = ice.start({.tones = {test::Tone::Mp3},
                             .mounts = {{test::Tone::Mp3, "/music.mp3", {.lavfi = loop}}},
                             .wait_for_audio = true});
        !ok)
        fail(std::string("icecast: ") + ok.message());
    return {{ice.url(test::Tone::Mp3), "a tone", false}, {ice.url("/music.mp3"), "music-like sound", true}};
}

// The mounts alone, for profiling one side by hand.
int serve() {
    test::TempDir dir;
    test::Icecast ice;
    const auto [tone, music] = start_mounts(ice, make_music(dir.path()));
    std::printf("%s\n%s\n", tone.url.c_str(), music.url.c_str());
    std::fflush(stdout);
    ::pause();
    return 0;
}

// One recorder of a round: its command, folder, and CPU a minute and switches a second of
// each round.
struct Side {
    std::string name;
    std::vector<std::string> argv;
    fs::path dir;
    std::optional<process::Child> child;
    Clock::time_point launched;
    std::map<std::string, ThreadUse> before;
    std::vector<double> ms_per_min;
    std::vector<double> switches_per_s;
};

// ffmpeg recording the mount with our settings. `s16`: LAME is given 16-bit samples, as our
// recorder gives it. `soxr`: the rate is converted by libsoxr at our converter's precision
// (its 20-bit recipe), not by ffmpeg's default converter, which is cheaper and not
// band-limited as well.
std::vector<std::string> ffmpeg_argv(const std::string& url, const fs::path& out, bool s16, bool soxr) {
    std::vector<std::string> a{"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i", url};
    if (soxr)
        a.insert(a.end(), {"-af", "aresample=" + std::to_string(rate) + ":resampler=soxr:precision=20"});
    else
        a.insert(a.end(), {"-ar", std::to_string(rate)});
    a.insert(a.end(), {"-c:a", "libmp3lame", "-b:a", std::to_string(kbps) + "k"});
    if (s16) a.insert(a.end(), {"-sample_fmt", "s16p"});
    a.push_back(out.string());
    return a;
}

void measure(const Mount& mount, int rounds, int seconds) {
    const std::string& url = mount.url;
    const std::string self = bench::self_path();
    test::TempDir dir;

    // LAME takes 16-bit samples from us (the recorder's conversion), floats from ffmpeg by
    // default: the same settings, but not the same input. Our stream converts the rate with
    // libsoxr at 20 bits, as playing needs; ffmpeg's default converter does less. The
    // like-for-like peer is given both; the others are shown beside it.
    struct Kind {
        std::string name;
        std::function<std::vector<std::string>(const fs::path&)> argv;
    };
    std::vector<Kind> kinds = {
        {"ours", [&](const fs::path& d) { return std::vector<std::string>{self, "--record", url, d.string()}; }},
        {"ffmpeg soxr s16p", [&](const fs::path& d) { return ffmpeg_argv(url, d / "ffmpeg.mp3", true, true); }},
        {"ffmpeg s16p", [&](const fs::path& d) { return ffmpeg_argv(url, d / "ffmpeg.mp3", true, false); }},
        {"ffmpeg", [&](const fs::path& d) { return ffmpeg_argv(url, d / "ffmpeg.mp3", false, false); }},
    };
    // Another build of this bench (say, before a change) records beside ours, for comparison.
    const char* before = std::getenv("SM_RECORD_BEFORE");
    if (before && *before)
        kinds.push_back({"ours before", [&, before = std::string(before)](const fs::path& d) {
                             return std::vector<std::string>{before, "--record", url, d.string()};
                         }});
    std::vector<Side> sides(kinds.size());
    Checked checked;
    for (std::size_t i = 0; i < kinds.size(); ++i) sides[i].name = kinds[i].name;
    bench::announce("recording the live mount (" + mount.sound + ") to MP3 for " + std::to_string(seconds) +
                    " s: ours and ffmpeg three ways (soxr and 16-bit input, 16-bit input, its defaults), " +
                    "all at once, " + std::to_string(rounds) + " rounds");
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t i = 0; i < sides.size(); ++i) {
            auto& side = sides[i];
            side.dir = dir / ("side" + std::to_string(i) + "-" + std::to_string(r));
            fs::create_directories(side.dir);
            side.argv = kinds[i].argv(side.dir);
        }
        // Each goes first in turn.
        for (std::size_t k = 0; k < sides.size(); ++k) {
            auto& side = sides[(k + static_cast<std::size_t>(r)) % sides.size()];
            side.launched = Clock::now();
            side.child = launch(side.argv);
        }
        std::this_thread::sleep_for(settle);
        for (auto& side : sides) side.before = thread_use(side.child->pid());
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::vector<std::map<std::string, ThreadUse>> after;
        for (auto& side : sides) after.push_back(thread_use(side.child->pid()));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (std::size_t i = 0; i < sides.size(); ++i) {
            auto& side = sides[i];
            if (side.child->exited()) fail(side.name + " ended before the window did");
            const ThreadUse was = total(side.before), now = total(after[i]);
            side.ms_per_min.push_back((now.cpu_s - was.cpu_s) * 1000 * 60 / elapsed);
            side.switches_per_s.push_back(static_cast<double>(now.switches - was.switches) / elapsed);
        }
        std::vector<double> ran;
        for (auto& side : sides) ran.push_back(seconds_between(side.launched, stop(*side.child, side.name)));
        for (auto& side : sides)
            if (side.name.starts_with("ours") && (!side.child->status() || !side.child->status()->ok()))
                fail(side.name + ": the recorder failed");
        for (std::size_t i = 0; i < sides.size(); ++i)
            check_file(sides[i].dir, sides[i].name, ran[i], std::chrono::duration<double>(settle).count(), checked);
        if (std::getenv("SM_BENCH_VERBOSE")) {
            std::fprintf(stderr, "round %d:", r + 1);
            for (const auto& side : sides)
                std::fprintf(stderr, " %s %.0f ms/min %.0f switches/s;", side.name.c_str(), side.ms_per_min.back(),
                             side.switches_per_s.back());
            std::fprintf(stderr, "\n");
            for (const auto& [name, use] : after[0]) {
                auto was = sides[0].before.find(name);
                const ThreadUse from = was == sides[0].before.end() ? ThreadUse{} : was->second;
                if (use.cpu_s - from.cpu_s > 0.001)
                    std::fprintf(stderr, "  ours %s: %.0f ms/min, %.1f switches/s\n", name.c_str(),
                                 (use.cpu_s - from.cpu_s) * 1000 * 60 / elapsed,
                                 static_cast<double>(use.switches - from.switches) / elapsed);
            }
        }
    }
    const std::string what = "recording " + mount.stream() + " to MP3 192k at 48 kHz: CPU a minute of audio";
    const double ours = bench::median(sides[0].ms_per_min);
    const std::string settings = "-c:a libmp3lame -b:a 192k";
    std::vector<double> ratios;  // each round measured both over the same window
    for (std::size_t r = 0; r < sides[0].ms_per_min.size(); ++r)
        if (sides[1].ms_per_min[r] > 0) ratios.push_back(sides[0].ms_per_min[r] / sides[1].ms_per_min[r]);
    bench::print({what, ours,
                  "ffmpeg -af aresample=48000:resampler=soxr:precision=20 " + settings +
                      " -sample_fmt s16p (the same work: our converter's precision, 16-bit input)",
                  bench::median(sides[1].ms_per_min), "ms", bench::Better::Lower, 1.0, bench::median(ratios),
                  bench::spread(ratios)});
    bench::print({what + " (the peer's default converter is cheaper and not band-limited as well: less work)",
                  ours, "ffmpeg -ar 48000 " + settings + " -sample_fmt s16p", bench::median(sides[2].ms_per_min),
                  "ms", bench::Better::Lower, std::nullopt});
    bench::print({what + " (the peer also feeds LAME floats: other input)", ours, "ffmpeg -ar 48000 " + settings,
                  bench::median(sides[3].ms_per_min), "ms", bench::Better::Lower, std::nullopt});
    bench::print({"recording " + mount.stream() + " to MP3: thread switches a second",
                  bench::median(sides[0].switches_per_s), "ffmpeg soxr s16p", bench::median(sides[1].switches_per_s),
                  "/s", bench::Better::Lower, std::nullopt});
    for (std::size_t i = 4; i < sides.size(); ++i)
        bench::print({what + " (another build, same rounds)", ours, sides[i].name + " (" + kinds[i].argv({})[0] + ")",
                      bench::median(sides[i].ms_per_min), "ms", bench::Better::Lower, std::nullopt});
    checked.print();
}

// ---- the program itself

// The data folder of a program that plays the mount's station and records it to MP3 192k in
// `rec` from its start: a scheduled recording due now starts both, as a listener's would.
void write_program_data(const fs::path& data, const std::string& url, const fs::path& rec) {
    Station st;
    st.id = "bench:record";
    st.name = "Bench";
    st.url = url;
    Library lib;
    Collection c;
    c.id = "fen";
    c.name = "Fenwarble";
    c.stations.push_back(st);
    lib.collections.push_back(std::move(c));
    Settings s;
    s.play_on_move = false;
    s.play_last_at_startup = false;
    s.check_updates = false;
    s.recording.format = RecordFormat::Mp3;
    s.recording.mp3_bitrate_kbps = kbps;
    s.recording.dir = rec.string();
    s.schedules.push_back(ScheduledRecording{.id = "sched:1", .station = st, .start_unix = record::now_seconds(),
                                             .duration_minutes = 60});
    fs::create_directories(data);
    if (!lib.save(data) || !s.save(data)) fail("cannot write the program's data folder");
}

// The program playing the mount on a null sink and recording it, against mpv playing the
// mount and ffmpeg recording it (the same work as the goal's peer), all at once.
void measure_program(const Mount& mount, int rounds, int seconds) {
    const std::string& url = mount.url;
    test::TempDir dir;
    bench::own_folders(dir.path());
    std::vector<double> ours, peers, ratios, ours_switches, peers_switches;
    Checked checked;
    bench::announce("the program playing the mount (" + mount.sound + ") and recording it to MP3 for " +
                    std::to_string(seconds) + " s, mpv playing it and ffmpeg recording it beside it, " +
                    std::to_string(rounds) + " rounds");
    for (int r = 0; r < rounds; ++r) {
        const fs::path round = dir / ("program-" + std::to_string(r));
        write_program_data(round / "data", url, round / "ours");
        fs::create_directories(round / "ffmpeg");
        ::setenv("SUNDERMERE_DATA", (round / "data").c_str(), 1);
        std::vector<std::optional<process::Child>> children;
        const auto launched = Clock::now();
        children.emplace_back(launch({SM_PROGRAM}));
        children.emplace_back(launch({"mpv", "--no-config", "--no-video", "--no-terminal", "--ao=pulse", url}));
        children.emplace_back(launch(ffmpeg_argv(url, round / "ffmpeg" / "ffmpeg.mp3", true, true)));
        std::this_thread::sleep_for(settle + 3s);  // the schedule is checked once a second
        std::vector<ThreadUse> before;
        for (auto& c : children) before.push_back(total(thread_use(c->pid())));
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::vector<ThreadUse> after;
        for (auto& c : children) after.push_back(total(thread_use(c->pid())));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (auto& c : children)
            if (c->exited()) fail("a player or recorder ended before the window did");
        const auto cpu = [&](std::size_t i) { return (after[i].cpu_s - before[i].cpu_s) * 1000 * 60 / elapsed; };
        const auto sw = [&](std::size_t i) {
            return static_cast<double>(after[i].switches - before[i].switches) / elapsed;
        };
        ours.push_back(cpu(0));
        peers.push_back(cpu(1) + cpu(2));
        if (peers.back() > 0) ratios.push_back(ours.back() / peers.back());
        ours_switches.push_back(sw(0));
        peers_switches.push_back(sw(1) + sw(2));
        std::vector<double> ran;
        for (auto& c : children) ran.push_back(seconds_between(launched, stop(*c, "a player or recorder")));
        // The program starts its recording at its first check of the schedule, once it is up.
        const double lead = std::chrono::duration<double>(settle + 3s).count();
        check_file(round / "ours", "the program", ran[0], lead, checked);
        check_file(round / "ffmpeg", "ffmpeg", ran[2], lead, checked);
        if (std::getenv("SM_BENCH_VERBOSE"))
            std::fprintf(stderr, "round %d: the program %.0f ms/min %.0f switches/s; mpv %.0f, ffmpeg %.0f ms/min\n",
                         r + 1, ours.back(), ours_switches.back(), cpu(1), cpu(2));
    }
    ::unsetenv("SUNDERMERE_DATA");
    bench::print({"playing " + mount.stream() + " and recording it to MP3 192k at 48 kHz, the program: CPU a minute",
                  bench::median(ours),
                  "mpv --no-video playing it + ffmpeg recording it as the peer above (the same work)",
                  bench::median(peers), "ms", bench::Better::Lower, 1.0, bench::median(ratios), bench::spread(ratios)});
    bench::print({"playing and recording" + mount.tag() + ", the program: thread switches a second",
                  bench::median(ours_switches), "mpv + ffmpeg", bench::median(peers_switches), "/s",
                  bench::Better::Lower, std::nullopt});
    checked.print();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--record") return record_until_stopped(argv[2], argv[3]);
    if (argc >= 2 && std::string(argv[1]) == "--serve") {
        try {
            return serve();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench failed: %s\n", e.what());
            return 1;
        }
    }
    const int rounds = std::max(1, argc >= 2 ? std::atoi(argv[1]) : 3);
    const int seconds = std::max(10, argc >= 3 ? std::atoi(argv[2]) : 60);
    bench::under_xvfb(argc, argv);  // the program needs a display
    try {
        bench::no_proxies();
        test::TempDir dir;
        test::Icecast ice;
        const auto [tone, music] = start_mounts(ice, make_music(dir.path()));
        measure(tone, rounds, seconds);
        measure(music, rounds, seconds);
        auto pulse = test::pulse::Server::start();
        if (!pulse) fail("PulseAudio did not start");
        ::setenv("PULSE_SINK", "radio_48k", 1);
        measure_program(tone, rounds, seconds);
        measure_program(music, rounds, seconds);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
}

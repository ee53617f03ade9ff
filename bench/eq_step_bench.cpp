// One equalizer slider step as the dialog makes it, at every position of a drag: the
// equalizer settings copied and changed, the command to the audio output sent, a copy of the
// whole settings handed on, and settings.json saved (written to ".tmp", flushed to the disk,
// renamed over, the folder flushed). The settings are a large user's: 100 per-station entries,
// 50 schedules, 200 Browse order keys. The peer is python3 writing the same JSON the same way,
// one step at a time. Both time each step; the figure is the 99th percentile of a round, and
// rounds of ours and the peer's take turns; medians of the rounds.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/report.hpp"
#include "core/base/channel.hpp"
#include "core/media/output.hpp"
#include "core/model/settings.hpp"

namespace {

using namespace sm;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int steps = 200;
constexpr int rounds = 7;

Station station(int n) {
    Station s;
    s.id = "rb:" + std::to_string(100000 + n);
    s.name = "Station " + std::to_string(n) + " \u2013 Radio \u00dcn\u00efcode";
    s.url = "https://stream" + std::to_string(n % 13) + ".example.org/live/" + std::to_string(n) + ".mp3";
    s.details.edit().genre = "jazz,blues";
    s.details.edit().bitrate_kbps = 128;
    return s;
}

Settings large_settings() {
    Settings s;
    for (int i = 0; i < 100; ++i) {
        StationSettings o;
        o.volume = 0.5f + static_cast<float>(i % 5) / 10.0f;
        if (i % 3 == 0) o.eq = StationEq{EqPreset::Rock};
        if (i % 4 == 0) o.timeshift_minutes = 60;
        s.station_overrides[station(i).id] = o;
    }
    for (int i = 0; i < 50; ++i) {
        ScheduledRecording r;
        r.id = "sched-" + std::to_string(i);
        r.station = station(i);
        r.start_unix = 1700000000 + static_cast<std::uint64_t>(i) * 3600;
        s.schedules.push_back(r);
    }
    for (int i = 0; i < 200; ++i) {
        std::vector<std::string> order;
        for (int k = 0; k < 8; ++k) order.push_back("rb/genre/g" + std::to_string(i) + "/" + std::to_string(k));
        s.browse_order["rb/genre/g" + std::to_string(i)] = std::move(order);
    }
    s.eq.enabled = true;
    return s;
}

double p99(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(0.99 * static_cast<double>(v.size() - 1))];
}

// Our round: the dialog's step, `steps` times, moving the 60 Hz band up and down.
double ours(Settings& settings, const fs::path& dir, const CommandSender& commands) {
    std::vector<double> times;
    for (int i = 0; i < steps; ++i) {
        const auto t0 = Clock::now();
        EqSettings eq = settings.eq;
        eq.bands[0] = static_cast<std::int8_t>(i % 33 - 16);
        eq.preset = EqPreset::Custom;
        eq.saved_name.reset();
        eq.custom_bands = eq.bands;
        settings.eq = std::move(eq);
        EqParams params;
        params.enabled = settings.eq.enabled;
        params.bands = settings.eq.bands;
        commands.try_send(PlayerCommand(PlayerCommand::SetEq{params}));
        auto handed_on = std::make_shared<const Settings>(settings);
        if (!settings.save(dir)) bench::fail("settings.json was not saved");
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return p99(times);
}

// The peer's round: the same document, changed and written the same way, each step timed.
constexpr const char* peer_script = R"(
import json, os, sys, time
path, steps = sys.argv[1], int(sys.argv[2])
doc = json.load(open(path))
folder = os.path.dirname(path)
times = []
for i in range(steps):
    t0 = time.perf_counter()
    eq = dict(doc["eq"])
    eq["bands"] = list(eq["bands"])
    eq["bands"][0] = i % 33 - 16
    eq["preset"] = "custom"
    eq["saved_name"] = None
    eq["custom_bands"] = list(eq["bands"])
    doc["eq"] = eq
    text = json.dumps(doc, indent=2, ensure_ascii=False)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.rename(tmp, path)
    fd = os.open(folder, os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)
    times.append((time.perf_counter() - t0) * 1000.0)
times.sort()
print(times[int(0.99 * (len(times) - 1))])
)";

double peer(const fs::path& dir) {
    const fs::path out = dir / "p99.txt";
    bench::Run r = bench::run({"python3", "-c", peer_script, (dir / "settings.json").string(), std::to_string(steps)},
                              out.c_str());
    if (!r.ok) bench::fail("python3 did not run its round");
    double v = 0;
    if (FILE* f = std::fopen(out.c_str(), "r")) {
        if (std::fscanf(f, "%lf", &v) != 1) v = 0;
        std::fclose(f);
    }
    if (v <= 0) bench::fail("python3 gave no figure");
    return v;
}

}  // namespace

int main() {
    std::string tmpl = (fs::temp_directory_path() / "sm-eq-step-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) bench::fail("no temporary folder");
    const fs::path root = tmpl;
    const fs::path our_dir = root / "ours", peer_dir = root / "peer";
    fs::create_directories(our_dir);
    fs::create_directories(peer_dir);

    Settings settings = large_settings();
    if (!settings.save(our_dir) || !settings.save(peer_dir)) bench::fail("cannot write the settings");
    std::printf("settings.json of %ju bytes\n", static_cast<std::uintmax_t>(fs::file_size(our_dir / "settings.json")));
    auto [commands, received] = chan::unbounded<PlayerCommand>();

    bench::announce("slider steps, " + std::to_string(steps) + " a round");
    auto [a, b] = bench::interleaved(
        rounds,
        [&] {
            const double v = ours(settings, our_dir, commands);
            while (received.try_recv()) {
            }
            return v;
        },
        [&] { return peer(peer_dir); });
    bench::print({"p99 of one equalizer slider step (copy, command, fsynced save)", a, "python3", b, "ms",
                  bench::Better::Lower, 1.0});
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}

// Load and save of a large library.json against jq and python3 on the same
// file, in the same run. One line per figure: what, ours, peer, ratio.

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/model/library.hpp"

extern char** environ;

namespace {

using namespace sm;
namespace fs = std::filesystem;

constexpr int stations_total = 20000;
constexpr int folders_total = 500;
constexpr int rounds = 7;

Station make_station(int n) {
    Station s;
    s.id = "rb:" + new_uuid_v4();
    s.name = "Station " + std::to_string(n) + " – Radio Ünïcode";
    s.url = "https://stream" + std::to_string(n % 97) + ".example.org:8000/live/" + std::to_string(n) + ".mp3";
    s.source = (n % 10 == 0) ? SourceKind::network("net" + std::to_string(n % 7)) : SourceKind(SourceKind::Tag::RadioBrowser);
    if (n % 3 == 0) s.info = "Jazz, blues and \"soul\" from the city";
    s.details.genre = "jazz,blues";
    s.details.country = "Germany";
    s.details.codec = "MP3";
    s.details.bitrate_kbps = 128 + static_cast<std::uint32_t>(n % 4) * 64;
    if (n % 2 == 0) s.details.homepage = "https://example.org/station/" + std::to_string(n);
    return s;
}

// 500 folders holding 20,000 stations: 50 top-level folders in the
// favorites and 50 in two collections, each with four sub-folders.
Library make_library() {
    Library lib;
    int n = 0;
    int folders = 0;
    auto fill = [&](Folder& f) {
        ++folders;
        for (int i = 0; i < stations_total / folders_total; ++i) f.stations.push_back(make_station(n++));
    };
    auto tree = [&](const std::string& name) {
        Folder top{name, {}, {}};
        fill(top);
        for (int k = 0; k < 4; ++k) {
            Folder sub{name + " / part " + std::to_string(k), {}, {}};
            fill(sub);
            top.folders.push_back(std::move(sub));
        }
        return top;
    };
    for (int i = 0; i < 50; ++i) lib.fav_folders.push_back(tree("Favorites folder " + std::to_string(i)));
    lib.collections.push_back(Collection{"col:" + new_uuid_v4(), "Rock", {}, {}});
    lib.collections.push_back(Collection{"col:" + new_uuid_v4(), "Jazz", {}, {}});
    for (int i = 0; i < 50; ++i) lib.collections[1 + i % 2].folders.push_back(tree("Collection folder " + std::to_string(i)));
    if (n != stations_total || folders != folders_total) std::fprintf(stderr, "generator is off: %d stations, %d folders\n", n, folders);
    return lib;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double time_ours(const std::function<void()>& f) {
    std::vector<double> t;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        t.push_back(seconds_since(t0));
    }
    return median(t);
}

// Runs argv with its output sent to /dev/null; the median wall time, or a
// negative value when the program cannot be run or fails.
double time_peer(const std::vector<std::string>& args) {
    std::vector<double> t;
    for (int i = 0; i < rounds; ++i) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        auto t0 = std::chrono::steady_clock::now();
        pid_t pid = 0;
        int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) return -1;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        double s = seconds_since(t0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
        t.push_back(s);
    }
    return median(t);
}

void report(const std::string& what, double ours, double peer, const std::string& peer_name) {
    if (peer < 0) {
        std::printf("%s: ours %.1f ms; peer (%s) could not run; ratio n/a\n", what.c_str(), ours * 1e3, peer_name.c_str());
        return;
    }
    std::printf("%s: ours %.1f ms; peer (%s) %.1f ms; ratio %.2fx\n", what.c_str(), ours * 1e3, peer_name.c_str(),
                peer * 1e3, ours / peer);
}

}  // namespace

int main() {
    std::string tmpl = (fs::temp_directory_path() / "sm-library-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = tmpl;
    const fs::path file = dir / "library.json";

    const Library lib = make_library();
    if (auto r = lib.save(dir); !r) {
        std::fprintf(stderr, "save failed: %s\n", r.error().fmt().c_str());
        return 1;
    }
    const auto bytes = fs::file_size(file);

    std::size_t loaded = 0;
    double load = time_ours([&] {
        Library back = Library::load(dir);
        loaded = back.fav_folders.size();
    });
    if (fs::exists(dir / "library.json.bad") || loaded == 0) {
        std::fprintf(stderr, "the generated library did not load back\n");
        return 1;
    }
    double save = time_ours([&] {
        if (!lib.save(dir)) std::fprintf(stderr, "save failed\n");
    });

    double jq = time_peer({"jq", ".", file.string()});
    double py = time_peer({"python3", "-c",
                           "import json,sys;json.dump(json.load(open(sys.argv[1])),open(\"/dev/null\",\"w\"),indent=2)",
                           file.string()});

    const std::string size = std::to_string(stations_total) + " stations, " + std::to_string(folders_total) + " folders, " +
                             std::to_string(bytes / 1024) + " KiB";
    report("load library.json (" + size + "), goal at most 1.0x", load, jq, "jq . library.json > /dev/null");
    report("save library.json (" + size + ", with fsync)", save, py, "python3 json.load + json.dump indent=2");

    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}

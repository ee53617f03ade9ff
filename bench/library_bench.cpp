// A large library.json loaded by a whole process of ours (a loader that
// reads it into the library and ends) against `jq empty` parsing the same
// file; then loaded and saved again (pretty, flushed to the disk, renamed
// over) against python3 doing the same. Both sides are child processes
// measured by wait4, interleaved, medians: CPU time and peak resident memory.
//
//   library_bench                  the bench
//   library_bench --load DIR       our loader alone (used by the bench)
//   library_bench --resave DIR     load DIR/library.json and save it again (used by the bench)

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench/report.hpp"
#include "core/model/library.hpp"

namespace {

using namespace sm;
namespace fs = std::filesystem;

constexpr int stations_total = 100000;
constexpr int folders_total = 2500;
constexpr int rounds = 7;

Station make_station(int n) {
    Station s;
    s.id = "rb:" + new_uuid_v4();
    s.name = "Station " + std::to_string(n) + " – Radio Ünïcode";
    s.url = "https://stream" + std::to_string(n % 97) + ".example.org:8000/live/" + std::to_string(n) + ".mp3";
    s.source = (n % 10 == 0) ? SourceKind::network("net" + std::to_string(n % 7)) : SourceKind(SourceKind::Tag::RadioBrowser);
    if (n % 3 == 0) s.info = "Jazz, blues and \"soul\" from the city";
    s.details.edit().genre = "jazz,blues";
    s.details.edit().country = "Germany";
    s.details.edit().codec = "MP3";
    s.details.edit().bitrate_kbps = 128 + static_cast<std::uint32_t>(n % 4) * 64;
    if (n % 2 == 0) s.details.edit().homepage = "https://example.org/station/" + std::to_string(n);
    return s;
}

// Folders of 40 stations each: top-level folders with four sub-folders
// each, half in the favorites and half in two collections.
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
    const int trees = folders_total / 5;
    for (int i = 0; i < trees / 2; ++i) lib.fav_folders.push_back(tree("Favorites folder " + std::to_string(i)));
    lib.collections.push_back(Collection{"col:" + new_uuid_v4(), "Rock", {}, {}});
    lib.collections.push_back(Collection{"col:" + new_uuid_v4(), "Jazz", {}, {}});
    for (int i = 0; i < trees - trees / 2; ++i)
        lib.collections[1 + i % 2].folders.push_back(tree("Collection folder " + std::to_string(i)));
    if (n != stations_total || folders != folders_total) bench::fail("the generator is off");
    return lib;
}

// The loader: the file read into the library, as at the program's start. A
// library that did not load (set aside as ".bad") is a failure.
int load(const fs::path& dir) {
    Library lib = Library::load(dir);
    if (fs::exists(dir / "library.json.bad") || lib.fav_folders.empty()) return 1;
    return 0;
}

int resave(const fs::path& dir) {
    Library lib = Library::load(dir);
    if (lib.fav_folders.empty()) return 1;
    return lib.save(dir) ? 0 : 1;
}

// Both sides are single-threaded, so CPU time is their wall time on an idle
// machine, and on a busy one it leaves out the waits for a processor.
void report(const std::string& what, const bench::Medians& ours, const std::string& peer, const bench::Medians& theirs) {
    bench::print({what + ", CPU time", ours.cpu_s * 1e3, peer, theirs.cpu_s * 1e3, "ms", bench::Better::Lower, 1.0});
    bench::print({what + ", peak memory", ours.max_rss_mib, peer, theirs.max_rss_mib, "MiB", bench::Better::Lower, 1.0});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--load") return load(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--resave") return resave(argv[2]);

    std::string tmpl = (fs::temp_directory_path() / "sm-library-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) bench::fail("no temporary folder");
    const fs::path dir = tmpl;
    const fs::path file = dir / "library.json";
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{dir};

    bench::announce("writing a library of " + std::to_string(stations_total) + " stations");
    if (auto r = make_library().save(dir); !r) bench::fail("save failed: " + r.error().fmt());
    const auto mib = static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);
    char size[128];
    std::snprintf(size, sizeof size, "%d stations in %d folders, %.0f MiB", stations_total, folders_total, mib);
    const std::string self = bench::self_path();

    bench::announce("loading it, ours against jq empty");
    auto [ours_load, jq] = bench::compare_runs(rounds, {self, "--load", dir.string()}, {"jq", "empty", file.string()});
    report(std::string("load library.json (") + size + ") by a whole process", ours_load, "jq empty", jq);

    bench::announce("loading and saving it again, ours against python3");
    const std::string py =
        "import json, os, sys\n"
        "p = sys.argv[1]\n"
        "with open(p, encoding='utf-8') as f: v = json.load(f)\n"
        "with open(p + '.tmp', 'w', encoding='utf-8') as f:\n"
        "    json.dump(v, f, indent=2, ensure_ascii=False); f.flush(); os.fsync(f.fileno())\n"
        "os.replace(p + '.tmp', p)\n";
    auto [ours_save, python] =
        bench::compare_runs(rounds, {self, "--resave", dir.string()}, {"python3", "-c", py, file.string()});
    report(std::string("load and save library.json (") + size + ", flushed to disk) by a whole process", ours_save,
           "python3", python);
    return 0;
}

// The two directories read whole, against python3 doing the same reading in
// the same run, on the same files:
//  - an Icecast yp.xml of 20,000 entries: our load (parse, entries to
//    stations) plus a name search, against ElementTree parsing and the same
//    name filter, each timed inside its own process; xmllint --xpath on the
//    same file as a further peer (its whole run);
//  - an IPRD catalogue of 60 MiB: our load (the body in 64 KiB pieces as it
//    arrives, read straight into stations) against json.load, each a process
//    of its own: wall time and peak resident memory.
// One line per figure: what, ours, the peer's, ratio (ours / peer, lower is better).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/report.hpp"
#include "core/sources/icecast.hpp"
#include "core/sources/iprd.hpp"

using namespace sm;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int directory_entries = 20'000;
constexpr std::size_t catalog_bytes = 60u * 1024 * 1024;
constexpr std::size_t piece_bytes = 64 * 1024;
constexpr const char* query = "jazz";

const char* const genres[] = {"Rock",       "Jazz",    "Pop",     "Classical", "Talk",  "News",
                              "Electronic", "Ambient", "Hip Hop", "Country",   "Blues", "Metal",
                              "Soul",       "Reggae",  "Latin",   "Folk"};
const char* const types[] = {"audio/mpeg", "audio/aacp", "audio/ogg", "application/ogg",
                             "audio/mpeg; charset=utf-8"};

std::string xml_escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else
            out += c;
    }
    return out;
}

// Entries shaped like the service's: every field, a few it does not read.
std::string make_directory() {
    std::mt19937 rng(26);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<directory>\n";
    for (int i = 0; i < directory_entries; ++i) {
        const std::string genre = genres[rng() % std::size(genres)];
        const std::string name =
            "Radio " + std::to_string(i) + " " + genre + (i % 7 == 0 ? " & Jazz" : " Live");
        out += "<entry>\n<server_name>" + xml_escaped(name) + "</server_name>\n<listen_url>http://stream" +
               std::to_string(i % 900) + ".example.org:8000/" + std::to_string(i) +
               "</listen_url>\n<server_type>" + types[rng() % std::size(types)] +
               "</server_type>\n<bitrate>" + std::to_string(64 * (1 + rng() % 5)) +
               "</bitrate>\n<samplerate>44100</samplerate>\n<channels>2</channels>\n<genre>" +
               xml_escaped(genre) + " " + genres[rng() % std::size(genres)] +
               "</genre>\n<current_song>Artist " + std::to_string(rng() % 5000) +
               " - Title</current_song>\n</entry>\n";
    }
    out += "</directory>\n";
    return out;
}

// Records shaped like the service's, until the catalogue is `catalog_bytes` long.
std::string make_catalog() {
    std::mt19937 rng(62);
    std::string out = "{\"stations\":[";
    out.reserve(catalog_bytes + 4096);
    for (int i = 0; out.size() < catalog_bytes - 4096; ++i) {
        if (i) out += ',';
        const std::string id = std::to_string(i);
        out += "{\"id\":\"s" + id + "\",\"name\":\"Station " + id + " " + genres[rng() % std::size(genres)] +
               "\",\"country\":\"" + (i % 3 ? "US" : "Deutschland") +
               "\",\"language\":[\"English\"],\"genres\":[\"" + genres[rng() % std::size(genres)] + "\",\"" +
               genres[rng() % std::size(genres)] + "\"],\"website\":\"https://station" + id +
               ".example.com/\",\"streams\":[{\"url\":\"https://s" + id +
               ".example.net/live.mp3\",\"format\":\"MP3\",\"bitrate\":128},{\"url\":\"http://s" + id +
               ".example.net/live.aac\",\"format\":\"AAC\",\"bitrate\":64}],\"favicon\":\"https://station" +
               id + ".example.com/icon.png\"}";
    }
    out += "]}";
    out.append(catalog_bytes - out.size(), ' ');  // white space may follow the value
    return out;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

std::string self_path() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) bench::fail("cannot find the bench's own program");
    return std::string(buf, static_cast<std::size_t>(n));
}

// The seconds a child printed on its standard output.
double printed_seconds(const std::vector<std::string>& args, const std::string& out_path) {
    const bench::Run r = bench::run(args, out_path.c_str());
    if (!r.ok) bench::fail(args[0] + " failed");
    return std::stod(read_file(out_path));
}

// ---------------------------------------------------------------- the children

// Our catalogue load in a process of its own, for its peak memory: the body
// in the pieces the network gives, then read into stations.
int load_catalog_child(const char* path) {
    std::vector<std::string> pieces;
    {
        std::ifstream in(path, std::ios::binary);
        std::string piece(piece_bytes, '\0');
        while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
            piece.resize(static_cast<std::size_t>(in.gcount()));
            pieces.push_back(piece);
            piece.resize(piece_bytes);
        }
    }
    auto entries = iprd::read_catalog(pieces);
    std::vector<std::string>().swap(pieces);
    return entries && !entries->empty() ? 0 : 1;
}

constexpr const char* python_tree = R"(
import sys, time, xml.etree.ElementTree as ET
t0 = time.perf_counter()
root = ET.parse(sys.argv[1]).getroot()
q = sys.argv[2]
found = [e for e in root.iter('entry') if q in (e.findtext('server_name') or '').strip().lower()]
t1 = time.perf_counter()
if not found: sys.exit(1)
print(t1 - t0)
)";

constexpr const char* python_json = R"(
import json, sys
with open(sys.argv[1], 'rb') as f:
    d = json.load(f)
sys.exit(0 if d['stations'] else 1)
)";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--load-catalog") == 0) return load_catalog_child(argv[2]);

    char dir_template[] = "/tmp/sm-directory-bench-XXXXXX";
    if (!mkdtemp(dir_template)) bench::fail("no temporary folder");
    const std::string dir = dir_template;
    const std::string yp = dir + "/yp.xml", catalog = dir + "/catalog.json", out = dir + "/out.txt";
    if (!write_file(yp, make_directory()) || !write_file(catalog, make_catalog()))
        bench::fail("cannot write");

    // yp.xml: load and a name search, each timed where it runs.
    std::size_t found = 0;
    auto ours_yp = [&] {
        const auto t0 = Clock::now();
        const std::string text = read_file(yp);
        auto d = icecast::parse_directory(text);
        if (!d) bench::fail("our reader refused the directory");
        const auto entries = icecast::to_entries(d->entries);
        found = icecast::search_entries(entries, query, "", StationOrder::Default, false).size();
        return std::chrono::duration<double>(Clock::now() - t0).count() * 1000;
    };
    auto tree = [&] { return printed_seconds({"python3", "-c", python_tree, yp, query}, out) * 1000; };
    auto [ours_ms, tree_ms] = bench::interleaved(7, ours_yp, tree);
    if (found == 0) bench::fail("the search found nothing");
    bench::print({"yp.xml of 20000 entries, load and name search", ours_ms, "python3 ElementTree", tree_ms,
                  "ms", bench::Better::Lower, 1.0});
    const std::string xpath = "//entry[contains(translate(server_name,'JAZ','jaz'),'jazz')]/server_name";
    auto lint = [&] {
        const bench::Run r = bench::run({"xmllint", "--noout", "--xpath", xpath, yp});
        if (!r.wall_s) bench::fail("xmllint did not run");
        return r.wall_s * 1000;
    };
    auto [ours_ms2, lint_ms] = bench::interleaved(7, ours_yp, lint);
    bench::print({"yp.xml of 20000 entries, load and name search", ours_ms2, "xmllint --xpath (whole run)",
                  lint_ms, "ms"});

    // The catalogue: whole processes, wall time and peak memory.
    bench::announce("a 60 MiB catalogue, seven rounds each");
    const std::string self = self_path();
    bench::Run ours_run, peer_run;
    std::vector<double> ours_rss, peer_rss;
    auto ours_cat = [&] {
        ours_run = bench::run({self, "--load-catalog", catalog});
        if (!ours_run.ok) bench::fail("our catalogue load failed");
        ours_rss.push_back(ours_run.max_rss_kib / 1024.0);
        return ours_run.wall_s * 1000;
    };
    auto peer_cat = [&] {
        peer_run = bench::run({"python3", "-c", python_json, catalog});
        if (!peer_run.ok) bench::fail("python3 json.load failed");
        peer_rss.push_back(peer_run.max_rss_kib / 1024.0);
        return peer_run.wall_s * 1000;
    };
    auto [ours_load, peer_load] = bench::interleaved(7, ours_cat, peer_cat);
    bench::print({"catalogue of 60 MiB, load time", ours_load, "python3 json.load", peer_load, "ms",
                  bench::Better::Lower, 1.0});
    bench::print({"catalogue of 60 MiB, peak resident memory", bench::median(ours_rss), "python3 json.load",
                  bench::median(peer_rss), "MB", bench::Better::Lower, 1.0});

    for (const std::string& f : {yp, catalog, out}) unlink(f.c_str());
    rmdir(dir.c_str());
    return 0;
}

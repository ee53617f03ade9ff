// What the loader maps for the program before its main() runs: nothing the window does not need.
// OpenSSL, libidn2, libzip, libpulse and LAME are opened at their first use; pugixml, gumbo and FLAC++ are linked
// into a program that holds the engine itself (a release build), their symbols not exported.
// And main's first step: the install script's folder swap, before the toolkit starts.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "harnwick/start.hpp"
#include "platform/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace sm {
namespace {

using namespace std::chrono_literals;

// This build's program, or the one SM_PROGRAM names (to check a release build's).
std::string program() {
    if (const char* p = std::getenv("SM_PROGRAM"); p && *p) return p;
    return SM_BINARY_DIR "/app/sundermere";
}

std::string output_of(const std::vector<std::string>& argv, process::Options options = {}) {
    auto outcome = process::run(argv, std::move(options), 30s);
    if (!outcome) {
        ADD_FAILURE() << argv[0] << ": " << outcome.error().fmt();
        return {};
    }
    EXPECT_TRUE(outcome->status.ok()) << argv[0] << ": " << outcome->err;
    return outcome->out;
}

struct Object {
    std::string name;  // as the loader lists it (a SONAME)
    std::string path;
};

// The shared objects the loader maps for the program at start, as the loader lists them.
std::vector<Object> loaded_at_start() {
    process::Options options;
    options.env = {{"LD_TRACE_LOADED_OBJECTS", "1"}};
    std::istringstream lines(output_of({program()}, options));
    std::vector<Object> objects;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        Object o;
        std::string arrow;
        if (!(words >> o.name)) continue;
        if (words >> arrow && arrow == "=>") words >> o.path;
        objects.push_back(o);
    }
    return objects;
}

// The libraries a file names itself (its NEEDED entries).
std::vector<std::string> needed_by(const std::string& file) {
    std::istringstream lines(output_of({"readelf", "-d", file}));
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        const auto open = line.find("(NEEDED)");
        const auto from = line.find('[', open);
        const auto to = line.find(']', from);
        if (open != std::string::npos && from != std::string::npos && to != std::string::npos)
            names.push_back(line.substr(from + 1, to - from - 1));
    }
    return names;
}

bool starts_any(const std::string& name, std::initializer_list<const char*> prefixes) {
    for (const char* p : prefixes)
        if (name.starts_with(p)) return true;
    return false;
}

bool has(const std::vector<Object>& objects, const char* prefix) {
    for (const auto& o : objects)
        if (o.name.starts_with(prefix)) return true;
    return false;
}

constexpr std::initializer_list<const char*> opened_later = {
    "libssl.so", "libcrypto.so", "libzip.so", "libbz2.so", "libidn2.so", "libunistring.so",
    "libcurl",   "libavformat.so", "libsoxr.so", "libpulse.so", "libsndfile.so", "libmp3lame.so"};
constexpr std::initializer_list<const char*> linked_in = {"libpugixml.so", "libgumbo.so", "libFLAC++.so"};

TEST(ProgramLibraries, NothingTheWindowDoesNotNeedIsLoadedBeforeMain) {
    const auto objects = loaded_at_start();
    ASSERT_TRUE(has(objects, "libwx_gtk3u_core")) << "not the loader's list of the program";
    ASSERT_TRUE(has(objects, "libgtk-3.so")) << "not the loader's list of the program";
    if (!has(objects, "libsm_net.so")) {
        // The engine is in the program (a release build's: SM_PROGRAM).
        for (const auto& o : objects)
            EXPECT_FALSE(starts_any(o.name, opened_later) || starts_any(o.name, linked_in))
                << o.name << " is loaded before main()";
        return;
    }
    // The test build: the engine is a set of shared libraries, which link pugixml, gumbo and
    // FLAC++ as shared libraries, and Harnwick, which builds alone, links libcurl itself; the
    // program and the engine's libraries name none of the libraries opened later.
    std::vector<std::string> files{program()};
    for (const auto& o : objects)
        if (o.name.starts_with("libsm_")) files.push_back(o.path);
    ASSERT_GT(files.size(), 4u);
    for (const auto& file : files)
        for (const auto& name : needed_by(file))
            EXPECT_FALSE(starts_any(name, opened_later)) << file << " links " << name;
}

// A library loaded later that brings its own copy of one of these (libcurl its OpenSSL and
// libidn2) must bind to that copy alone, so the program lends none of them a symbol.
TEST(ProgramLibraries, TheProgramExportsNoneOfTheirSymbols) {
    std::istringstream lines(output_of({"nm", "-D", "--defined-only", "-C", program()}));
    std::vector<std::string> found;
    for (std::string line; std::getline(lines, line);)
        for (const char* part : {" pugi::", " gumbo", " kGumbo", " FLAC", " EVP_", " SSL_", " RAND_", " OPENSSL_",
                                 " CRYPTO_", " zip_", " idn2_", " curl_", " pa_", " lame_"})
            if (line.find(part) != std::string::npos) found.push_back(line);
    EXPECT_TRUE(found.empty()) << "exported: " << ::testing::PrintToString(found);
}

// The install script runs the program to swap two folders: that is done before the toolkit
// starts (there is no display here to start it on), and the exit status says how it went.
TEST(ProgramStart, SwapsTheInstallsFoldersBeforeTheToolkit) {
    test::TempDir dir;
    for (const char* name : {"a", "b"}) {
        std::filesystem::create_directories(dir / name);
        test::write_file(dir / name / "was", name);
    }
    process::Options options;
    options.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    auto swapped = process::run({program(), harnwick::exchange_option, dir / "a", dir / "b"}, options, 30s);
    ASSERT_TRUE(swapped) << swapped.error().fmt();
    EXPECT_TRUE(swapped->status.ok()) << swapped->err;
    EXPECT_EQ(test::read_file(dir / "a" / "was"), "b");
    EXPECT_EQ(test::read_file(dir / "b" / "was"), "a");

    auto failed = process::run({program(), harnwick::exchange_option, dir / "a", dir / "none"}, options, 30s);
    ASSERT_TRUE(failed) << failed.error().fmt();
    EXPECT_EQ(failed->status.code, harnwick::exchange_failed);
    EXPECT_NE(failed->err.find("No such file or directory"), std::string::npos) << failed->err;
    EXPECT_EQ(test::read_file(dir / "a" / "was"), "b");
}

// Started by the install script, the program says that it works only once its window has
// shown: one that ends before (here: no display to show it on) leaves the script's marker, so
// that the script puts the old folder back.
TEST(ProgramStart, AStartThatEndsBeforeItsWindowKeepsTheInstallMarker) {
    test::TempDir dir;
    const auto started = dir / "started";
    test::write_file(started, "");
    process::Options options;
    options.env = {{"DISPLAY", ""},
                   {"WAYLAND_DISPLAY", ""},
                   {"HARNWICK_RELAUNCHED", "1"},
                   {"HARNWICK_STARTED", started.string()},
                   {"SUNDERMERE_DATA", (dir / "data").string()},
                   {"XDG_RUNTIME_DIR", dir.path().string()}};
    auto ran = process::run({program()}, options, 30s);
    ASSERT_TRUE(ran) << ran.error().fmt();
    EXPECT_FALSE(ran->status.ok());
    EXPECT_TRUE(std::filesystem::exists(started));
}

}  // namespace
}  // namespace sm

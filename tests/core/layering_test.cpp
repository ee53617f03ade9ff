// The engine's areas may include only the areas their target links. The
// layers are declared once, in core/CMakeLists.txt; this test reads them
// there and checks every `#include "core/..."` of core/, app/ and bench/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// Area name -> the areas it may include (itself and everything it links,
// directly or through another area).
using Layers = std::map<std::string, std::set<std::string>>;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads the sm_area(...) declarations. Returns an error text on a malformed
// declaration so a broken CMake file cannot pass as "no layers".
std::string read_layers(const fs::path& cmake_file, Layers& out) {
    std::string text = read_file(cmake_file);
    // Drop comments first: they mention sm_area too.
    std::string clean;
    bool comment = false;
    for (char c : text) {
        if (c == '#') comment = true;
        if (c == '\n') comment = false;
        if (!comment) clean += c;
    }
    std::vector<std::string> order;
    std::size_t pos = 0;
    const std::string call = "\nsm_area(";
    clean.insert(clean.begin(), '\n');
    while ((pos = clean.find(call, pos)) != std::string::npos) {
        std::size_t start = pos + call.size();
        std::size_t end = clean.find(')', start);
        if (end == std::string::npos) return "unterminated sm_area";
        std::istringstream words(clean.substr(start, end - start));
        std::string name, word, mode;
        words >> name;
        std::set<std::string> uses{name};
        while (words >> word) {
            if (word == "USES" || word == "LIBS") {
                mode = word;
            } else if (mode == "USES") {
                if (!out.contains(word)) return "area " + name + " uses " + word + ", not declared above it";
                uses.insert(out[word].begin(), out[word].end());
            }
        }
        out[name] = uses;
        order.push_back(name);
        pos = end;
    }
    if (order.empty()) return "no sm_area declarations";
    return {};
}

struct Violation {
    std::string where;  // file:line
    std::string what;
};

// Checks every source file under core/, app/ and bench/ of `root`.
std::vector<Violation> check_tree(const fs::path& root, const Layers& layers) {
    std::vector<Violation> found;
    std::set<std::string> all;
    for (const auto& [name, _] : layers) all.insert(name);
    for (const char* top : {"core", "app", "bench"}) {
        fs::path dir = root / top;
        if (!fs::exists(dir)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (!entry.is_regular_file()) continue;
            auto ext = entry.path().extension();
            if (ext != ".cpp" && ext != ".hpp" && ext != ".h") continue;
            fs::path rel = fs::relative(entry.path(), root);
            std::vector<std::string> parts;
            for (const auto& p : rel) parts.push_back(p.string());
            std::set<std::string> allowed;
            bool in_core = parts[0] == "core";
            if (in_core) {
                if (parts.size() < 3 || !layers.contains(parts[1])) {
                    found.push_back({rel.string() + ":1", "file lies outside every area of core/"});
                    continue;
                }
                allowed = layers.at(parts[1]);
            } else {
                allowed = all;  // the program and the benches link every area
            }
            std::ifstream in(entry.path());
            std::string line;
            int n = 0;
            while (std::getline(in, line)) {
                ++n;
                std::string_view l = line;
                auto first = l.find_first_not_of(" \t");
                if (first == std::string_view::npos || l[first] != '#') continue;
                l.remove_prefix(first + 1);
                l.remove_prefix(std::min(l.find_first_not_of(" \t"), l.size()));
                if (!l.starts_with("include")) continue;
                l.remove_prefix(7);
                l.remove_prefix(std::min(l.find_first_not_of(" \t"), l.size()));
                std::string where = rel.string() + ":" + std::to_string(n);
                if (in_core && (l.starts_with("<wx/") || l.starts_with("\"wx/"))) {
                    found.push_back({where, "core/ includes wx"});
                    continue;
                }
                if (!l.starts_with("\"core/")) continue;
                auto target = l.substr(6);
                auto slash = target.find('/');
                std::string area(target.substr(0, slash == std::string_view::npos ? 0 : slash));
                if (!layers.contains(area)) {
                    found.push_back({where, "includes " + std::string(target.substr(0, target.find('"'))) +
                                                ", which lies in no area"});
                } else if (!allowed.contains(area)) {
                    found.push_back({where, "includes area '" + area + "', which its target does not link"});
                }
            }
        }
    }
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.where < b.where; });
    return found;
}

std::string describe(const std::vector<Violation>& v) {
    std::string s;
    for (const auto& x : v) s += x.where + ": " + x.what + "\n";
    return s;
}

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

}  // namespace

TEST(Layering, TreeKeepsItsLayers) {
    Layers layers;
    ASSERT_EQ(read_layers(fs::path(SM_SOURCE_DIR) / "core/CMakeLists.txt", layers), "");
    ASSERT_TRUE(layers.contains("base"));
    ASSERT_TRUE(layers.contains("stream"));
    auto found = check_tree(SM_SOURCE_DIR, layers);
    EXPECT_TRUE(found.empty()) << describe(found);
}

TEST(Layering, PlantedViolationsAreNamedWithFileAndLine) {
    sm::test::TempDir tmp;
    write(tmp.path() / "core/CMakeLists.txt",
          "# sm_area(ignored USES nothing) in a comment\n"
          "sm_area(base USES\n  LIBS Threads::Threads)\n"
          "sm_area(model USES base)\n"
          "sm_area(net USES base model)\n"
          "sm_area(media USES base)\n");
    Layers layers;
    ASSERT_EQ(read_layers(tmp.path() / "core/CMakeLists.txt", layers), "");
    EXPECT_EQ(layers.at("net"), (std::set<std::string>{"base", "model", "net"}));
    EXPECT_FALSE(layers.contains("ignored"));

    write(tmp.path() / "core/base/ok.hpp", "#pragma once\n#include <vector>\n#include \"core/base/x.hpp\"\n");
    write(tmp.path() / "core/model/ok.cpp",
          "#include \"core/base/ok.hpp\"\n#include \"core/model/ok.hpp\"\n");
    // An upward include: base may use nothing above it.
    write(tmp.path() / "core/base/up.cpp",
          "#include \"core/base/ok.hpp\"\n\n  #  include \"core/net/net.hpp\"\n");
    // A sideways one: media does not link model.
    write(tmp.path() / "core/media/side.hpp", "#include \"core/model/station.hpp\"\n");
    write(tmp.path() / "core/net/gui.cpp", "#include <wx/frame.h>\n");
    write(tmp.path() / "core/loose.cpp", "int x;\n");
    write(tmp.path() / "core/net/old.cpp", "#include \"core/json.hpp\"\n");
    write(tmp.path() / "app/main.cpp",
          "#include \"core/media/side.hpp\"\n#include \"core/tuner/tuner.hpp\"\n");
    write(tmp.path() / "bench/b.cpp", "#include \"core/net/net.hpp\"\n");

    auto found = check_tree(tmp.path(), layers);
    EXPECT_EQ(describe(found),
              "app/main.cpp:2: includes tuner/tuner.hpp, which lies in no area\n"
              "core/base/up.cpp:3: includes area 'net', which its target does not link\n"
              "core/loose.cpp:1: file lies outside every area of core/\n"
              "core/media/side.hpp:1: includes area 'model', which its target does not link\n"
              "core/net/gui.cpp:1: core/ includes wx\n"
              "core/net/old.cpp:1: includes json.hpp, which lies in no area\n");
}

TEST(Layering, AnAreaCannotUseOneDeclaredAfterIt) {
    sm::test::TempDir tmp;
    write(tmp.path() / "core/CMakeLists.txt", "sm_area(base USES net)\nsm_area(net USES base)\n");
    Layers layers;
    EXPECT_EQ(read_layers(tmp.path() / "core/CMakeLists.txt", layers),
              "area base uses net, not declared above it");
}

// The engine's areas may include only the areas their target links, and the
// GUI's groups only the groups below them. The layers are declared once, in
// core/CMakeLists.txt and app/CMakeLists.txt; this test reads them there and
// checks every `#include "core/..."` of core/, app/ and bench/ and every
// `#include "app/..."` of app/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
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

// CMake text without its comments.
std::string without_comments(const std::string& text) {
    std::string clean;
    bool comment = false;
    for (char c : text) {
        if (c == '#') comment = true;
        if (c == '\n') comment = false;
        if (!comment) clean += c;
    }
    return clean;
}

// Calls `on_include` with the line number and what follows "#include" (quote or bracket first)
// for every include line of the file.
void for_each_include(const fs::path& file, const std::function<void(int, std::string_view)>& on_include) {
    std::ifstream in(file);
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
        on_include(n, l);
    }
}

// Reads the sm_area(...) declarations. Returns an error text on a malformed
// declaration so a broken CMake file cannot pass as "no layers".
std::string read_layers(const fs::path& cmake_file, Layers& out) {
    // Drop comments first: they mention sm_area too.
    std::string clean = without_comments(read_file(cmake_file));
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
            for_each_include(entry.path(), [&](int n, std::string_view l) {
                std::string where = rel.string() + ":" + std::to_string(n);
                if (in_core && (l.starts_with("<wx/") || l.starts_with("\"wx/"))) {
                    found.push_back({where, "core/ includes wx"});
                    return;
                }
                if (!l.starts_with("\"core/")) return;
                auto target = l.substr(6);
                auto slash = target.find('/');
                std::string area(target.substr(0, slash == std::string_view::npos ? 0 : slash));
                if (!layers.contains(area)) {
                    found.push_back({where, "includes " + std::string(target.substr(0, target.find('"'))) +
                                                ", which lies in no area"});
                } else if (!allowed.contains(area)) {
                    found.push_back({where, "includes area '" + area + "', which its target does not link"});
                }
            });
        }
    }
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.where < b.where; });
    return found;
}

// The GUI's groups from the bottom up, as app/CMakeLists.txt lists them in
// set(SM_APP_GROUPS ...). Returns an error text when the list is missing or
// empty, so a broken CMake file cannot pass as "no groups".
std::string read_app_groups(const fs::path& cmake_file, std::vector<std::string>& out) {
    std::string clean = without_comments(read_file(cmake_file));
    const std::string call = "set(SM_APP_GROUPS";
    auto pos = clean.find(call);
    if (pos == std::string::npos) return "no SM_APP_GROUPS";
    auto end = clean.find(')', pos);
    if (end == std::string::npos) return "unterminated SM_APP_GROUPS";
    std::istringstream words(clean.substr(pos + call.size(), end - pos - call.size()));
    std::string word;
    while (words >> word) {
        if (std::find(out.begin(), out.end(), word) != out.end()) return "group " + word + " listed twice";
        out.push_back(word);
    }
    if (out.empty()) return "SM_APP_GROUPS lists no group";
    return {};
}

// The group of a path under app/ ("dialogs/common" for app/dialogs/common/x.hpp): its folder,
// which must be a group. "" for app/ itself; nullopt for a folder that is no group.
std::optional<std::string> app_group_of(const fs::path& rel_to_app, const std::vector<std::string>& groups) {
    std::string dir = rel_to_app.parent_path().generic_string();
    if (dir.empty()) return std::string();
    if (std::find(groups.begin(), groups.end(), dir) != groups.end()) return dir;
    return std::nullopt;
}

// Checks every source file under app/ of `root`: a file in a group includes no header of a
// group listed after its own. app/ itself ties the groups together: it includes any of them,
// and any of them includes it.
std::vector<Violation> check_app(const fs::path& root, const std::vector<std::string>& groups) {
    std::vector<Violation> found;
    auto rank = [&](const std::string& g) { return std::find(groups.begin(), groups.end(), g) - groups.begin(); };
    fs::path dir = root / "app";
    if (!fs::exists(dir)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".hpp" && ext != ".h") continue;
        fs::path rel = fs::relative(entry.path(), root);
        auto own = app_group_of(fs::relative(entry.path(), dir), groups);
        if (!own) {
            found.push_back({rel.string() + ":1", "file lies outside every group of app/"});
            continue;
        }
        for_each_include(entry.path(), [&](int n, std::string_view l) {
            if (!l.starts_with("\"app/")) return;
            std::string target(l.substr(5, l.find('"', 1) - 5));
            std::string where = rel.string() + ":" + std::to_string(n);
            auto theirs = app_group_of(fs::path(target), groups);
            if (!theirs) {
                found.push_back({where, "includes app/" + target + ", which lies in no group"});
            } else if (!own->empty() && !theirs->empty() && rank(*theirs) > rank(*own)) {
                found.push_back({where, "group '" + *own + "' includes group '" + *theirs + "', which lies above it"});
            }
        });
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

TEST(Layering, AppGroupsIncludeOnlyTheGroupsBelowThem) {
    std::vector<std::string> groups;
    ASSERT_EQ(read_app_groups(fs::path(SM_SOURCE_DIR) / "app/CMakeLists.txt", groups), "");
    ASSERT_TRUE(std::find(groups.begin(), groups.end(), "shell") != groups.end());
    ASSERT_TRUE(std::find(groups.begin(), groups.end(), "dialogs") != groups.end());
    auto found = check_app(SM_SOURCE_DIR, groups);
    EXPECT_TRUE(found.empty()) << describe(found);
}

TEST(Layering, PlantedAppViolationsAreNamedWithFileAndLine) {
    sm::test::TempDir tmp;
    write(tmp.path() / "app/CMakeLists.txt",
          "# set(SM_APP_GROUPS ignored) in a comment\n"
          "set(SM_APP_GROUPS shell\n  main_window dialogs/common dialogs)\n");
    std::vector<std::string> groups;
    ASSERT_EQ(read_app_groups(tmp.path() / "app/CMakeLists.txt", groups), "");
    EXPECT_EQ(groups, (std::vector<std::string>{"shell", "main_window", "dialogs/common", "dialogs"}));

    // Downward and within a group: fine. app/ itself both ways: fine.
    write(tmp.path() / "app/shell/ok.cpp", "#include \"app/shell/ok.hpp\"\n#include \"app/app.hpp\"\n");
    write(tmp.path() / "app/dialogs/ok.cpp",
          "#include \"app/dialogs/common/runner.hpp\"\n#include \"app/main_window/tree.hpp\"\n"
          "#include \"core/base/error.hpp\"\n#include <wx/frame.h>\n");
    write(tmp.path() / "app/app.hpp", "#include \"app/dialogs/search.hpp\"\n#include \"app/shell/ok.hpp\"\n");
    // Upward: the shell may use neither the main window nor the dialogs.
    write(tmp.path() / "app/shell/up.cpp",
          "#include \"app/shell/ok.hpp\"\n\n  #  include \"app/main_window/tree.hpp\"\n");
    write(tmp.path() / "app/shell/up.hpp", "#include \"app/dialogs/common/rows.hpp\"\n");
    // A shared dialog piece may not use one dialog.
    write(tmp.path() / "app/dialogs/common/up.hpp", "#include \"app/dialogs/search.hpp\"\n");
    write(tmp.path() / "app/main_window/stray.cpp",
          "#include \"app/start.hpp\"\n#include \"app/widgets/x.hpp\"\n");
    write(tmp.path() / "app/widgets/loose.cpp", "int x;\n");

    auto found = check_app(tmp.path(), groups);
    EXPECT_EQ(describe(found),
              "app/dialogs/common/up.hpp:1: group 'dialogs/common' includes group 'dialogs', which lies above it\n"
              "app/main_window/stray.cpp:2: includes app/widgets/x.hpp, which lies in no group\n"
              "app/shell/up.cpp:3: group 'shell' includes group 'main_window', which lies above it\n"
              "app/shell/up.hpp:1: group 'shell' includes group 'dialogs/common', which lies above it\n"
              "app/widgets/loose.cpp:1: file lies outside every group of app/\n");
}

TEST(Layering, AppGroupsMustBeDeclared) {
    sm::test::TempDir tmp;
    struct Case {
        std::string cmake, error;
    };
    for (const auto& c : std::vector<Case>{
             {"# set(SM_APP_GROUPS shell)\n", "no SM_APP_GROUPS"},
             {"set(SM_APP_GROUPS )\n", "SM_APP_GROUPS lists no group"},
             {"set(SM_APP_GROUPS shell dialogs shell)\n", "group shell listed twice"},
         }) {
        write(tmp.path() / "app/CMakeLists.txt", c.cmake);
        std::vector<std::string> groups;
        EXPECT_EQ(read_app_groups(tmp.path() / "app/CMakeLists.txt", groups), c.error) << c.cmake;
    }
}
